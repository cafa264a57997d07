#pragma once

#include <atomic>
#include <cstdint>

namespace Kvor::ZR::UpDate {

// What the flow and the download tell the progress view; each field has one writer.
struct UpdateProgressState {
    static constexpr int DOWNLOAD_NOT_STARTED = 0;
    static constexpr int DOWNLOAD_RUNNING = 1;
    static constexpr int DOWNLOAD_COMPLETE = 2;

    std::atomic<int> stopWindow{0};  // 1: the view must end now
    std::atomic<int> downloadState{DOWNLOAD_NOT_STARTED};
    std::atomic<int> updateSucceeded{0};  // 1 once the new version is written
    std::atomic<int> percent{0};
    std::atomic<uint64_t> totalBytes{0};  // 0 until the size is known
    std::atomic<uint64_t> receivedBytes{0};
};

}  // namespace Kvor::ZR::UpDate
