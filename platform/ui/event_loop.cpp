/*
 * Runs windows, timers, watched descriptors and tasks on one thread through a poll loop, with an
 * eventfd that other threads write to wake it. A process-wide table maps each handle to its
 * procedure and its loop's LoopCore, which is how a post or send from another thread finds the
 * right queue. Pump is the engine under Run, RunModal and RunUntilIdle: each pass takes sends,
 * then posted items, then due timers, then ready descriptors. Handlers run without the queue,
 * table, timer or watch locks, so they may post, restart timers, unwatch or run the loop nested.
 */
#include "platform/ui/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "platform/base/unique_fd.h"

namespace qv::platform {

namespace {

// Past this many unhandled messages a loop refuses more, as a runaway poster must not
// take the process's memory.
constexpr size_t kQueueLimit = 10000;
// Handles count up from here and are not handed out again, so a handle kept after RemoveWindow
// finds nothing rather than a newer window.
constexpr WindowHandle kFirstHandle = 0x10000;

// Holds either a task or a message: DispatchPosted looks at the task first and reads the message
// only when the task is empty.
struct Posted {
    WindowMessage message;
    std::function<void()> task;
};

// One cross-thread send, owned jointly by the waiting sender and the loop. It goes from kQueued to
// kRunning to kDone or kFailed; a sender that times out turns kQueued into kAbandoned, and a loop
// being destroyed turns kQueued straight into kFailed.
struct SendItem {
    enum class State { kQueued, kRunning, kDone, kFailed, kAbandoned };
    explicit SendItem(const WindowMessage& m) : message(m) {}

    WindowMessage message;
    std::mutex mutex;
    std::condition_variable finished;
    State state = State::kQueued;
    intptr_t result = 0;

    void Finish(State to, intptr_t value) {
        {
            std::lock_guard lock(mutex);
            state = to;
            result = value;
        }
        finished.notify_all();
    }
};

// The first loop made on a thread takes this slot; a second one made while it lives does not
// replace it.
thread_local EventLoop* tCurrentLoop = nullptr;

}  // namespace

// What posters on other threads share with the loop: its queues and its wake-up.
struct LoopCore {
    // Guards the two queues, quit, quitCode and closed. The descriptor and the owner are set while
    // the loop is constructed and are read without it.
    std::mutex mutex;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<SendItem>> sends;
    bool quit = false;
    int quitCode = 0;
    // Window entries copied out of the table can keep the core alive after its loop is gone, so
    // posters and senders check this under the lock.
    bool closed = false;
    UniqueFd wake;
    // Taken on the thread that constructs the loop; SendToWindow compares against it to choose
    // between a direct call and the queue.
    std::thread::id owner = std::this_thread::get_id();

    // Adds one to the eventfd counter, so several signals before a drain merge into one wake-up.
    // An item is queued before its signal, so once the loop has drained the counter, its next pass
    // finds the item.
    void Signal() const {
        uint64_t one = 1;
        while (::write(wake.Get(), &one, sizeof(one)) < 0 && errno == EINTR) {
        }
    }
    // One read sets the counter back to zero. Without it the descriptor would stay readable and
    // every later poll would return at once.
    void Drain() const {
        uint64_t value;
        while (::read(wake.Get(), &value, sizeof(value)) < 0 && errno == EINTR) {
        }
    }

    Status Post(Posted item) {
        {
            std::lock_guard lock(mutex);
            if (closed) return Error{win32::kInvalidWindowHandle};
            if (posted.size() >= kQueueLimit) return Error{win32::kNotEnoughQuota};
            posted.push_back(std::move(item));
        }
        Signal();
        return {};
    }

    // Shares its lock with the destructor's close and swap, so an item is either refused here or
    // failed there. Otherwise a sender without a timeout could wait forever.
    bool QueueSend(std::shared_ptr<SendItem> item) {
        {
            std::lock_guard lock(mutex);
            if (closed) return false;
            sends.push_back(std::move(item));
        }
        Signal();
        return true;
    }
};

namespace {

struct WindowEntry {
    std::string text;
    std::shared_ptr<LoopCore> core;
    std::shared_ptr<WindowProcedure> procedure;
};

// The process's windows. Lookups copy the entry out, so a procedure runs without the
// table's lock and a window removed meanwhile stays whole until its call returns.
class WindowTable {
public:
    WindowHandle Add(std::string text, std::shared_ptr<LoopCore> core, WindowProcedure procedure) {
        std::lock_guard lock(mutex_);
        WindowHandle handle = next_++;
        windows_.emplace(handle, WindowEntry{std::move(text), std::move(core),
                                             std::make_shared<WindowProcedure>(std::move(procedure))});
        return handle;
    }

