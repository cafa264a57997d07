// The start-up auto-connect and the reconnect schedule, on a clock the test drives: the
// service's tick runs on its own, and "now" moves only when the test says so.
#include <gtest/gtest.h>

#include "tests/service/service_core_fixture.h"

namespace svctest {
namespace {

// The expected values follow R + random % R - R / 2 in milliseconds, with R = retrySeconds * 1000.
// For 10 s and 32767 that is 10000 + 2767 - 5000 = 7767. The last row has an R of 5000000000,
// which does not fit in 32 bits, so the sum must be done in 64 bits.
TEST(ReconnectDelayTest, RandomDelayAroundTheRetryTime) {
    const struct {
        int32_t retrySeconds;
        uint32_t random;
        uint64_t delay;
    } cases[] = {
        {10, 0, 5000},  {10, 9999, 14999}, {10, 10000, 5000},  {10, 32767, 7767},
        {1, 999, 1499}, {60, 0, 30000},    {60, 32767, 62767}, {5000000, 1, 2500000001},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReconnectDelayMilliseconds(c.retrySeconds, c.random), c.delay)
            << c.retrySeconds << " " << c.random;
}

// Drives one session at a time to its end and then checks whether the service makes another. Both
// helpers wait for the service's own ticks, because moving the clock alone starts nothing.
class ReconnectTest : public ServiceCoreTest {
protected:
    // The session's end has been taken in by the service.
    void EndSession(const SessionRecorder::Made& made, int nextAction,
                    uint32_t reason = ZRSESSION_REASON_LINK_DISC, uint32_t message = 1011) {
        // The factory has made it; Start has registered it as a child only once this holds.
        ASSERT_TRUE(Eventually([&] { return service_->GetChildCount() == 1; }));
        made.script->Push(ZRStandInStep::End(nextAction, reason, message));
        // Tests move the clock right after this helper returns. Waiting until the child is gone
        // keeps that move from coming before the service has dealt with the end.
        ASSERT_TRUE(Eventually([&] { return service_->GetChildCount() == 0; }));
    }
    // No new session: the count stays after the ticks.
    void ExpectNoNewSession(size_t count) {
        // A count read at once would pass even if a session were about to start, so the service
        // first gets ticks in which it could act.
        LetTicksPass();
        EXPECT_EQ(sessions_.Count(), count);
    }
};

TEST_F(ReconnectTest, TheFirstTickConnectsTheKeepConnectConnectionsAndTheRestIsRefused) {
    // Only the entries with true are keep-connect, so "plain" must be passed over although it
    // comes first in the list.
    config_.connections = {{"plain"}, {"first", true}, {"second", true}};
    StartService();
    const auto* made = sessions_.WaitFor(1);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->name, "first");
    EXPECT_TRUE(made->settings.keepConnect);
    // "second" is due on the same tick, but "first" already holds the only session allowed, so it
    // gets message 1029 and the count stays at 1.
    ExpectNoNewSession(1);
    EXPECT_NE(LogText().find("SendMsg = second 1029 No further connection can be made"), std::string::npos);
    // The refused one is not retried.
    clock_.Advance(std::chrono::hours(2));
    ExpectNoNewSession(1);
}

TEST_F(ReconnectTest, ARetryComesAfterItsRandomDelayAndAgainAfterANewOne) {
    config_.retryTime = 10;
    config_.connections = {{"home", true}};
    StartService();
    const auto* first = sessions_.WaitFor(1);
    ASSERT_NE(first, nullptr);
    // R is 10000 here, so the delay is 10000 + 0 - 5000 = 5000 ms. The number is set before the
    // session ends, so that it is in place when the delay is drawn.
    random_ = 0;  // the delay is R / 2
    EndSession(*first, ZRSESSION_NEXT_RETRY);
    clock_.Advance(4999ms);
    ExpectNoNewSession(1);
    // 4999 + 2 puts the clock at 5001, one past the due time, so the test does not depend on
    // whether the exact millisecond counts as due.
    clock_.Advance(2ms);
    const auto* second = sessions_.WaitFor(2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->name, "home");
    EXPECT_TRUE(second->settings.keepConnect);

    // This gives 14999 ms, the longest delay for a 10 s retry time. The two steps below stop at
    // 14998 and then 15000.
    random_ = 9999;  // R + 9999 - R / 2
    EndSession(*second, ZRSESSION_NEXT_RETRY);
    clock_.Advance(14998ms);
    ExpectNoNewSession(2);
    clock_.Advance(2ms);
    ASSERT_NE(sessions_.WaitFor(3), nullptr) << "retried without a limit";
    EXPECT_EQ(LogText().find("1021"), std::string::npos) << "no reconnect-failed message";
}

TEST_F(ReconnectTest, ALongRetryTimeKeepsItsRandomPartBelow32767Milliseconds) {
    config_.retryTime = 60;
    config_.connections = {{"home", true}};
    StartService();
    const auto* first = sessions_.WaitFor(1);
    ASSERT_NE(first, nullptr);
    // R is 60000, so the remainder leaves 32767 as it is and the delay is 60000 + 32767 - 30000 =
    // 62767 ms. The clock stops at 62766 and then at 62768.
    random_ = 32767;
    EndSession(*first, ZRSESSION_NEXT_RETRY);
    clock_.Advance(62766ms);
    ExpectNoNewSession(1);
    clock_.Advance(2ms);
    EXPECT_NE(sessions_.WaitFor(2), nullptr);
}

// A retry time of 0 never divides: the smallest sound retry time is used, and the log says so.
TEST_F(ReconnectTest, ARetryTimeOfZeroUsesTheSmallestSoundDelay) {
    config_.retryTime = 0;
    config_.connections = {{"home", true}};
    StartService();
    const auto* first = sessions_.WaitFor(1);
    ASSERT_NE(first, nullptr);
    random_ = 0;
    EndSession(*first, ZRSESSION_NEXT_RETRY);
    EXPECT_NE(LogText().find("Retry time 0 s cannot be used; 10 s is used"), std::string::npos);
    // With a random number of 0 the delay is half the retry time. For the 10 s named in the log
    // that is 5000 ms, so the clock stops at 4999 and then passes it by one.
    clock_.Advance(std::chrono::milliseconds(RECONNECT_MIN_RETRY_SECONDS * 1000 / 2 - 1));
    ExpectNoNewSession(1);
    clock_.Advance(2ms);
    EXPECT_NE(sessions_.WaitFor(2), nullptr);
}

TEST_F(ReconnectTest, EndsThatAskForNoRetryLeaveNoEntry) {
    StartService();
    const struct {
        const char* what;
        int nextAction;
    } cases[] = {
        {"normal exit", ZRSESSION_NEXT_NORMAL_EXIT},
        {"error exit", ZRSESSION_NEXT_ERR_EXIT},
        {"query without an accepted certificate", ZRSESSION_NEXT_QUERY},
    };
    // One client serves all the cases: each gets a CONNECT and then a hold, which keeps the next
    // CONNECT back until this case has been checked.
    std::vector<std::string> steps;
    for (size_t i = 0; i < std::size(cases); ++i)
        steps.insert(steps.end(), {Send("CONNECT\r\nhome\r\n\r\n"), "hold"});
    auto peer = Client(steps);
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(Next(peer), "HOLD");
        const auto* made = sessions_.WaitFor(i + 1);
        ASSERT_NE(made, nullptr) << cases[i].what;
        // EndSession returns once the session is gone. Without that, the next case's CONNECT would
        // be refused with 1029 instead of starting session i + 2.
        EndSession(*made, cases[i].nextAction);
        clock_.Advance(std::chrono::hours(1));
        ExpectNoNewSession(i + 1);
        peer.Go();
    }
}

