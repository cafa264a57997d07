// The event queue between the receive thread and the user interface: what is queued
// and what is told, the waiting mode of Connect and Disconnect, and who owns what.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/com/bstr.h"
#include "sclib/zr32_client_sc.h"
#include "sclib/zr32_sc_event.h"
#include "sclib/zr32sc_event_loop.h"
#include "sclib/zr32sc_module.h"
#include "tests/sclib/recording_notify_window.h"

namespace {

using namespace std::chrono_literals;
using qv::platform::com::ComPtr;
using qv::platform::com::MakeObject;
using qv::platform::com::UniqueBstr;
using Clock = std::chrono::steady_clock;

// Passed as the wait where the test relies on the match arriving: with no time-out to end it, an
// event that went missing would hang the test instead of failing it.
constexpr uint32_t kForever = 0xFFFFFFFF;
// The window, message and lParam values all differ, so a notification with two fields exchanged
// cannot equal the expected one.
constexpr uint64_t kWindow = 0x5001;
constexpr uint32_t kMessage = 0xC123;
constexpr intptr_t kLParam = 200;

// An interface that counts: the test holds one count, each queued record another.
class CountingInterface final : public IUnknown {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (iid != IID_IUnknown) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = this;
        return S_OK;
    }
    // The new count is returned from the atomic increment itself, so two threads counting at once
    // still get different results.
    uint32_t AddRef() override { return ++refs; }
    // Reaching zero deletes nothing, because these objects live in the fixture or on the stack.
    // That lets a test read the count after the queue has let go.
    uint32_t Release() override { return --refs; }
    // A count for a record to take over.
    IUnknown* Counted() {
        // The count is added before the pointer leaves, since PostEvent takes it over. One post
        // moves refs from 1 to 2, and whichever path ends the record must bring it back to 1.
        AddRef();
        return this;
    }

    // Starts at 1 for the test's own hold. It is atomic because a poster thread adds counts while
    // the test thread releases them.
    std::atomic<uint32_t> refs{1};
};

// One event copied out by value, so it stays readable after the BSTR is freed. The interface
// pointer is kept for comparing identity and carries no count.
struct Taken {
    uint32_t code = 0;
    std::string context;
    // Tells a null context from an empty one, which the std::string above cannot do.
    bool hasContext = false;
    IUnknown* itf = nullptr;
};

// Fixture with a queue bound to a recording window and two countable connections. No event mask is
// set here, so a test that wants its posts queued must set one or start a waiting mode.
class EventQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MakeObject(queue_), S_OK);
        windows_->AddWindow(kWindow);
        ASSERT_EQ(queue_->SetNotifyWindow(kWindow, kMessage, kLParam), S_OK);
    }
    void TearDown() override {
        // The queue has to go before the counts are read: records still queued hold counts until
        // its destruction gives them back.
        queue_.Reset();
        // Every count the queue took has been given back.
        EXPECT_EQ(home_.refs.load(), 1u);
        EXPECT_EQ(office_.refs.load(), 1u);
    }

    // Makes a record the way a producer does: both the string and the added count pass to
    // PostEvent, so nothing is freed here, whatever the result.
    HRESULT Post(uint32_t code, CountingInterface& connection, const char* context = nullptr) {
        // A null pointer gives a null BSTR while "" gives a real string of length zero. The queue
        // has to keep the two apart, so they must not be merged here.
        BSTR text = context ? qv::platform::com::BstrFromUtf8(context) : nullptr;
        return queue_->PostEvent(code, text, connection.Counted());
    }
    // GetEvent; the caller's part done: the context freed, the interface released.
    HRESULT Take(Taken& taken, uint32_t wait = 0) {
        uint32_t code = 0;
        uintptr_t context = 0, itf = 0;
        HRESULT hr = queue_->GetEvent(&code, &context, &itf, wait);
        // Without S_OK there is nothing to free or release, and the caller's record keeps its
        // former contents.
        if (hr != S_OK) return hr;
        UniqueBstr owned(reinterpret_cast<BSTR>(context));
        // The text is copied while the BSTR is still owned here; it is freed when the function
        // returns.
        taken = {code, owned.Utf8(), !owned.IsNull(), reinterpret_cast<IUnknown*>(itf)};
        if (taken.itf) taken.itf->Release();
        return hr;
    }
    // Takes with a wait of 0 until the first result other than S_OK, which for an empty queue is
    // the time-out code. The codes come out in queue order.
    std::vector<uint32_t> DrainCodes() {
        std::vector<uint32_t> codes;
        Taken taken;
        while (Take(taken) == S_OK) codes.push_back(taken.code);
        return codes;
    }

    // Declared before the queue and therefore destroyed after it, as are the two counting
    // interfaces that queued records may point to.
    qvtest::ScopedRecordingNotifyWindow windows_;
    CountingInterface home_;
    CountingInterface office_;
    ComPtr<CZr32SCEvent> queue_;
};