    std::optional<WindowEntry> Find(WindowHandle handle) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(handle);
        if (it == windows_.end()) return std::nullopt;
        return it->second;
    }

    // The map is ordered by handle, so among windows with the same text the one added earliest is
    // returned.
    WindowHandle FindByText(std::string_view text) {
        std::lock_guard lock(mutex_);
        for (const auto& [handle, entry] : windows_) {
            if (entry.text == text) return handle;
        }
        return kNoWindow;
    }

    void Remove(WindowHandle handle) {
        std::lock_guard lock(mutex_);
        windows_.erase(handle);
    }

    void RemoveAllOf(const LoopCore* core) {
        std::lock_guard lock(mutex_);
        std::erase_if(windows_, [core](const auto& item) { return item.second.core.get() == core; });
    }

private:
    std::mutex mutex_;
    std::map<WindowHandle, WindowEntry> windows_;
    WindowHandle next_ = kFirstHandle;
};

WindowTable& Table() {
    static WindowTable table;
    return table;
}

}  // namespace

struct EventLoop::Timers {
    struct Timer {
        std::chrono::milliseconds interval;
        SteadyClock::time_point due;
    };
    // Released before a window procedure is called, as the procedure may start or stop timers and
    // this mutex cannot be locked twice by one thread.
    std::mutex mutex;
    std::map<std::pair<WindowHandle, uint32_t>, Timer> items;
};

struct EventLoop::Watches {
    struct Watch {
        int fd;
        short events;
        FdCallback callback;
        std::atomic<bool> busy{false};
        // PollWatches works on a copied list, so erasing a watch from the map is not enough; this
        // flag stops a callback later in the same round.
        std::atomic<bool> removed{false};
    };
    std::mutex mutex;
    std::map<WatchId, std::shared_ptr<Watch>> items;
    WatchId next = 1;
};

// Keeps the core rather than the loop, so End still has an open descriptor to signal if the loop
// has been destroyed.
ModalRun::ModalRun(EventLoop& loop, intptr_t cancelResult) : core_(loop.core_), cancelResult_(cancelResult) {}

void ModalRun::End(intptr_t result) {
    // Signalled under the lock, as the run's owner may end it and let it go as soon as
    // it sees it ended.
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    result_ = result;
    core_->Signal();
}

bool ModalRun::Ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

intptr_t ModalRun::Outcome() const {
    std::lock_guard lock(mutex_);
    return result_;
}

EventLoop::EventLoop(SteadyClock& clock)
    : clock_(clock),
      core_(std::make_shared<LoopCore>()),
      timers_(std::make_unique<Timers>()),
      watches_(std::make_unique<Watches>()) {
    core_->wake.Reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (tCurrentLoop == nullptr) tCurrentLoop = this;
}

// Closes the core first, so nothing more can be queued, then fails the sends taken from it so that
// their senders wake with kInvalidWindowHandle. Posted messages and tasks are dropped without
// running.
EventLoop::~EventLoop() {
    std::deque<std::shared_ptr<SendItem>> sends;
    {
        std::lock_guard lock(core_->mutex);
        core_->closed = true;
        core_->posted.clear();
        sends.swap(core_->sends);
    }
    Table().RemoveAllOf(core_.get());
    for (auto& item : sends) item->Finish(SendItem::State::kFailed, 0);
    if (tCurrentLoop == this) tCurrentLoop = nullptr;
}

EventLoop* EventLoop::Current() { return tCurrentLoop; }

Result<WindowHandle> EventLoop::AddWindow(std::string text, WindowProcedure procedure) {
    if (!procedure) return Error{win32::kInvalidParameter};
    return Table().Add(std::move(text), core_, std::move(procedure));
}

