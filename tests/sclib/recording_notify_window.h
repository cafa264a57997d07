/*
 * Stands in for real windows by keeping a set of window numbers and a list of the messages posted
 * to them. While a ScopedRecordingNotifyWindow lives, the process's window poster forwards each
 * post to its recorder. A post to a number in the set is stored and succeeds; any other is counted
 * and fails, so a test adds its windows first. One mutex guards this state, so posts may arrive
 * from other threads.
 */
#pragma once

// The user interface's windows as the event queue sees them, for tests: the windows that
// exist, and every message posted to one of them.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "platform/com/window_poster.h"

namespace qvtest {

class RecordingNotifyWindow {
public:
    struct Post {
        uint64_t window;
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
        bool operator==(const Post&) const = default;
    };

    void AddWindow(uint64_t window) {
        std::lock_guard lock(mutex_);
        windows_.insert(window);
    }
    void RemoveWindow(uint64_t window) {
        std::lock_guard lock(mutex_);
        windows_.erase(window);
    }
    bool PostNotifyMessage(uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
        std::lock_guard lock(mutex_);
        if (windows_.count(window) == 0) {
            ++refused_;
            return false;
        }
        posts_.push_back({window, message, wParam, lParam});
        changed_.notify_all();
        return true;
    }
    // Returns a copy made under the lock, so the caller can walk it while further posts arrive.
    std::vector<Post> Posts() {
        std::lock_guard lock(mutex_);
        return posts_;
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return posts_.size();
    }
    size_t Refused() {
        std::lock_guard lock(mutex_);
        return refused_;
    }
    // Forgets the posts but keeps the windows and the count of refused posts.
    void Clear() {
        std::lock_guard lock(mutex_);
        posts_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<uint64_t> windows_;
    std::vector<Post> posts_;
    size_t refused_ = 0;
};

// Installs a recording poster as the process's for the life of the object.
class ScopedRecordingNotifyWindow {
public:
    ScopedRecordingNotifyWindow() : poster_(std::make_shared<RecordingNotifyWindow>()) {
        // The function holds its own share of the recorder, so the recorder lives as long as any
        // copy of that function.
        qv::platform::com::SetWindowPoster(
            [poster = poster_](uint64_t window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
                return poster->PostNotifyMessage(window, message, wParam, lParam);
            });
    }
    // Sets no poster at all; one installed earlier is not brought back.
    ~ScopedRecordingNotifyWindow() { qv::platform::com::SetWindowPoster(nullptr); }
    RecordingNotifyWindow& operator*() { return *poster_; }
    RecordingNotifyWindow* operator->() { return poster_.get(); }

private:
    std::shared_ptr<RecordingNotifyWindow> poster_;
};

}  // namespace qvtest