// --- the edge cases of the queue, one row each ---

class EventEdgeCaseTest;

// A name for the test report and a body that receives the running fixture. The fixture class is
// declared ahead because the body's signature refers to it before its definition.
struct EdgeCase {
    const char* name;
    std::function<void(EventEdgeCaseTest&)> run;
};

// The rows are plain lambdas outside the class hierarchy, so the protected helpers they need are
// republished as public.
class EventEdgeCaseTest : public EventQueueTest, public ::testing::WithParamInterface<EdgeCase> {
public:
    // Reached from the rows.
    using EventQueueTest::DrainCodes;
    using EventQueueTest::Post;
    using EventQueueTest::Take;
    CZr32SCEvent& Queue() { return *queue_; }
    qvtest::RecordingNotifyWindow& Windows() { return *windows_; }
    CountingInterface& Home() { return home_; }
    CountingInterface& Office() { return office_; }
};

// A failed ASSERT inside a row returns from the lambda alone. That is enough here, because nothing
// follows the call.
TEST_P(EventEdgeCaseTest, Holds) { GetParam().run(*this); }

const EdgeCase kEdgeCases[] = {
    {"WithoutAMaskNothingIsQueuedOrTold",
     [](EventEdgeCaseTest& t) {
         // With a mask of zero PostEvent still reports S_OK, so its result does not tell a
         // producer whether the event was queued. The record is discarded and its count returned,
         // which leaves refs at 1.
         EXPECT_EQ(t.Post(ZR32SC_EVENT_CONNECTED, t.Home(), "2001:db8::1"), S_OK);
         Taken taken;
         auto start = Clock::now();
         EXPECT_EQ(t.Take(taken), ZR32SC_E_TIMEOUT);
         // A wait of 0 has to return at once; one second is a generous limit for a busy machine.
         EXPECT_LT(Clock::now() - start, 1s);
         EXPECT_EQ(t.Windows().Count(), 0u);
         EXPECT_EQ(t.Home().refs.load(), 1u);
     }},
    {"EachPostIsToldAndTakenInOrder",
     [](EventEdgeCaseTest& t) {
         t.Queue().SetEventMask(ZR32SC_EVENT_ALL);
         // The codes are out of numerical order and 1 occurs twice, so sorting or merging equal
         // events would show in the drained list.
         const uint32_t codes[] = {1, 2, 16, 4, 8, 64, 1};
         // The two 1s go to home and the five even codes to office, which shows that one order is
         // kept across connections.
         for (uint32_t code : codes) t.Post(code, code % 2 ? t.Home() : t.Office());
         EXPECT_EQ(t.Windows().Count(), 7u);
         // The notification has 0 between the message and the lParam and names no event: the
         // receiver learns what happened by calling GetEvent.
         for (const auto& post : t.Windows().Posts())
             EXPECT_EQ(post, (qvtest::RecordingNotifyWindow::Post{kWindow, kMessage, 0, kLParam}));
         EXPECT_EQ(t.DrainCodes(), std::vector<uint32_t>(std::begin(codes), std::end(codes)));
     }},
    {"TheMaskIsOnlyTestedAgainstZero",
     [](EventEdgeCaseTest& t) {
         // The mask names CONNECTED, yet a QUERY posted next is queued. A non-zero mask switches
         // queuing on and does not filter by code, so a consumer must be ready for codes it did
         // not name.
         t.Queue().SetEventMask(ZR32SC_EVENT_CONNECTED);
         t.Post(ZR32SC_EVENT_QUERY, t.Home(), "question");
         Taken taken;
         ASSERT_EQ(t.Take(taken), S_OK);
         EXPECT_EQ(taken.code, ZR32SC_EVENT_QUERY);
         EXPECT_EQ(taken.context, "question");
         EXPECT_EQ(taken.itf, &t.Home());
     }},
    {"AnEmptyContextIsNoneAndAnEmptyTextStaysEmpty",
     [](EventEdgeCaseTest& t) {
         t.Queue().SetEventMask(ZR32SC_EVENT_ALL);
         // The first record has a null context and the second an empty string, and both must come
         // out as they went in.
         t.Post(ZR32SC_EVENT_CONNECTING, t.Home());
         t.Post(ZR32SC_EVENT_CONNECTED, t.Home(), "");
         Taken taken;
         ASSERT_EQ(t.Take(taken), S_OK);
         EXPECT_FALSE(taken.hasContext);
         ASSERT_EQ(t.Take(taken), S_OK);
         EXPECT_TRUE(taken.hasContext);
         EXPECT_EQ(taken.context, "");
     }},
    {"AnEventPostedDuringAWaitGoesToTheWaiterUntold",
     [](EventEdgeCaseTest& t) {
         // No mask set: the wait itself asks for the events.
         std::thread poster([&] {
             while (t.Queue().GetEventMask() == 0) std::this_thread::yield();
             // The loop above holds the post back until the mask is non-zero, the sign that the
             // wait has begun. Posted earlier, under a mask of zero, the event would be dropped
             // and the wait would run out.
             t.Post(ZR32SC_EVENT_INFORMATION, t.Home(), "Connected");
         });
         Taken taken;
         // Thirty seconds is a ceiling; the wait ends as soon as the event arrives.
         EXPECT_EQ(t.Take(taken, 30000), S_OK);
         poster.join();
         EXPECT_EQ(taken.code, ZR32SC_EVENT_INFORMATION);
         EXPECT_EQ(taken.context, "Connected");
         // The waiting caller receives the event as its result, so a window message as well would
         // announce something already taken.
         EXPECT_EQ(t.Windows().Count(), 0u);
         EXPECT_EQ(t.Queue().GetEventMask(), 0u);
     }},
    {"AWaitForOneConnectionIgnoresTheOthersAndTheServiceLoss",
     [](EventEdgeCaseTest& t) {
         t.Queue().SetEventMask(ZR32SC_EVENT_ALL);
         // From here until the mode ends, posts are queued without a notification.
         ASSERT_TRUE(t.Queue().SetWaitMode(true, ZR32SC_EVENT_ALL));
         // The first two have a wanted code but belong to the other connection. The last has the
         // right connection but an unwanted code, so neither test alone may count as a match.
         t.Post(ZR32SC_EVENT_CONNECTED, t.Office(), "2001:db8::2");
         t.Post(ZR32SC_EVENT_DISCONNECTED, t.Office(), "NORMAL");
         t.Post(ZR32SC_EVENT_SERVICE_LOST, t.Office());
         t.Post(ZR32SC_EVENT_INFORMATION, t.Home(), "not yet");
         uint32_t code = 0;
         BSTR context = nullptr;
         // Events passed over stay queued in place, and the string output is still null after the
         // time-out.
         EXPECT_EQ(t.Queue().GetEventWithMask(ZR32SC_EVENT_CONNECTED | ZR32SC_EVENT_DISCONNECTED, &t.Home(),
                                              &code, &context, 300),
                   ZR32SC_E_TIMEOUT);
         EXPECT_EQ(context, nullptr);
         EXPECT_EQ(t.Windows().Count(), 0u);
         EXPECT_TRUE(t.Queue().SetWaitMode(false, 0));
         // What came meanwhile is told once when the wait ends, and drained in order.
         EXPECT_EQ(t.Windows().Count(), 1u);
         // Four events were announced by one notification, so a receiver must drain until the
         // queue is empty instead of taking one event per message.
         EXPECT_EQ(t.DrainCodes(), (std::vector<uint32_t>{2, 8, 48, 16}));
     }},
    {"AnEndlessWaitTakesTheFirstMatchAfterAnyNumberOfOthers",
     [](EventEdgeCaseTest& t) {
         // The mask is still zero, so the waiting mode itself opens the queue. It is started
         // before the thread so that the first posts are not dropped.
         ASSERT_TRUE(t.Queue().SetWaitMode(true, ZR32SC_EVENT_ALL));
         std::thread poster([&] {
             for (int i = 0; i < 100; ++i) t.Post(ZR32SC_EVENT_INFORMATION, i % 2 ? t.Home() : t.Office());
             // The wanted code on the wrong connection, placed just before the real match. Taking
             // it would return LINK_DISC instead of AUTHERROR.
             t.Post(ZR32SC_EVENT_DISCONNECTED, t.Office(), "LINK_DISC");
             t.Post(ZR32SC_EVENT_DISCONNECTED, t.Home(), "AUTHERROR");
         });
         uint32_t code = 0;
         BSTR context = nullptr;
         EXPECT_EQ(
             t.Queue().GetEventWithMask(ZR32SC_EVENT_DISCONNECTED, &t.Home(), &code, &context, kForever),
             S_OK);
         poster.join();
         // The string from GetEventWithMask belongs to the caller, and the wrapper frees it.
         UniqueBstr reason(context);
         EXPECT_EQ(code, ZR32SC_EVENT_DISCONNECTED);
         EXPECT_EQ(reason.Utf8(), "AUTHERROR");
         EXPECT_TRUE(t.Queue().SetWaitMode(false, 0));
         // 102 events were posted and one was taken. The 101 others stay queued although ending
         // the mode puts the mask back to zero.
         EXPECT_EQ(t.Queue().QueuedCount(), 101u);
     }},
    {"ADropRemovesEveryEventOfItsConnectionOnly",
     [](EventEdgeCaseTest& t) {
         t.Queue().SetEventMask(ZR32SC_EVENT_ALL);
         t.Post(ZR32SC_EVENT_CONNECTING, t.Home());
         t.Post(ZR32SC_EVENT_CONNECTING, t.Office());
         t.Post(ZR32SC_EVENT_INFORMATION, t.Home(), "info");
         t.Post(ZR32SC_EVENT_CONNECTED, t.Office(), "2001:db8::2");
         t.Post(ZR32SC_EVENT_QUERY, t.Home(), "question");
         // The test's own count plus three queued records make 4; the drop below must return
         // exactly those three.
         EXPECT_EQ(t.Home().refs.load(), 4u);
         EXPECT_EQ(t.Queue().DropEvents(ZR32SC_EVENT_ALL, &t.Home()), S_OK);
         EXPECT_EQ(t.Home().refs.load(), 1u);
         EXPECT_EQ(t.DrainCodes(), (std::vector<uint32_t>{1, 2}));
     }},
    {"FindEventWalksOnFromItsPosition",
     [](EventEdgeCaseTest& t) {
         t.Queue().SetEventMask(ZR32SC_EVENT_ALL);
         t.Post(ZR32SC_EVENT_CONNECTING, t.Home());
         t.Post(ZR32SC_EVENT_CONNECTED, t.Office());
         t.Post(ZR32SC_EVENT_CONNECTED, t.Home());
         // An empty position means start at the front. Each hit leaves it where the next call goes
         // on.
         std::optional<size_t> position;
         // A null interface matches events of any connection.
         auto first = t.Queue().FindEvent(position, ZR32SC_EVENT_CONNECTED, nullptr);
         ASSERT_TRUE(first);
         EXPECT_EQ(first->itf, &t.Office());
         auto second = t.Queue().FindEvent(position, ZR32SC_EVENT_CONNECTED, nullptr);
         ASSERT_TRUE(second);
         EXPECT_EQ(second->itf, &t.Home());
         // Running off the end empties the position again, so the same variable would start a new
         // search from the front.
         EXPECT_FALSE(t.Queue().FindEvent(position, ZR32SC_EVENT_CONNECTED, nullptr));
         EXPECT_FALSE(position);
         // FindEvent looks without taking: after two hits all three records are still queued, and
         // the test has no count to release.
         EXPECT_EQ(t.Queue().QueuedCount(), 3u);
     }},
};

