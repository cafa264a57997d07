// The service's pipe channel between two processes over the real sockets: a thread
// hosts it as the service thread does, and the scripted pipe peer plays the client
// library (or something worse).
#include "service/pipe_channel/zr_sc_app_com.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/log_output.h"
#include "common/resource_dll.h"
#include "platform/base/text.h"
#include "service/core/zr_thread.h"
#include "service/pipe_channel/zr_pipe_writer.h"
#include "tests/support/build_paths.h"
#include "tests/support/pipe_peer.h"

using namespace std::chrono_literals;
using qv::platform::Event;
using qv::platform::WaitItem;
using qvtest::PipePeer;

namespace {

using Clock = std::chrono::steady_clock;

const std::string kCommandPipe = "qvtest_sctosvc";  // the client writes, the service reads
const std::string kReplyPipe = "qvtest_svctosc";    // the service writes, the client reads
// The peer and PipeSocketPath take the full pipe name, while CreatePipe takes the short one. The
// short constants must stay above these two, because globals of one source file are initialized in
// the order they are written.
const std::string kCommandFull = "\\\\.\\pipe\\" + kCommandPipe;
const std::string kReplyFull = "\\\\.\\pipe\\" + kReplyPipe;

// The channel hosted the way the service thread hosts it: the pipes made in InitThread,
// the receive and connect events in the thread's table, the writer beside it.
class ChannelHost : public CZRThread {
public:
    // The limits are shortened to 300 ms so that a client that stops reading is dropped well
    // within the 10 s that Next waits by default. Both events are made here because the test
    // thread uses them as soon as Start returns. The probe resets itself, so one Set wakes the
    // host once; ready stays set, so a test that starts waiting late still sees it.
    ChannelHost() {
        channel.SetWriteTimeout(300ms);
        channel.SetStallLimit(300ms);
        probe = std::move(Event::Create(Event::Mode::kAutoReset)).value();
        ready = std::move(Event::Create(Event::Mode::kManualReset)).value();
    }

    // Returns 0 at the first step that fails. ready is then never set, and the wait in SetUp
    // reports the failure.
    int InitThread() override {
        if (!CZRThread::InitThread()) return 0;
        if (!channel.CreatePipe(kReplyPipe, kCommandPipe)) return 0;
        if (!AddEvent(channel.GetRecvEvent(), &ChannelHost::Dispatch) ||
            !AddEvent(channel.GetRecvConnectEvent(), &ChannelHost::Dispatch) ||
            !AddEvent(channel.GetSendConnectEvent(), &ChannelHost::Dispatch) ||
            !AddEvent(probe->AsWaitItem(), &ChannelHost::Dispatch)) {
            return 0;
        }
        // The writer is given the host's own stop request to poll, so one stop covers both.
        if (!writer.Start(channel, [this] { return IsStopRequested(); })) return 0;
        // Set last: whoever has waited for ready may count on the pipes, the event table and the
        // writer.
        ready->Set();
        return 1;
    }
    void ExitThread() override {
        CZRThread::ExitThread();
        channel.SendPipe();
        writer.Stop();
    }

