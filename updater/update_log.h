#pragma once

#include <string>

namespace Kvor::ZR::UpDate {

inline constexpr const char* UPDATE_LOG_FILE = "qvupdater.log";

// The updater's step log: each line appended on its own, ended by CR LF, the file
// opened and closed again for every line.
class CUpdaterLog {
public:
    explicit CUpdaterLog(std::string path) : path_(std::move(path)) {}
    void Write(const std::string& line) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace Kvor::ZR::UpDate