// GoogleTest builds the test names from the row names, so these must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Queue, EventEdgeCaseTest, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return info.param.name; });

// --- time-outs ---

TEST_F(EventQueueTest, AGetEventThatTimesOutRestoresTheMask) {
    queue_->SetEventMask(ZR32SC_EVENT_CONNECTED);
    Taken taken;
    auto start = Clock::now();
    EXPECT_EQ(Take(taken, 500), ZR32SC_E_TIMEOUT);
    auto waited = Clock::now() - start;
    // The lower limit sits 10 ms under the requested 500 to allow for timer rounding, and the
    // upper one leaves room for a loaded machine.
    EXPECT_GE(waited, 490ms);
    EXPECT_LT(waited, 5000ms);
    EXPECT_EQ(queue_->GetEventMask(), ZR32SC_EVENT_CONNECTED);
    // Its waiting mode is over: a post is told again.
    Post(ZR32SC_EVENT_CONNECTED, home_);
    // Had the waiting mode stayed on, the post would have been queued untold and the count would
    // be 0.
    EXPECT_EQ(windows_->Count(), 1u);
}

TEST_F(EventQueueTest, AWaitWithMaskThatTimesOutRestoresTheMask) {
    uint32_t code = 0;
    BSTR context = nullptr;
    EXPECT_EQ(queue_->GetEventWithMask(ZR32SC_EVENT_DISCONNECTED, &home_, &code, &context, 200),
              ZR32SC_E_TIMEOUT);
    EXPECT_EQ(queue_->GetEventMask(), 0u);
    // Without a wait no waiting mode begins at all.
    EXPECT_EQ(queue_->GetEventWithMask(ZR32SC_EVENT_DISCONNECTED, &home_, &code, &context, 0),
              ZR32SC_E_TIMEOUT);
    // Ending a mode that is not running returns false, which serves here as a probe that neither
    // call above left one behind.
    EXPECT_FALSE(queue_->SetWaitMode(false, 0));
}