    // The next command the host read (or refused), in order.
    std::optional<PipeCommand> Next(std::chrono::milliseconds timeout = 10s) {
        // The predicate is tested under the lock before sleeping, so a command recorded before the
        // call is returned at once and a false wakeup does no harm. The command leaves the queue,
        // so a test must fetch the results in the order its client caused them. On a timeout the
        // result is nullopt.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return !commands_.empty(); })) return std::nullopt;
        PipeCommand command = std::move(commands_.front());
        commands_.pop_front();
        return command;
    }
    // True when the service thread answered an event of the test within the time.
    bool Responsive(std::chrono::milliseconds timeout = 2s) {
        // The count is read before the event is set. Read afterwards, it could already include
        // this probe, and the loop would wait for an increase that never comes.
        int before = probes_.load();
        probe->Set();
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            if (probes_.load() > before) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    CZRSCAppCom channel;
    CZRPipeWriter writer;
    std::optional<Event> ready;  // set when the pipes exist and the writer runs

private:
    // The cast holds because InitThread registers this function for a ChannelHost and nothing else
    // does.
    static int Dispatch(CZRThread* thread, WaitItem event) {
        return static_cast<ChannelHost*>(thread)->OnEvent(event);
    }
    // Runs on the host's thread and finds the source by comparing the wait item with the channel's
    // own events.
    int OnEvent(WaitItem event) {
        if (event == channel.GetRecvEvent()) {
            PipeCommand command;
            channel.RecvPipe(command);
            // A wakeup without a message is left out, as it would shift the results that Next
            // hands out. Refused commands and read errors are recorded, because the tests check
            // for them.
            if (command.status != PipeCommandStatus::kNoMessage) Record(std::move(command));
        } else if (event == channel.GetRecvConnectEvent()) {
            // Each pipe has its own connect event, and SetConnected is called for either one when
            // its connect succeeded.
            if (channel.GetRecvConnectResult()) channel.SetConnected();
        } else if (event == channel.GetSendConnectEvent()) {
            if (channel.GetSendConnectResult()) channel.SetConnected();
        } else if (event == probe->AsWaitItem()) {
            ++probes_;
        }
        return 1;
    }
    void Record(PipeCommand command) {
        // The host's thread appends here while the test thread waits in Next, so both hold mutex_
        // around the queue.
        std::lock_guard lock(mutex_);
        commands_.push_back(std::move(command));
        changed_.notify_all();
    }

    std::optional<Event> probe;
    // Atomic because the host's thread counts while Responsive polls from the test thread without
    // a lock.
    std::atomic<int> probes_{0};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PipeCommand> commands_;
};

// A client of the channel: both pipes opened as the client library opens them.
std::vector<std::string> ClientSteps(std::vector<std::string> more) {
    // The command pipe is opened before the reply pipe, and ExpectOpened relies on that order in
    // the peer's output.
    std::vector<std::string> steps = {"open-send=" + kCommandFull, "open-recv=" + kReplyFull};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

std::string Send(const std::string& message) { return "send=" + qvtest::PeerEscape(message); }

class ChannelTest : public ::testing::Test {
protected:
    // The resources and the log are in place before the host starts, since its threads use them
    // from then on. A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        SetResourceModule(LoadResourceDllForLanguage(std::string(qvtest::build::kSourceDir) + "/res", 1033));
        // Both the normal and the debug output go to the file with all category bits set, because
        // several tests search the log text.
        log_.SetLogFile("pipetest.log");
        log_.SetLogOut(LOG_OUT_FILE);
        log_.SetLevel(LOG_LEVEL_INFO);
        log_.SetCategory(0xFFFFFFFF);
        log_.SetDebugLogOut(LOG_OUT_FILE);
        log_.SetDebugLevel(LOG_LEVEL_INFO);
        log_.SetDebugCategory(0xFFFFFFFF);
        SetModuleLoggers(&log_);
        ASSERT_TRUE(host_.channel.IsValid());
        ASSERT_TRUE(host_.Start());
        // The wait for ready is what shows that InitThread reached its end.
        ASSERT_EQ(qv::platform::WaitForOne(host_.ready->AsWaitItem(), 10s), 0);
    }
    void TearDown() override {
        // The host stops first, while the loggers and resources its threads use still exist.
        host_.Stop();
        SetModuleLoggers(nullptr);
        SetResourceModule(nullptr);
    }
    std::string LogText() {
        // The log file is UTF-16LE. Text that cannot be converted reads as empty, so the tests
        // that look for a missing string also look for a line that must be present.
        auto text = qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(log_.GetLogPath()));
        return text.value_or("");
    }
    // Waits until a client has connected both pipes (its "OPEN recv" line).
    void ExpectOpened(PipePeer& peer) {
        ASSERT_EQ(peer.Next(), "OPEN send");
        ASSERT_EQ(peer.Next(), "OPEN recv");
    }

    // Members are destroyed in reverse order: the host goes before the log, and the log before the
    // folders.
    qvtest::IsolatedFolders folders_;
    CLogOutput log_;
    ChannelHost host_;
};

TEST_F(ChannelTest, ReadsTheCommandsOfAClientAndRefusesMalformedOnes) {
    std::string name(2990, 'n');  // a 3000-character SETCONFCONN message needs a larger buffer
    // 11 + 2 + 2990 + 4 = 3007 characters.
    std::string longCommand = "SETCONFCONN\r\n" + name + "\r\n\r\n";
    PipePeer peer(
        ClientSteps({Send("STATUS\r\nhome\r\n\r\n"), Send(longCommand), Send("status\r\nhome\r\n\r\n"),
                     Send("STATUS\r\nhome\r\n"), Send("STATUS"), Send("CONNECT\r\nhome\r\nFORCE\r\n\r\n")}));
    ExpectOpened(peer);
    auto status = host_.Next();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, PipeCommandStatus::kOk);
    EXPECT_EQ(status->command, SCAPP_CMD_STATUS);
    EXPECT_EQ(status->name, "home");
    auto setting = host_.Next();
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->status, PipeCommandStatus::kOk);
    EXPECT_EQ(setting->command, SCAPP_CMD_SETCONFCONN);
    EXPECT_EQ(setting->name, name);
    // The command word is case-sensitive: "status" is unknown where "STATUS" was accepted.
    EXPECT_EQ(host_.Next()->status, PipeCommandStatus::kUnknownCommand);
    // The first of these two lacks the closing blank line, the second has no line end at all.
    EXPECT_EQ(host_.Next()->status, PipeCommandStatus::kMalformed);
    EXPECT_EQ(host_.Next()->status, PipeCommandStatus::kMalformed);
    // That CONNECT is still read shows that refused commands do not end the connection.
    auto connect = host_.Next();
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->command, SCAPP_CMD_CONNECT);
    EXPECT_TRUE(connect->force);
    EXPECT_NE(LogText().find("SERVICE:{CZRSCAppCom::RecvPipe} Buffer Resize"), std::string::npos);
}