// The window is still in the table while it handles kDestroy, so lookups of its handle work there.
// Timers are erased last, which also catches one started during kDestroy. A handle of another loop
// is ignored.
void EventLoop::RemoveWindow(WindowHandle window) {
    auto entry = Table().Find(window);
    if (!entry || entry->core != core_) return;
    (*entry->procedure)(WindowMessage{window, ui_message::kDestroy, 0, 0});
    Table().Remove(window);
    std::lock_guard lock(timers_->mutex);
    std::erase_if(timers_->items, [window](const auto& item) { return item.first.first == window; });
}

Status EventLoop::StartTimer(WindowHandle window, uint32_t id, std::chrono::milliseconds interval) {
    auto entry = Table().Find(window);
    if (!entry || entry->core != core_) return Error{win32::kInvalidWindowHandle};
    // With an interval of zero the timer would be due again on every pass, and the loop would
    // never sleep.
    interval = std::max(interval, std::chrono::milliseconds(1));
    {
        std::lock_guard lock(timers_->mutex);
        timers_->items[{window, id}] = Timers::Timer{interval, clock_.Now() + interval};
    }
    // A loop already waiting in poll computed its timeout without this timer, so it must come
    // round and compute it again.
    Wake();
    return {};
}

bool EventLoop::StopTimer(WindowHandle window, uint32_t id) {
    std::lock_guard lock(timers_->mutex);
    return timers_->items.erase({window, id}) > 0;
}

// The descriptor stays the caller's: nothing here closes it. Watching the same descriptor twice
// gives two ids, and each callback is called.
Result<EventLoop::WatchId> EventLoop::WatchFd(int fd, FdInterest interest, FdCallback callback) {
    if (fd < 0 || !callback) return Error{win32::kInvalidParameter};
    auto watch = std::make_shared<Watches::Watch>();
    watch->fd = fd;
    watch->events = interest == FdInterest::kReadable   ? POLLIN
                    : interest == FdInterest::kWritable ? POLLOUT
                                                        : static_cast<short>(POLLIN | POLLOUT);
    watch->callback = std::move(callback);
    WatchId id;
    {
        std::lock_guard lock(watches_->mutex);
        id = watches_->next++;
        watches_->items.emplace(id, std::move(watch));
    }
    Wake();
    return id;
}

// A callback may unwatch itself, since PollWatches holds its own reference to the watch until the
// call returns.
void EventLoop::Unwatch(WatchId id) {
    std::lock_guard lock(watches_->mutex);
    auto it = watches_->items.find(id);
    if (it == watches_->items.end()) return;
    it->second->removed = true;
    watches_->items.erase(it);
}

Status EventLoop::PostTask(std::function<void()> task) {
    // An empty function would be taken for a message by DispatchPosted, so it is refused here.
    if (!task) return Error{win32::kInvalidParameter};
    return core_->Post(Posted{{}, std::move(task)});
}

void EventLoop::Quit(int exitCode) {
    // Signalled under the lock: the loop's thread cannot see the quit, return and
    // close the descriptor before this write is done.
    std::lock_guard lock(core_->mutex);
    // The first exit code stands until Run clears the quit; later calls only wake the loop.
    if (!core_->quit) {
        core_->quit = true;
        core_->quitCode = exitCode;
    }
    core_->Signal();
}

void EventLoop::Wake() { core_->Signal(); }

bool EventLoop::QuitPending() const {
    std::lock_guard lock(core_->mutex);
    return core_->quit;
}

int EventLoop::Run() {
    Pump([this] { return QuitPending(); }, true);
    std::lock_guard lock(core_->mutex);
    // Cleared so that the loop can be run again. RunModal and RunUntilIdle leave it set, which is
    // how a quit inside a nested run also ends the outer Run.
    core_->quit = false;
    return core_->quitCode;
}

intptr_t EventLoop::RunModal(ModalRun& run) {
    Pump([&] { return run.Ended() || QuitPending(); }, true);
    // A run that has ended returns its own result even when a quit is pending too: after End(1)
    // and Quit the answer is 1, after Quit alone it is cancelResult_.
    return run.Ended() ? run.Outcome() : run.cancelResult_;
}

size_t EventLoop::RunUntilIdle() {
    return Pump([this] { return QuitPending(); }, false);
}