TEST_F(EventQueueTest, OnlyOneWaitingModeAndOnlyItsOwnerEndsIt) {
    queue_->SetEventMask(ZR32SC_EVENT_INFORMATION);
    ASSERT_TRUE(queue_->SetWaitMode(true, ZR32SC_EVENT_CONNECTED));
    // The mode adds its mask to the user's by OR: INFORMATION 16 and CONNECTED 2 give 18 while it
    // runs.
    EXPECT_EQ(queue_->GetEventMask(), ZR32SC_EVENT_INFORMATION | ZR32SC_EVENT_CONNECTED);
    // A refused second start must also leave the mask alone; the check after the timed-out Take
    // still expects 18.
    EXPECT_FALSE(queue_->SetWaitMode(true, ZR32SC_EVENT_ALL));
    // A GetEvent that finds the mode running uses it and leaves it running.
    Taken taken;
    EXPECT_EQ(Take(taken, 50), ZR32SC_E_TIMEOUT);
    EXPECT_EQ(queue_->GetEventMask(), ZR32SC_EVENT_INFORMATION | ZR32SC_EVENT_CONNECTED);
    EXPECT_TRUE(queue_->SetWaitMode(false, 0));
    // Ending the mode restores the mask saved at its start, so 18 goes back to 16.
    EXPECT_EQ(queue_->GetEventMask(), ZR32SC_EVENT_INFORMATION);
    EXPECT_FALSE(queue_->SetWaitMode(false, 0));
}

