// CNamedPipe between two processes over the real sockets: the frame on the wire, the
// reading rules, opening and closing, broken frames and who may connect.
#include "common/named_pipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/base/paths.h"
#include "tests/support/pipe_peer.h"

using namespace std::chrono_literals;
using qvtest::PipePeer;

namespace {

// The literal spells the Windows form \\.\pipe\qvpipe. On disk the pipe is a socket file, found as
// pipe/qvpipe beneath the runtime folder in the last test here.
constexpr const char* kName = "\\\\.\\pipe\\qvpipe";
using Clock = std::chrono::steady_clock;

// n is the byte count that PipeReadFile returned, so the two terminator bytes and older buffer
// contents stay out of the text.
std::string Text(const std::vector<char>& buffer, uint32_t n) {
    return PipeMessageText(std::string_view(buffer.data(), n));
}

// The service's way of holding a server end: overlapped, with a receive and a connect event.
struct ServerEnd {
    // Open hands the pipe the addresses of both events. Members are destroyed in reverse order, so
    // keep pipe declared last: it then goes before the events it points to.
    PipeEvent recv = std::move(PipeEvent::Create()).value();
    PipeEvent connect = std::move(PipeEvent::Create()).value();
    CNamedPipe pipe;

    bool Open(const char* name = kName) {
        return pipe.PipeOpenNamedPipe(name, PIPE_DIRECTION_READ, true, &recv, &connect);
    }
    // The event says that somebody tried to connect, not that the peer was accepted.
    // PipeGetConnectResult settles that, and it can still be false, as for a peer of another user.
    bool WaitConnected() {
        if (qv::platform::WaitForOne(connect.AsWaitItem(), 10s) != 0) return false;
        return pipe.PipeGetConnectResult();
    }
    // True means there is something to read or to report. A broken length or a frame whose text
    // has not come yet raises the event too, so Read may still return an empty string afterwards.
    bool WaitMessage(std::chrono::milliseconds timeout = 10s) {
        return qv::platform::WaitForOne(recv.AsWaitItem(), timeout) == 0;
    }
    // One message read as the service reads: a 1025-byte buffer, enlarged once when needed.
    std::string Read() {
        // A message needs room for its bytes plus a two-byte terminator. 1025 bytes therefore take
        // a message of up to 1022 bytes; one of 1024 needs 1026 and goes through the second read.
        std::vector<char> buffer(1025);
        uint32_t size = static_cast<uint32_t>(buffer.size());
        uint32_t n = pipe.PipeReadFile(buffer.data(), size);
        // With PIPE_E_MOREDATA the message stays in the pipe and size has been raised to what it
        // needs, terminator included. For a message of 65536 bytes the buffer becomes 65538.
        if (n == 0 && pipe.GetErrorCode() == PIPE_E_MOREDATA) {
            buffer.resize(size);
            n = pipe.PipeReadFile(buffer.data(), size);
        }
        // An empty result stands for failure of either read, so a test has to ask GetErrorCode for
        // the reason.
        return n ? Text(buffer, n) : std::string();
    }
};

class NamedPipeTest : public ::testing::Test {
protected:
    // gtest makes a new fixture object for each test, so this member is ready before the test body
    // starts and outlives the pipes and peers declared there.
    qvtest::IsolatedFolders folders;
};

TEST_F(NamedPipeTest, WritesTheFrameBytesExactly) {
    ServerEnd server;
    ASSERT_TRUE(server.Open());
    PipePeer peer({"raw-open=" + std::string(kName), "raw-read=8", "raw-read=6"});
    ASSERT_TRUE(server.WaitConnected());
    // The result counts the text bytes without the length before them: two characters in UTF-16
    // make 4, while the peer has to read 8 bytes to get the whole frame.
    EXPECT_EQ(server.pipe.PipeWriteFile("ab"), 4u);
    EXPECT_EQ(server.pipe.PipeWriteFile(""), 0u);  // sends nothing
    EXPECT_EQ(server.pipe.PipeWriteFile("x"), 2u);
    EXPECT_EQ(peer.Next(), "OPEN raw");
    // The length 4 comes first in little-endian order, then 6100 and 6200 for the two characters.
    // No terminator travels with the text.
    EXPECT_EQ(peer.Next(), "RAW 0400000061006200");
    EXPECT_EQ(peer.Next(), "RAW 020000007800");
}

TEST_F(NamedPipeTest, ClientWritesTheSameFrame) {
    // A bare listener takes the place of CNamedPipe, so the client's bytes can be compared before
    // any reading rule has touched them. The policy carries this process's own effective user id.
    auto listener = qv::platform::PipeListener::Create(
        kName, qv::platform::PipeAccessPolicy{static_cast<uint32_t>(::geteuid()), std::nullopt});
    ASSERT_TRUE(listener.ok());
    PipePeer peer({"open-send=" + std::string(kName), "send=ab", "send=", "send=\\xe3\\x81\\x82"});
    auto client = listener->AcceptWait(10s);
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(peer.Next(), "OPEN send");
    EXPECT_EQ(peer.Next(), "SENT 4");
    EXPECT_EQ(peer.Next(), "FAIL send 00000000");  // an empty text is refused
    EXPECT_EQ(peer.Next(), "SENT 2");
    // Two frames are expected: 4 + 4 bytes for "ab" and 4 + 2 for the single character. The
    // refused empty text between them must add nothing.
    std::string bytes(14, '\0');
    ASSERT_TRUE(client->ReadExact(bytes, Clock::now() + 10s).ok());
    EXPECT_EQ(bytes, std::string("\x04\0\0\0a\0b\0\x02\0\0\0\x42\x30", 14));  // U+3042 as UTF-16LE
}

TEST_F(NamedPipeTest, ReadsIntoABufferOnlyWithRoomForTheTerminator) {
    ServerEnd server;
    ASSERT_TRUE(server.Open());
    PipePeer peer({"open-send=" + std::string(kName), "send=ab", "send=cd", "hold"});
    ASSERT_TRUE(server.WaitConnected());
    ASSERT_TRUE(server.WaitMessage());
    EXPECT_EQ(peer.Next(), "OPEN send");

    // The filler is not zero, so the zero bytes compared below must have been written by the read
    // and cannot be leftovers.
    std::vector<char> buffer(16, '\x7f');
    // Five bytes would hold the 4 bytes of "ab" but not the terminator. The call must return 0,
    // put 6 into size and keep the message for the next call.
    uint32_t size = 5;
    EXPECT_EQ(server.pipe.PipeReadFile(buffer.data(), size), 0u);
    EXPECT_EQ(server.pipe.GetErrorCode(), PIPE_E_MOREDATA);
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(server.pipe.PipeReadFile(buffer.data(), size), 4u);
    EXPECT_EQ(std::string(buffer.data(), 6), std::string("a\0b\0\0\0", 6));

    // Two messages written back to back arrive as two reads.
    ASSERT_TRUE(server.WaitMessage());
    EXPECT_EQ(server.Read(), "cd");
    // With both messages taken the event must be down again; if it stayed up, a waiting service
    // would wake for nothing.
    EXPECT_FALSE(server.recv.IsReady());
}

TEST_F(NamedPipeTest, ClientEndReadsWholeMessagesAndSeesTheServerClose) {
    ServerEnd server;
    ASSERT_TRUE(server.Open());
    // The peer stops at "hold" until Go is called, so its second recv is certain to start after
    // the server has closed.
    PipePeer peer({"open-recv=" + std::string(kName), "recv", "hold", "recv"});
    ASSERT_TRUE(server.WaitConnected());
    EXPECT_EQ(peer.Next(), "OPEN recv");
    std::string long_text(3000, 'x');
    // The fixed parts are 11, 6 and 4 characters, which makes 21. With the 3000 of the long text
    // at two bytes each the write reports 6042.
    ASSERT_EQ(server.pipe.PipeWriteFile("CONNECTED\r\nhome\r\n" + long_text + "\r\n\r\n"), 2u * (3000 + 21));
    EXPECT_EQ(peer.Next(), "MSG CONNECTED\\r\\nhome\\r\\n" + long_text + "\\r\\n\\r\\n");
    EXPECT_EQ(peer.Next(), "HOLD");
    server.pipe.PipeCloseHandle();
    peer.Go();
    EXPECT_EQ(peer.Next(), "FAIL recv 87010002");
}

TEST_F(NamedPipeTest, ClientTellsAnAbsentPipeFromABusyOne) {
    CNamedPipe client;
    // A long wait is set on purpose. The call has to fail with "file not found" well inside it,
    // which shows that an absent pipe is reported without waiting the time out.
    client.SetWaitTimeout(60s);
    auto start = Clock::now();
    EXPECT_FALSE(client.PipeOpenNamedPipe(kName, PIPE_DIRECTION_WRITE, false, nullptr, nullptr));
    EXPECT_EQ(client.GetErrorCode(), 0x80070002u);
    EXPECT_LT(Clock::now() - start, 20s);

    ServerEnd server;
    ASSERT_TRUE(server.Open());
    // This peer holds the server's one connection open, so the next client finds the pipe present
    // but taken.
    PipePeer first({"open-send=" + std::string(kName), "hold"});
    ASSERT_TRUE(server.WaitConnected());
    EXPECT_EQ(first.Next(), "OPEN send");
    client.SetWaitTimeout(300ms);
    start = Clock::now();
    EXPECT_FALSE(client.PipeOpenNamedPipe(kName, PIPE_DIRECTION_WRITE, false, nullptr, nullptr));
    // This code is the Windows semaphore timeout. It differs from the one for the absent pipe
    // above, and callers can tell the two cases apart by it.
    EXPECT_EQ(client.GetErrorCode(), 0x80070079u);
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_EQ(PIPE_DEFAULT_TIMEOUT, 10000ms);
}

TEST_F(NamedPipeTest, AWriteWhileNoClientIsThereKeepsTheConnectWaiting) {
    ServerEnd server;
    ASSERT_TRUE(server.Open());
    EXPECT_EQ(server.pipe.PipeWriteFile("lost"), 0u);  // nobody to take it
    // The Windows code for a pipe still waiting for its client. The failed write must not use up
    // the pending connect, or the peer started next could not get in.
    EXPECT_EQ(server.pipe.GetErrorCode(), 0x80070218u);
    EXPECT_TRUE(server.pipe.IsConnectPending());
    PipePeer peer({"open-recv=" + std::string(kName), "recv"});
    ASSERT_TRUE(server.WaitConnected());
    // Fetching the result takes the signal away, so a loop that waits on the event does not see
    // the same connect twice.
    EXPECT_FALSE(server.connect.IsReady());
    EXPECT_EQ(server.pipe.PipeWriteFile("kept"), 8u);
    EXPECT_EQ(peer.Next(), "OPEN recv");
    // The first message to arrive is "kept", which proves that the earlier text was dropped and
    // not queued for a later client.
    EXPECT_EQ(peer.Next(), "MSG kept");
}

TEST_F(NamedPipeTest, RefusesAConnectEventWhereItCannotBeUsed) {
    auto connect = PipeEvent::Create();
    CNamedPipe server;
    // A server that passes a connect event must pass a receive event as well. The client below is
    // refused because it has no incoming connect to be told about.
    EXPECT_FALSE(server.PipeOpenNamedPipe(kName, PIPE_DIRECTION_READ, true, nullptr, &*connect));
    EXPECT_EQ(server.GetErrorCode(), E_INVALIDARG);
    CNamedPipe client;
    EXPECT_FALSE(client.PipeOpenNamedPipe(kName, PIPE_DIRECTION_READ, false, nullptr, &*connect));
    EXPECT_EQ(client.GetErrorCode(), E_INVALIDARG);
}

TEST_F(NamedPipeTest, BrokenLengthsEndTheConnectionWithoutStalling) {
    struct Case {
        const char* what;
        // Hex of the four bytes as sent, low byte first: 00000040 claims 0x40000000 bytes, and
        // 02000100 claims 65538, one UTF-16 unit above the cap of 65536.
        const char* length;
    } cases[] = {
        {"a claimed gigabyte", "00000040"}, {"zero", "00000000"},     {"odd", "03000000"},
        {"one past the cap", "02000100"},   {"all ones", "ffffffff"},
    };
    for (const auto& c : cases) {
        ServerEnd server;
        ASSERT_TRUE(server.Open()) << c.what;
        // With no read wait the reader may not sit waiting for text that is not coming.
        server.pipe.SetReadWait(0ms);
        PipePeer peer({"raw-open=" + std::string(kName), std::string("raw=") + c.length, "raw-read=1"});
        ASSERT_TRUE(server.WaitConnected()) << c.what;
        ASSERT_TRUE(server.WaitMessage()) << c.what;
        auto start = Clock::now();
        EXPECT_EQ(server.Read(), "") << c.what;
        // The peer sends nothing after the four length bytes, so the error must come from the
        // length alone. PIPE_E_PENDING here would mean that the reader still hopes for the text.
        EXPECT_EQ(server.pipe.GetErrorCode(), PIPE_E_BROKEN) << c.what;
        EXPECT_LT(Clock::now() - start, 10s) << c.what;
        EXPECT_EQ(peer.Next(), "OPEN raw") << c.what;
        EXPECT_EQ(peer.Next(), "SENT 4") << c.what;
        // This is checked before PipeCloseHandle runs, so it is the failed read that ended the
        // connection.
        EXPECT_EQ(peer.Next(), "FAIL raw-read 8007006d") << c.what;  // the peer sees the end
        server.pipe.PipeCloseHandle();
    }
}

TEST_F(NamedPipeTest, MessagesUpToTheCapPass) {
    ServerEnd server;
    ASSERT_TRUE(server.Open());
    // Each 'y' takes two bytes on the wire, so this text fills the cap exactly, and one more
    // character makes 65538.
    std::string atCap(PIPE_MAX_MESSAGE_BYTES / 2, 'y');
    PipePeer peer({"open-send=" + std::string(kName), "send=" + atCap, "send=" + atCap + "y"});
    ASSERT_TRUE(server.WaitConnected());
    ASSERT_TRUE(server.WaitMessage());
    EXPECT_EQ(server.Read(), atCap);
    EXPECT_EQ(peer.Next(), "OPEN send");
    EXPECT_EQ(peer.Next(), "SENT 65536");
    EXPECT_EQ(peer.Next(), "FAIL send 80070057");  // the writer refuses what no reader would take
}

TEST_F(NamedPipeTest, ALengthFollowedBySilenceDoesNotBlockTheReader) {
    ServerEnd server;
    ASSERT_TRUE(server.Open());
    server.pipe.SetReadWait(0ms);
    // The length announces 10 bytes, the five characters of "home!", but they are sent after Go.
    // The length is not repeated then, so the reader has to remember it.
    PipePeer peer({"raw-open=" + std::string(kName), "raw=0a000000", "hold", "raw=68006f006d0065002100"});
    ASSERT_TRUE(server.WaitConnected());
    EXPECT_EQ(peer.Next(), "OPEN raw");
    EXPECT_EQ(peer.Next(), "SENT 4");
    ASSERT_TRUE(server.WaitMessage());
    auto start = Clock::now();
    EXPECT_EQ(server.Read(), "");
    EXPECT_EQ(server.pipe.GetErrorCode(), PIPE_E_PENDING);
    EXPECT_LT(Clock::now() - start, 10s);
    EXPECT_FALSE(server.recv.IsReady());  // nothing left to wake the reader for
    // The argument is the age at which a half-arrived message counts as stalled. A moment after
    // the length 5 s have not passed; after the 60 ms sleep the limit of 50 ms has.
    EXPECT_FALSE(server.pipe.HasStalledMessage(5s));
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(server.pipe.HasStalledMessage(50ms));

    peer.Go();
    ASSERT_TRUE(server.WaitMessage());
    EXPECT_EQ(server.Read(), "home!");
    // Even a limit of zero gives false now, because no half-read message is left to measure.
    EXPECT_FALSE(server.pipe.HasStalledMessage(0ms));
}

TEST_F(NamedPipeTest, AnotherUserIsRefusedByTheSocketAndByTheServer) {
    if (!qvtest::CanRunAsNobody()) GTEST_SKIP() << "needs root and the user nobody";
    ServerEnd server;
    ASSERT_TRUE(server.Open());
    // Without this the other user could fail on a parent folder, and the test would say nothing
    // about the socket file.
    qvtest::LetOthersTraverse(folders);
    {
        PipePeer intruder({"as=nobody", "wait=500", "open-send=" + std::string(kName)});
        EXPECT_EQ(intruder.Next(), "AS nobody");
        EXPECT_EQ(intruder.Next(), "FAIL open-send 80070005");  // the socket file is the owner's only
    }
    // With the file opened up, the server's own check of the peer still refuses.
    auto path = qv::platform::PipeSocketPath(kName);
    ASSERT_EQ(::chmod(path->c_str(), 0666), 0);
    {
        PipePeer intruder({"as=nobody", "wait=500", "open-send=" + std::string(kName)});
        EXPECT_EQ(intruder.Next(), "AS nobody");
        ASSERT_EQ(qv::platform::WaitForOne(server.connect.AsWaitItem(), 10s), 0);
        EXPECT_FALSE(server.pipe.PipeGetConnectResult());
        // The refused peer does not use up the connect: the server goes on waiting, and the
        // admitted client below gets in without the pipe being opened again.
        EXPECT_EQ(server.pipe.GetErrorCode(), PIPE_E_PENDING);
        EXPECT_EQ(intruder.Next(), "FAIL open-send 80070005");
    }
    PipePeer admitted({"open-send=" + std::string(kName), "send=hi"});
    ASSERT_TRUE(server.WaitConnected());
    ASSERT_TRUE(server.WaitMessage());
    EXPECT_EQ(server.Read(), "hi");
}

TEST_F(NamedPipeTest, ClientRefusesAServerOfAnotherUser) {
    if (!qvtest::CanRunAsNobody()) GTEST_SKIP() << "needs root and the user nobody";
    // A runtime folder that nobody owns, as if that user had set up a pipe of its own.
    std::string runtime = folders.root() + "/nobody-run";
    ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
    ASSERT_EQ(::chown(runtime.c_str(), qvtest::NobodyUid(), 0), 0);
    qvtest::LetOthersTraverse(folders);
    // Set before the peer starts and kept until the client has tried, because both must find the
    // pipe in the same folder.
    qvtest::ScopedEnv env("QUVONET_RUNTIME_DIR", runtime);
    PipePeer impostor({"as=nobody", "listen=" + std::string(kName), "hold"});
    EXPECT_EQ(impostor.Next(), "AS nobody");
    // The socket file has to exist before chmod can change it, so the peer's report is awaited
    // first.
    ASSERT_EQ(impostor.Next(), "LISTENING");
    // With the file open to everybody, the refusal has to come from the client's check of who is
    // serving, not from the file mode.
    ASSERT_EQ(::chmod((runtime + "/pipe/qvpipe").c_str(), 0666), 0);
    CNamedPipe client;
    client.SetWaitTimeout(500ms);
    EXPECT_FALSE(client.PipeOpenNamedPipe(kName, PIPE_DIRECTION_WRITE, false, nullptr, nullptr));
    EXPECT_EQ(client.GetErrorCode(), 0x80070005u);
}

}  // namespace