// A session that ends asking about a certificate the user accepted is tried again at once.
TEST_F(ReconnectTest, AnAcceptedCertificateQuestionIsRetriedAtOnce) {
    config_.connections = {{"home", true}};
    StartService();
    const auto* first = sessions_.WaitFor(1);
    ASSERT_NE(first, nullptr);
    // The first hold makes sure the client is there before the question is asked. The certificate
    // text below travels as four lines, which come back as four separate fields of QUERY.
    auto peer = Client({"hold", "recv", Send("ANSWER\r\nhome\r\nYES\r\n\r\n"), "recv"});
    ASSERT_EQ(Next(peer), "HOLD");
    first->script->Push(ZRStandInStep::Query(1010, "a\r\nb\r\nc\r\nd\r\n"));
    peer.Go();
    EXPECT_EQ(Next(peer), Msg("QUERY", {"home", "1010", "a", "b", "c", "d"}));
    EXPECT_EQ(Next(peer), Msg("CONNECTING", {"home"}));
    // The same next action left no entry in the test above. What differs here is the YES, and 1 ms
    // is then enough where an ordinary retry would wait out its delay.
    EndSession(*first, ZRSESSION_NEXT_QUERY, ZRSESSION_REASON_DISABLE, 1020);
    clock_.Advance(1ms);
    EXPECT_NE(sessions_.WaitFor(2), nullptr);
}

TEST_F(ReconnectTest, ADisconnectRemovesAWaitingEntry) {
    config_.connections = {{"home", true}};
    StartService();
    const auto* first = sessions_.WaitFor(1);
    ASSERT_NE(first, nullptr);
    EndSession(*first, ZRSESSION_NEXT_RETRY);
    // A DISCONNECT without a session gets no reply. The STATUS sent after it does, so its answer
    // shows that the DISCONNECT has been handled before the clock moves.
    auto peer = Client({Send("DISCONNECT\r\nhome\r\n\r\n"), Send("STATUS\r\nhome\r\n\r\n"), "recv"});
    EXPECT_EQ(Next(peer), Msg("DISCONNECTED", {"home", "NORMAL"}));
    clock_.Advance(std::chrono::hours(1));
    ExpectNoNewSession(1);
    EXPECT_NE(LogText().find("erase ReconnectSession Name = home"), std::string::npos);
}

// An entry whose connection the user connected meanwhile is dropped when it falls due.
TEST_F(ReconnectTest, ADueEntryOfAConnectedConnectionGoes) {
    config_.connections = {{"home", true}};
    StartService();
    const auto* first = sessions_.WaitFor(1);
    ASSERT_NE(first, nullptr);
    // This leaves a waiting entry for home, and the CONNECT below then starts session 2 before
    // that entry is due.
    EndSession(*first, ZRSESSION_NEXT_RETRY);
    auto peer = Client({Send("CONNECT\r\nhome\r\n\r\n"), Send("STATUS\r\nhome\r\n\r\n"), "recv"});
    EXPECT_EQ(Next(peer), Msg("CONNECTING", {"home"}));
    const auto* second = sessions_.WaitFor(2);
    ASSERT_NE(second, nullptr);
    clock_.Advance(std::chrono::hours(1));
    ExpectNoNewSession(2);
    // Ending session 2 without a retry and waiting another hour shows that the old entry was
    // dropped when it fell due, not merely held back while home was connected.
    EndSession(*second, ZRSESSION_NEXT_NORMAL_EXIT);
    clock_.Advance(std::chrono::hours(1));
    ExpectNoNewSession(2);
    StopService();
}

}  // namespace
}  // namespace svctest