// --- who owns what ---

TEST_F(EventQueueTest, EveryPathGivesBackWhatTheRecordOwned) {
    // Dropped by the mask.
    Post(ZR32SC_EVENT_CONNECTED, home_, "2001:db8::1");
    EXPECT_EQ(home_.refs.load(), 1u);
    queue_->SetEventMask(ZR32SC_EVENT_ALL);
    // Taken by the user interface (Take releases its part).
    Post(ZR32SC_EVENT_CONNECTED, home_, "2001:db8::1");
    Taken taken;
    ASSERT_EQ(Take(taken), S_OK);
    EXPECT_EQ(home_.refs.load(), 1u);
    // Taken by a wait: the queue gives the count back itself.
    Post(ZR32SC_EVENT_DISCONNECTED, home_, "NORMAL");
    uint32_t code = 0;
    BSTR context = nullptr;
    // This call has no interface output, so the record's count cannot pass to the caller as it
    // does with GetEvent. Only the string does.
    ASSERT_EQ(queue_->GetEventWithMask(ZR32SC_EVENT_DISCONNECTED, &home_, &code, &context, 0), S_OK);
    SysFreeString(context);
    EXPECT_EQ(home_.refs.load(), 1u);
    // Dropped.
    Post(ZR32SC_EVENT_INFORMATION, home_, "info");
    // A null interface drops the matching events of all connections.
    queue_->DropEvents(ZR32SC_EVENT_ALL, nullptr);
    EXPECT_EQ(home_.refs.load(), 1u);
    // Still queued when the queue goes (TearDown checks).
    Post(ZR32SC_EVENT_QUERY, home_, "question");
    Post(ZR32SC_EVENT_CONNECTING, office_);
    EXPECT_EQ(home_.refs.load(), 2u);
}