// done is asked again between stages, so a handler that ends a modal run stops the pass before the
// next stage. The returned count includes what nested runs handled.
size_t EventLoop::Pump(const std::function<bool()>& done, bool block) {
    size_t start = handled_;
    while (!done()) {
        bool worked = DispatchSends(done);
        if (done()) break;
        worked |= DispatchPosted(done);
        if (done()) break;
        worked |= FireTimers(done);
        if (done()) break;
        std::optional<std::chrono::milliseconds> timeout = std::chrono::milliseconds(0);
        // Waits only after a pass that found nothing to do; otherwise poll just checks the
        // descriptors and returns. No value means no timer is set, and the wait is open-ended.
        if (block && !worked) timeout = UntilNextTimer();
        bool polled = PollWatches(timeout, done);
        if (!block && !worked && !polled) break;
    }
    return handled_ - start;
}

bool EventLoop::DispatchSends(const std::function<bool()>& done) {
    bool worked = false;
    while (!done()) {
        std::shared_ptr<SendItem> item;
        {
            std::lock_guard lock(core_->mutex);
            if (core_->sends.empty()) break;
            item = std::move(core_->sends.front());
            core_->sends.pop_front();
        }
        {
            std::lock_guard lock(item->mutex);
            // Checked and changed to kRunning under one lock, so a sender that times out either
            // withdraws the message before this point or leaves it to run to its end.
            if (item->state == SendItem::State::kAbandoned) continue;
            item->state = SendItem::State::kRunning;
        }
        worked = true;
        ++handled_;
        auto entry = Table().Find(item->message.window);
        if (!entry || entry->core != core_) {
            item->Finish(SendItem::State::kFailed, 0);
            continue;
        }
        // A procedure that throws still releases its sender.
        struct Release {
            SendItem& item;
            intptr_t result = 0;
            bool ok = false;
            ~Release() { item.Finish(ok ? SendItem::State::kDone : SendItem::State::kFailed, result); }
        } release{*item};
        release.result = (*entry->procedure)(item->message);
        // Reached only when the procedure returned; after an exception ok stays false and the
        // sender gets kInvalidWindowHandle.
        release.ok = true;
    }
    return worked;
}

bool EventLoop::DispatchPosted(const std::function<bool()>& done) {
    size_t budget;
    {
        std::lock_guard lock(core_->mutex);
        budget = core_->posted.size();
    }
    // Only what was queued when this pass began, so a handler that keeps posting
    // cannot hold timers and descriptors back.
    bool worked = false;
    // With three items queued and the first posting a fourth, this pass handles three and leaves
    // the fourth for the next.
    for (; budget > 0 && !done(); --budget) {
        Posted item;
        {
            std::lock_guard lock(core_->mutex);
            // A nested run inside a handler may already have taken the rest of the budgeted items.
            if (core_->posted.empty()) break;
            item = std::move(core_->posted.front());
            core_->posted.pop_front();
        }
        worked = true;
        ++handled_;
        if (item.task) {
            item.task();
            continue;
        }
        // Handled before the window lookup, so a posted quit works even if its window has since
        // been removed, and the procedure never sees it.
        if (item.message.message == ui_message::kQuit) {
            Quit(static_cast<int>(item.message.wParam));
            continue;
        }
        auto entry = Table().Find(item.message.window);
        if (entry && entry->core == core_) (*entry->procedure)(item.message);
    }
    return worked;
}

// Due keys are collected first and the map is looked up again for each, because handlers may add
// or erase timers between calls.
bool EventLoop::FireTimers(const std::function<bool()>& done) {
    auto now = clock_.Now();
    std::vector<std::pair<WindowHandle, uint32_t>> due;
    {
        std::lock_guard lock(timers_->mutex);
        for (const auto& [key, timer] : timers_->items) {
            if (timer.due <= now) due.push_back(key);
        }
        std::sort(due.begin(), due.end(), [this](const auto& a, const auto& b) {
            return timers_->items.at(a).due < timers_->items.at(b).due;
        });
    }
    bool worked = false;
    for (const auto& key : due) {
        if (done()) break;
        {
            // Stopped or restarted by an earlier handler of this pass: not due any more.
            std::lock_guard lock(timers_->mutex);
            auto it = timers_->items.find(key);
            if (it == timers_->items.end() || it->second.due > now) continue;
            // Set before the call, so a nested run in the handler does not fire it again at once.
            // Counting from now skips missed intervals: a 100 ms timer due at 1000 and reached at
            // 1350 fires once and is next due at 1450.
            it->second.due = now + it->second.interval;
        }
        auto entry = Table().Find(key.first);
        if (!entry || entry->core != core_) {
            StopTimer(key.first, key.second);
            continue;
        }
        worked = true;
        ++handled_;
        (*entry->procedure)(WindowMessage{key.first, ui_message::kTimer, key.second, 0});
    }
    return worked;
}

