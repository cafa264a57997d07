/*
 * Drives the progress view by polling the shared UpdateProgressState. The thread passes through
 * creating the view, waiting for the download, following its percentage and waiting for success,
 * and each of these loops checks stopWindow before it sleeps.
 */
#include "updater/progress/progress_thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Kvor::ZR::UpDate {
namespace {

bool Stopped(const UpdateProgressState& state) { return state.stopWindow.load() == 1; }

// The view goes with the thread, at whatever step it ends.
struct ViewHolder {
    CProgressView& view;
    bool shown = false;
    ~ViewHolder() {
        if (shown) view.Destroy();
    }
};

}  // namespace

void ProgressSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

int ProgressThread(UpdateProgressState& state, CProgressView& view, const std::function<void()>& sleep) {
    ViewHolder holder{view};
    // shown stays false until Create succeeds, so a stop before that destroys nothing.
    while (!(holder.shown = view.Create())) {
        if (Stopped(state)) return 0;
        sleep();
    }
    view.SetPos(0);
    view.SetRange(0, 100);

    while (state.downloadState.load() == UpdateProgressState::DOWNLOAD_NOT_STARTED) {
        if (Stopped(state)) return 0;
        sleep();
    }
    // While the total is still 0, the first received byte ends this loop and the thread goes on to
    // wait for success.
    while (state.receivedBytes.load() <= state.totalBytes.load()) {
        if (Stopped(state)) return 0;
        int percent = std::clamp(state.percent.load(), 0, 100);
        view.SetPos(percent == 100 ? 99 : percent);
        if (state.downloadState.load() == UpdateProgressState::DOWNLOAD_COMPLETE) break;
        sleep();
    }
    // A failed update leaves updateSucceeded at 0, so stopWindow is then the way out.
    while (state.updateSucceeded.load() == 0) {
        if (Stopped(state)) return 0;
        sleep();
    }
    view.SetPos(100);
    sleep();
    return 0;
}

}  // namespace Kvor::ZR::UpDate
