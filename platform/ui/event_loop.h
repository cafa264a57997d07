#pragma once

// The user-interface thread's event loop, in place of a window message loop.
//
//   EventLoop loop;                                  // on the user-interface thread
//   auto window = loop.AddWindow("QVApplication", [&](const WindowMessage& m) -> intptr_t {
//       if (m.message == ui_message::kTimer) { ... }  // m.wParam is the timer id
//       return 0;
//   });
//   loop.StartTimer(*window, 110, std::chrono::seconds(10));
//   uint32_t notify = RegisterMessageName("ScaLibraryMessage");
//   // any thread:  PostToWindow(*window, notify, 0, 200);
//   //              auto r = SendToWindow(*window, ui_message::kUser + 5);  // blocks until handled
//   int code = loop.Run();                           // until Quit() or a posted kQuit
//
// Modal runs: a box or dialog that must wait for its answer runs the same loop
// nested, so posted messages, sends, timers and watched descriptors keep being
// handled while it is open:
//
//   ModalRun run(loop);
//   ... hand `run` to whatever ends it (a click handler, the page's socket thread) ...
//   intptr_t result = loop.RunModal(run);            // returns after run.End(result)
//
// Windows, timers and descriptors belong to the loop of the thread that made the loop;
// AddWindow, RemoveWindow and the Run calls are made on that thread. Posting, sending,
// PostTask, Quit, Wake and ModalRun::End may be called from any thread. A post or send
// to a window that is gone (or whose loop is gone) fails with kInvalidWindowHandle. A
// loop that is destroyed takes its remaining windows out of the table without handing
// them kDestroy: remove windows first where their procedures must see it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/clock.h"
#include "platform/base/result.h"
#include "platform/ui/window_message.h"

namespace qv::platform {

namespace win32 {
inline constexpr uint32_t kInvalidWindowHandle = 1400;
inline constexpr uint32_t kNotEnoughQuota = 1816;
}  // namespace win32

// What a window does with a message; the result is what a send returns.
using WindowProcedure = std::function<intptr_t(const WindowMessage&)>;

class EventLoop;
struct LoopCore;

// One nested run of a loop. End may be called from any thread, also before the run
// starts (the run then returns at once); the first result given wins.
class ModalRun {
public:
    // cancelResult is what the run returns when the loop is told to quit meanwhile.
    explicit ModalRun(EventLoop& loop, intptr_t cancelResult = 2);
    ModalRun(const ModalRun&) = delete;
    ModalRun& operator=(const ModalRun&) = delete;

    void End(intptr_t result);
    bool Ended() const;
    intptr_t Outcome() const;

private:
    friend class EventLoop;
    std::shared_ptr<LoopCore> core_;
    intptr_t cancelResult_;
    mutable std::mutex mutex_;
    bool ended_ = false;
    intptr_t result_ = 0;
};

enum class FdInterest { kReadable, kWritable, kBoth };

class EventLoop {
public:
    using WatchId = uint64_t;
    // Called with the poll events that were seen (POLLIN, POLLOUT, POLLHUP, ...).
    using FdCallback = std::function<void(short events)>;

    // Timers are measured on `clock`; tests pass a ManualClock and call RunUntilIdle.
    explicit EventLoop(SteadyClock& clock = SteadyClock::System());
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // The loop made on the calling thread, or null.
    static EventLoop* Current();

    // A window of this loop, found in-process by its text (FindWindowByText).
    Result<WindowHandle> AddWindow(std::string text, WindowProcedure procedure);
    // Hands the window kDestroy, then takes it out of the table with its timers;
    // messages still queued for it are dropped and sends waiting on it fail.
    void RemoveWindow(WindowHandle window);

    // Delivers kTimer (wParam = id) to the window every `interval` from now on; a
    // timer that is already running with this id restarts. Timers that fall due while
    // the loop is busy fire once, not once for each interval missed.
    Status StartTimer(WindowHandle window, uint32_t id, std::chrono::milliseconds interval);
    bool StopTimer(WindowHandle window, uint32_t id);

    // Calls back on the loop's thread while the descriptor is ready (level-triggered).
    // While its callback runs, a nested run does not watch that descriptor again.
    Result<WatchId> WatchFd(int fd, FdInterest interest, FdCallback callback);
    void Unwatch(WatchId id);

    // A function run on the loop's thread in order with the posted messages.
    Status PostTask(std::function<void()> task);

    // Runs until Quit (or a kQuit posted to one of its windows); returns the exit code.
    int Run();
    // Runs nested until run.End or a quit (which stays pending for the outer Run).
    intptr_t RunModal(ModalRun& run);
    // Handles all that is ready now, without waiting; returns the number of
    // messages, tasks, timers and descriptor callbacks handled.
    size_t RunUntilIdle();

    void Quit(int exitCode = 0);
    // Makes a waiting loop look again (after a ManualClock moved, for one).
    void Wake();

private:
    friend class ModalRun;
    struct Timers;
    struct Watches;

    bool DispatchSends(const std::function<bool()>& done);
    bool DispatchPosted(const std::function<bool()>& done);
    bool FireTimers(const std::function<bool()>& done);
    bool PollWatches(std::optional<std::chrono::milliseconds> timeout, const std::function<bool()>& done);
    size_t Pump(const std::function<bool()>& done, bool block);
    bool QuitPending() const;
    std::optional<std::chrono::milliseconds> UntilNextTimer() const;

    SteadyClock& clock_;
    std::shared_ptr<LoopCore> core_;
    std::unique_ptr<Timers> timers_;
    std::unique_ptr<Watches> watches_;
    size_t handled_ = 0;
};

// Queues a message for a window of any loop; kInvalidWindowHandle when the window is
// gone, kNotEnoughQuota when its loop already holds 10000 unhandled messages.
Status PostToWindow(WindowHandle window, uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);

// Hands a message to the window and waits for its procedure's result. On the window's
// own thread the procedure is called at once; from another thread the call waits
// until the loop has handled it: kTimeout when `timeout` passes first (a message not
// yet taken up by then is dropped), kInvalidWindowHandle when the window or its loop
// goes away meanwhile. While waiting, the calling thread's own loop does not run.
Result<intptr_t> SendToWindow(WindowHandle window, uint32_t message, uintptr_t wParam = 0,
                              intptr_t lParam = 0,
                              std::optional<std::chrono::milliseconds> timeout = std::nullopt);

// The first window of this process with that text, or kNoWindow.
WindowHandle FindWindowByText(std::string_view text);
bool IsWindow(WindowHandle window);

}  // namespace qv::platform