TEST_F(EventQueueTest, NullOutputsAreRefused) {
    uint32_t code;
    uintptr_t context, itf;
    // The queue is empty and the wait is 0, so E_POINTER instead of the time-out code shows that
    // the outputs are checked first.
    EXPECT_EQ(queue_->GetEvent(nullptr, &context, &itf, 0), E_POINTER);
    EXPECT_EQ(queue_->GetEvent(&code, nullptr, &itf, 0), E_POINTER);
    EXPECT_EQ(queue_->GetEvent(&code, &context, nullptr, 0), E_POINTER);
}

// --- telling the user interface ---

TEST_F(EventQueueTest, AGoneWindowIsToldNothingAndNothingBreaks) {
    queue_->SetEventMask(ZR32SC_EVENT_ALL);
    windows_->RemoveWindow(kWindow);
    // The post succeeds although its notification is refused: queuing does not depend on anyone
    // being told.
    EXPECT_EQ(Post(ZR32SC_EVENT_CONNECTING, home_), S_OK);
    EXPECT_EQ(windows_->Refused(), 1u);
    EXPECT_EQ(DrainCodes(), std::vector<uint32_t>{1});
}

TEST_F(EventQueueTest, AnEventHandleIsSetAtEachPostAndOnlyAnEventIsWritten) {
    queue_->SetEventMask(ZR32SC_EVENT_ALL);
    // An eventfd adds up what is written and a read returns the sum, so two posts adding 1 each
    // read back as 2. Being non-blocking, a missing write fails the read instead of hanging it.
    int event = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ASSERT_GE(event, 0);
    ASSERT_EQ(queue_->SetEventHandle(static_cast<uint32_t>(event)), S_OK);
    Post(ZR32SC_EVENT_CONNECTING, home_);
    Post(ZR32SC_EVENT_CONNECTED, home_);
    uint64_t count = 0;
    EXPECT_EQ(::read(event, &count, sizeof(count)), static_cast<ssize_t>(sizeof(count)));
    EXPECT_EQ(count, 2u);
    ::close(event);

    // A descriptor that is no event (any more) is left alone.
    int pipeEnds[2];
    // A pipe's write end would accept a plain write, so it shows whether the queue checks the kind
    // of descriptor first. The read end is non-blocking, so finding it empty gives -1 at once.
    ASSERT_EQ(::pipe2(pipeEnds, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(queue_->SetEventHandle(static_cast<uint32_t>(pipeEnds[1])), S_OK);
    Post(ZR32SC_EVENT_DISCONNECTED, home_, "NORMAL");
    char byte;
    EXPECT_EQ(::read(pipeEnds[0], &byte, 1), -1);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    // All three events are still queued, since setting a handle takes nothing from the queue.
    EXPECT_EQ(DrainCodes(), (std::vector<uint32_t>{1, 2, 8}));
}

// The program's own event loop: its window gets the notification, posted from the
// receive thread's side, with the lParam it asked for; once the window is gone a post
// finds nothing and the events stay queued for the next drain.
TEST(EventLoopBindingTest, TheNotificationReachesTheProgramsWindowAndAGoneWindowIsNoHarm) {
    qv::platform::EventLoop loop;
    // Filled by the window's handler inside RunUntilIdle, on the test's own thread, so it needs no
    // lock.
    std::vector<qv::platform::WindowMessage> seen;
    auto window = loop.AddWindow("QVApplication", [&](const qv::platform::WindowMessage& m) -> intptr_t {
        seen.push_back(m);
        return 0;
    });
    ASSERT_TRUE(window);
    // Installs the process-wide window poster that leads to the event loop. It is taken out again
    // below, before the loop is destroyed.
    BindZr32ScToEventLoop();
    uint32_t notify = qv::platform::RegisterMessageName("ScaLibraryMessage");
    ComPtr<CZr32SCEvent> queue;
    ASSERT_EQ(MakeObject(queue), S_OK);
    CountingInterface home;
    queue->SetEventMask(ZR32SC_EVENT_ALL);
    ASSERT_EQ(queue->SetNotifyWindow(*window, notify, 200), S_OK);
    std::thread receiver([&] { queue->PostEvent(ZR32SC_EVENT_CONNECTING, nullptr, home.Counted()); });
    // Joining first guarantees that the message has been posted before the loop runs until idle.
    receiver.join();
    loop.RunUntilIdle();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message, notify);
    EXPECT_EQ(seen[0].wParam, 0u);
    EXPECT_EQ(seen[0].lParam, 200);

    loop.RemoveWindow(*window);
    EXPECT_EQ(queue->PostEvent(ZR32SC_EVENT_CONNECTED, nullptr, home.Counted()), S_OK);
    // Both events are there: the first was announced but no one called GetEvent for it.
    EXPECT_EQ(queue->QueuedCount(), 2u);
    qv::platform::com::SetWindowPoster(nullptr);
    // The queue is declared before home and would outlive it at the end of the scope, so it is
    // emptied by hand while the records' interface still exists.
    queue.Reset();
    EXPECT_EQ(home.refs.load(), 1u);
}

// --- the receive thread against the user interface ---

// One thread posts as the receive thread does while the user interface drains: every
// event arrives, in order, and is told.
TEST_F(EventQueueTest, APosterAndADrainerLoseNothingAndKeepTheOrder) {
    constexpr int kEvents = 5000;
    queue_->SetEventMask(ZR32SC_EVENT_ALL);
    std::thread poster([&] {
        // The running number travels as the context, so the drainer notices a lost, doubled or
        // exchanged event at once.
        for (int i = 0; i < kEvents; ++i) Post(ZR32SC_EVENT_INFORMATION, home_, std::to_string(i).c_str());
    });
    int next = 0;
    while (next < kEvents) {
        Taken taken;
        // The limit applies to each event, not to the whole run.
        HRESULT hr = Take(taken, 30000);
        ASSERT_EQ(hr, S_OK) << "event " << next << " did not come";
        ASSERT_EQ(taken.context, std::to_string(next));
        ++next;
    }
    poster.join();
    // Told once per post, except those that went straight to a waiting drainer.
    EXPECT_LE(windows_->Count(), static_cast<size_t>(kEvents));
    EXPECT_EQ(queue_->QueuedCount(), 0u);
}

// --- the client's own event ---

// Event 48 carries the client's interface without a count of its own, so a queued 48
// does not keep the client (and the library) alive; the taker gets a counted pointer.
TEST(ServiceLostEventTest, AQueued48DoesNotKeepTheClientAlive) {
    // Taken as a baseline, so the check at the end does not depend on what else holds the library.
    long before = ScModule().Count();
    {
        ComPtr<CZr32ClientSC> client;
        ASSERT_EQ(MakeObject(client), S_OK);
        // A borrowed pointer: the queue belongs to the client and must not be used after the inner
        // block.
        CZr32SCEvent* queue = client->GetEventQueue();
        ASSERT_NE(queue, nullptr);
        queue->SetEventMask(ZR32SC_EVENT_ALL);
        IZr32ClientSC* itf = client.Get();
        // The last argument says that no count comes with the pointer, so the queue must not
        // release one for this record when it discards it.
        queue->PostEvent(ZR32SC_EVENT_SERVICE_LOST, nullptr, itf, false);
        queue->PostEvent(ZR32SC_EVENT_SERVICE_LOST, nullptr, itf, false);
        uint32_t code = 0;
        uintptr_t context = 0, taken = 0;
        // Takes the first of the two events. The second stays queued on purpose while the client
        // goes, and a count held by it would leave the module count above the baseline.
        ASSERT_EQ(queue->GetEvent(&code, &context, &taken, 0), S_OK);
        EXPECT_EQ(code, ZR32SC_EVENT_SERVICE_LOST);
        EXPECT_EQ(context, 0u);
        EXPECT_EQ(reinterpret_cast<IZr32ClientSC*>(taken), itf);
        // GetEvent added a count for the taker, so it is returned here although the post brought
        // none.
        reinterpret_cast<IZr32ClientSC*>(taken)->Release();
    }
    EXPECT_EQ(ScModule().Count(), before);
}

}  // namespace