std::optional<std::chrono::milliseconds> EventLoop::UntilNextTimer() const {
    std::lock_guard lock(timers_->mutex);
    if (timers_->items.empty()) return std::nullopt;
    auto next =
        std::min_element(timers_->items.begin(), timers_->items.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due;
        })->second.due;
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // timer fell due.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(next - clock_.Now());
    return std::max(left, std::chrono::milliseconds(0));
}

bool EventLoop::PollWatches(std::optional<std::chrono::milliseconds> timeout,
                            const std::function<bool()>& done) {
    std::vector<std::shared_ptr<Watches::Watch>> watched;
    {
        std::lock_guard lock(watches_->mutex);
        for (const auto& [id, watch] : watches_->items) {
            // The descriptor of a running callback may still be ready, and polling it in a nested
            // run would enter that callback again.
            if (!watch->busy) watched.push_back(watch);
        }
    }
    std::vector<pollfd> fds;
    fds.reserve(watched.size() + 1);
    // The wake descriptor takes slot 0, so fds[i] belongs to watched[i - 1] below.
    fds.push_back(pollfd{core_->wake.Get(), POLLIN, 0});
    for (const auto& watch : watched) fds.push_back(pollfd{watch->fd, watch->events, 0});
    // Poll takes an int, where -1 means no limit. A longer wait is cut to INT32_MAX, and Pump then
    // simply goes round again.
    int ms = timeout ? static_cast<int>(std::min<int64_t>(timeout->count(), INT32_MAX)) : -1;
    int n = ::poll(fds.data(), fds.size(), ms);
    // A timeout and a failed poll, an interrupted one included, both count as no work.
    if (n <= 0) return false;
    if (fds[0].revents != 0) core_->Drain();
    bool worked = false;
    for (size_t i = 1; i < fds.size() && !done(); ++i) {
        auto& watch = watched[i - 1];
        if (fds[i].revents == 0 || watch->removed) continue;
        worked = true;
        ++handled_;
        watch->busy = true;
        struct Idle {
            Watches::Watch& watch;
            ~Idle() { watch.busy = false; }
        } idle{*watch};
        watch->callback(fds[i].revents);
    }
    return worked;
}

Status PostToWindow(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    auto entry = Table().Find(window);
    if (!entry) return Error{win32::kInvalidWindowHandle};
    // If the loop closes after the lookup, the copied entry still holds the core, and Post reports
    // kInvalidWindowHandle.
    return entry->core->Post(Posted{WindowMessage{window, message, wParam, lParam}, {}});
}

Result<intptr_t> SendToWindow(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam,
                              std::optional<std::chrono::milliseconds> timeout) {
    auto entry = Table().Find(window);
    if (!entry) return Error{win32::kInvalidWindowHandle};
    WindowMessage m{window, message, wParam, lParam};
    // Queueing here would block the very thread that has to handle the message. The direct call
    // overtakes anything already queued and does not apply the timeout.
    if (entry->core->owner == std::this_thread::get_id()) return (*entry->procedure)(m);

    // Shared with the queue, so the item outlives this call when the sender gives up first.
    auto item = std::make_shared<SendItem>(m);
    if (!entry->core->QueueSend(item)) return Error{win32::kInvalidWindowHandle};
    std::unique_lock lock(item->mutex);
    auto finished = [&] {
        return item->state == SendItem::State::kDone || item->state == SendItem::State::kFailed;
    };
    if (timeout) {
        if (!item->finished.wait_for(lock, *timeout, finished)) {
            // Only a message not yet taken up can be withdrawn. One that is already running
            // finishes, and its result is discarded.
            if (item->state == SendItem::State::kQueued) item->state = SendItem::State::kAbandoned;
            return Error{win32::kTimeout};
        }
    } else {
        item->finished.wait(lock, finished);
    }
    if (item->state == SendItem::State::kFailed) return Error{win32::kInvalidWindowHandle};
    return item->result;
}

WindowHandle FindWindowByText(std::string_view text) { return Table().FindByText(text); }

bool IsWindow(WindowHandle window) { return Table().Find(window).has_value(); }

}  // namespace qv::platform