TEST_F(ChannelTest, MessagesFromSeveralThreadsKeepEachThreadsOrder) {
    EXPECT_EQ(host_.channel.AddSendMsg(SCAPP_MSG_CONNECTING, {"home"}), 0);  // nobody has connected yet
    // The result is -1 although nobody is connected here either, so a refused message number can
    // be told from a missing client, which gives 0.
    EXPECT_EQ(host_.channel.AddSendMsg(9, {"home"}), -1);

    constexpr int kThreads = 4;
    constexpr int kEach = 25;
    std::vector<std::string> steps;
    // The peer needs one "recv" step for each message: 4 * 25 = 100.
    for (int i = 0; i < kThreads * kEach; ++i) steps.push_back("recv");
    PipePeer peer(ClientSteps(steps));
    ExpectOpened(peer);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_GT(host_.channel.AddSendMsg(SCAPP_MSG_INFORMATION,
                                                   {"t" + std::to_string(t), std::to_string(i), ""}),
                          0);
        });
    }
    for (auto& thread : threads) thread.join();
    std::map<std::string, int> next;
    for (int i = 0; i < kThreads * kEach; ++i) {
        std::string line = peer.Next();
        // The peer prints a line end as the four characters \r\n, so the prefix is 4 + 11 + 4 = 19
        // characters long.
        ASSERT_EQ(line.rfind("MSG INFORMATION\\r\\n", 0), 0u) << line;
        // "MSG INFORMATION\r\ntK\r\nN\r\n\r\n\r\n"
        std::string rest = line.substr(19);
        // For "t2\r\n7\r\n", who is "t2", the number starts at 2 + 4 = 6, the next line end is
        // found at 7, and the length is 7 - 2 - 4 = 1, which gives "7".
        std::string who = rest.substr(0, rest.find("\\r\\n"));
        std::string number =
            rest.substr(who.size() + 4, rest.find("\\r\\n", who.size() + 4) - who.size() - 4);
        // The threads may interleave freely; what must hold is that each one's numbers rise from 0
        // without a gap. A name seen for the first time starts at 0 in the map.
        EXPECT_EQ(std::stoi(number), next[who]++) << line;
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next["t" + std::to_string(t)], kEach);
}

TEST_F(ChannelTest, TheWriterClosesEachSendWithAnIdOfItsOwn) {
    PipePeer peer(ClientSteps({"recv"}));
    ExpectOpened(peer);
    EXPECT_GT(host_.channel.AddSendMsg(SCAPP_MSG_INFORMATION, {"a", "1", ""}), 0);
    ASSERT_EQ(peer.Next().rfind("MSG INFORMATION", 0), 0u);
    // The writer's closing line follows the write that the peer has already read.
    auto deadline = Clock::now() + 10s;
    while (LogText().find("<004281>,SERVICE:{CZRService::OnEvent} SendEvent Fin") == std::string::npos &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // One copy of the log serves the three checks, so the unwanted id is looked for in text that
    // already holds the closing line.
    std::string log = LogText();
    EXPECT_NE(log.find("<004276>,SERVICE:{CZRService::OnEvent} SendEvent"), std::string::npos) << log;
    EXPECT_NE(log.find("<004281>,SERVICE:{CZRService::OnEvent} SendEvent Fin"), std::string::npos) << log;
    EXPECT_EQ(log.find("<004280>"), std::string::npos) << "the service's OnEvent Fin id:\n" << log;
}

TEST_F(ChannelTest, PasswordsNeverReachTheLog) {
    // Each message carries the word "secret", so one search covers them. The third has a line
    // break inside the password, which shifts the fields after it, and the fourth has no separate
    // fields to mask.
    PipePeer peer(ClientSteps(
        {Send("SETCONFUSER\r\n10\r\n20\r\n0\r\nproxy\r\n8080\r\nON\r\nbob\r\nmy secret pw\r\n\r\n"),
         Send("SETCONFCONN\r\nhome\r\nalice\r\nother secret\r\nON\r\nOFF\r\nON\r\n1\r\n\r\n"),
         Send("SETCONFCONN\r\nhome\r\nalice\r\nsplit\r\nsecret\r\nOFF\r\nON\r\n1\r\n\r\n"),
         Send("SETCONFCONN home alice garbled secret\r\n\r\n")}));
    ExpectOpened(peer);
    auto user = host_.Next();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->lines.at(7), "my secret pw");  // the service core still gets it
    // These results are fetched so that RecvPipe has returned for the remaining messages before
    // the log is read.
    ASSERT_TRUE(host_.Next());
    ASSERT_TRUE(host_.Next());
    ASSERT_TRUE(host_.Next());
    std::string log = LogText();
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_NE(log.find("RECV CMD = SETCONFUSER 10 20 0 proxy 8080 ON bob **********"), std::string::npos);
    // Ten asterisks stand for the twelve characters of "other secret", so the mask does not give
    // away the length.
    EXPECT_NE(log.find("RECV CMD = SETCONFCONN home alice ********** ON OFF"), std::string::npos);
}

TEST_F(ChannelTest, BrokenFramesDropTheClientWithoutStallingAndTheNextOneIsServed) {
    // The bytes are written in hex, and a frame starts with a four-byte length, lowest byte first:
    // 00000040 is 0x40000000, or 1 GiB, and 0a000000 announces ten bytes that never follow.
    const struct {
        const char* what;
        const char* bytes;
    } cases[] = {
        {"a claimed gigabyte", "00000040"},
        {"a zero length", "00000000"},
        {"a length with no text", "0a000000"},
        {"half a length", "0a00"},
    };
    for (const auto& c : cases) {
        PipePeer bad({"raw-open=" + kCommandFull, std::string("raw=") + c.bytes, "raw-read=1"});
        ASSERT_EQ(bad.Next(), "OPEN raw") << c.what;
        // Two hex digits make a byte, so eight digits are reported as "SENT 4" and the half length
        // as "SENT 2".
        ASSERT_EQ(bad.Next(), "SENT " + std::to_string(std::string(c.bytes).size() / 2)) << c.what;
        // Asked while the frame is still incomplete or just refused: the host's thread must not
        // sit waiting for the rest of it.
        EXPECT_TRUE(host_.Responsive()) << c.what;
        auto dropped = host_.Next();
        ASSERT_TRUE(dropped) << c.what;
        EXPECT_EQ(dropped->status, PipeCommandStatus::kReadError) << c.what;
        EXPECT_EQ(bad.Next(), "FAIL raw-read 8007006d") << c.what;  // its connection has been ended

        PipePeer good(ClientSteps({Send("STATUS\r\nhome\r\n\r\n")}));
        ExpectOpened(good);
        auto status = host_.Next();
        ASSERT_TRUE(status) << c.what;
        EXPECT_EQ(status->status, PipeCommandStatus::kOk) << c.what;
        // The good client's end is caused and fetched here. Left in the queue, its read error
        // would pass for the next case's drop.
        good.Kill();
        good.Wait();
        ASSERT_EQ(host_.Next()->status, PipeCommandStatus::kReadError) << c.what;
    }
}

TEST_F(ChannelTest, AKilledClientIsReplacedByANewOne) {
    {
        PipePeer first(ClientSteps({Send("STATUS\r\nhome\r\n\r\n"), "hold"}));
        ExpectOpened(first);
        ASSERT_EQ(host_.Next()->command, SCAPP_CMD_STATUS);
        first.Kill();
        first.Wait();
        auto gone = host_.Next();
        ASSERT_TRUE(gone);
        EXPECT_EQ(gone->status, PipeCommandStatus::kReadError);
        EXPECT_EQ(host_.channel.GetErrorCode(), PIPE_E_BROKEN);
    }
    // Queued while no client is there: written to the waiting pipe and lost, which
    // must not keep the next client from connecting.
    EXPECT_GT(host_.channel.AddSendMsg(SCAPP_MSG_DISCONNECTED, {"home", "AUTHERROR"}), 0);
    // A cleared send event shows that the queued message was taken before the second client
    // starts.
    auto deadline = Clock::now() + 5s;
    while (host_.channel.GetSendEvent().IsSet() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(host_.channel.GetSendEvent().IsSet());
    PipePeer second(ClientSteps({Send("DISCONNECT\r\nhome\r\n\r\n"), "recv"}));
    ExpectOpened(second);
    auto disconnect = host_.Next();
    ASSERT_TRUE(disconnect);
    EXPECT_EQ(disconnect->command, SCAPP_CMD_DISCONNECT);
    EXPECT_GT(host_.channel.AddSendMsg(SCAPP_MSG_DISCONNECTED, {"home", "NORMAL"}), 0);
    // DISCONNECT with its name and line ends is 20 characters, sent as 40 bytes of UTF-16; the
    // count leaves out the length in front.
    EXPECT_EQ(second.Next(), "SENT 40");
    // NORMAL rather than AUTHERROR: the message queued while nobody was there does not reach this
    // client.
    EXPECT_EQ(second.Next(), "MSG DISCONNECTED\\r\\nhome\\r\\nNORMAL\\r\\n\\r\\n");
}

TEST_F(ChannelTest, AClientThatStopsReadingDoesNotStopTheService) {
    PipePeer stuck(ClientSteps({"hold"}));
    ExpectOpened(stuck);
    std::string filler(2000, 'x');
    auto slowest = Clock::duration::zero();
    // About a million characters in total, none of which the peer reads. The result of AddSendMsg
    // is not checked, as the longest single call is what counts.
    for (int i = 0; i < 500; ++i) {
        auto start = Clock::now();
        host_.channel.AddSendMsg(SCAPP_MSG_INFORMATION, {"home", "1001", filler});
        slowest = std::max(slowest, Clock::now() - start);
    }
    // Blocking would mean waiting on the writer's 10 s deadline; anything well below
    // that shows the queue never waits for the client (sanitizer builds are slow).
    EXPECT_LT(slowest, 2s);
    EXPECT_TRUE(host_.Responsive());
    // The writer gives up on it at its deadline and drops it.
    auto dropped = host_.Next();
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->status, PipeCommandStatus::kReadError);

    PipePeer next(ClientSteps({Send("STATUS\r\nhome\r\n\r\n"), "recv"}));
    ExpectOpened(next);
    ASSERT_EQ(host_.Next()->command, SCAPP_CMD_STATUS);
    EXPECT_GT(host_.channel.AddSendMsg(SCAPP_MSG_CONNECTING, {"home"}), 0);
    // 16 characters at two bytes each.
    EXPECT_EQ(next.Next(), "SENT 32");
    EXPECT_EQ(next.Next(), "MSG CONNECTING\\r\\nhome\\r\\n\\r\\n");
}

TEST_F(ChannelTest, AProcessOfAnotherUserIsRefused) {
    if (!qvtest::CanRunAsNobody()) GTEST_SKIP() << "needs root and the user nobody";
    // The other user must be able to reach the sockets, or the refusal would come from the folder
    // permissions and not from the service's check.
    qvtest::LetOthersTraverse(folders_);
    // Even with the socket files opened up, the service's check of the peer refuses it.
    for (const auto& name : {kCommandFull, kReplyFull})
        ASSERT_EQ(::chmod(qv::platform::PipeSocketPath(name)->c_str(), 0666), 0);
    PipePeer intruder({"as=nobody", "wait=500", "open-send=" + kCommandFull, "open-recv=" + kReplyFull});
    EXPECT_EQ(intruder.Next(), "AS nobody");
    // 80070005 is the HRESULT for access denied.
    EXPECT_EQ(intruder.Next(), "FAIL open-send 80070005");
    EXPECT_EQ(intruder.Next(), "FAIL open-recv 80070005");
    EXPECT_FALSE(host_.channel.IsConnected());
    // 0 is the result from before a first client, so the refused one did not count as connected.
    EXPECT_EQ(host_.channel.AddSendMsg(SCAPP_MSG_CONNECTING, {"home"}), 0);
    EXPECT_NE(LogText().find("client refused (uid = " + std::to_string(qvtest::NobodyUid())),
              std::string::npos);

    // The refused process must not use up the pipes: a client of the right user still gets in.
    PipePeer admitted(ClientSteps({Send("STATUS\r\nhome\r\n\r\n")}));
    ExpectOpened(admitted);
    EXPECT_EQ(host_.Next()->command, SCAPP_CMD_STATUS);
}

}  // namespace
