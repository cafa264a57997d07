// The pipe layer against real Unix sockets: names, the connect wait (absent, busy,
// admitted), credentials, reads, writes with deadlines, cancellation and the signal.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/base/paths.h"
#include "platform/pipe/pipe_signal.h"
#include "platform/pipe/pipe_socket.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;
using namespace qv::platform;

namespace {

constexpr const char* kName = "\\\\.\\pipe\\qvtest";

uint32_t Code(const Error& e) { return e.win32; }

class PipeLayerTest : public ::testing::Test {
protected:
    qvtest::IsolatedFolders folders;
    // The owner is the user running the test and no group is let in, so the test's own connections
    // are admitted as the owner's.
    PipeAccessPolicy policy = PipeAccessPolicy{static_cast<uint32_t>(::geteuid()), std::nullopt};

    // Each call binds the same name. The test that re-creates the pipe relies on this to put a
    // second listener in the place of the first.
    PipeListener Listen() {
        auto listener = PipeListener::Create(kName, policy);
        EXPECT_TRUE(listener.ok()) << Code(listener.error());
        return std::move(listener).value();
    }
    // A connected pair: the client's end and the server's.
    std::pair<PipeConnection, PipeConnection> Pair(PipeListener& listener) {
        // The result is made on the accepting thread, so the optional stays empty until then.
        std::optional<Result<PipeConnection>> server;
        // Connect returns only once the server has admitted the client, so the accept has to run
        // at the same time. One after the other on a single thread, the client would use up its
        // whole wait.
        std::thread accept([&] { server.emplace(listener.AcceptWait(5s)); });
        auto client = PipeConnection::Connect(kName, 5s);
        // The join comes before the first look at server, which the other thread writes.
        accept.join();
        EXPECT_TRUE(client.ok()) << Code(client.error());
        EXPECT_TRUE(server->ok());
        return {std::move(client).value(), std::move(*server).value()};
    }
};

TEST(PipeSocketPathTest, MapsPipeNamesIntoTheRuntimeFolder) {
    qvtest::IsolatedFolders folders;
    struct Case {
        // A string and not a character pointer, because one case holds a NUL: the prefix takes 9
        // characters, and a, NUL and b make 12. Without the given length the name would end at the
        // a.
        std::string name;
        std::optional<std::string> file;  // nothing: refused
        // Malformed names and overlong ones get different codes. The 200 letters are valid as
        // such, but a Unix socket address on Linux has room for only 108 bytes of path.
        uint32_t error = 0;
    } cases[] = {
        {"\\\\.\\pipe\\zrsvc", "zrsvc"},
        {"\\\\.\\PIPE\\zrsvc", "zrsvc"},
        {"\\\\.\\pipe\\a\\b", "a\\b"},
        {"zrsvc", std::nullopt, win32::kInvalidName},
        {"\\\\.\\pipe\\", std::nullopt, win32::kInvalidName},
        {"\\\\.\\pipe\\.hidden", std::nullopt, win32::kInvalidName},
        {"\\\\.\\pipe\\..", std::nullopt, win32::kInvalidName},
        {"\\\\.\\pipe\\a/b", std::nullopt, win32::kInvalidName},
        {std::string("\\\\.\\pipe\\a\0b", 12), std::nullopt, win32::kInvalidName},
        {"\\\\.\\pipe\\" + std::string(200, 'x'), std::nullopt, win32::kFilenameExcedRange},
    };
    for (const auto& c : cases) {
        auto path = PipeSocketPath(c.name);
        if (c.file) {
            ASSERT_TRUE(path.ok()) << c.name;
            // A further backslash in the name stays a plain character of the file name and makes
            // no subfolder.
            EXPECT_EQ(*path, folders.runtime() + "/pipe/" + *c.file);
        } else {
            ASSERT_FALSE(path.ok()) << c.name;
            EXPECT_EQ(Code(path.error()), c.error) << c.name;
        }
    }
}

TEST(PipeAccessPolicyTest, AdmitsRootTheOwnerAndTheGroupOnly) {
    // The first value is the owner's user id, the second the admitted group. Group 901 counts both
    // as a peer's primary group and among its supplementary ones.
    PipeAccessPolicy withGroup{1000, 901};
    PipeAccessPolicy noGroup{1000, std::nullopt};
    struct Case {
        const char* what;
        // The values are process id, user id, group id and supplementary groups. The last case is
        // a peer built from defaults, which must be refused: a user id of plain 0 would make it
        // pass for root.
        PeerCredentials peer;
        bool withGroup;
        bool noGroup;
    } cases[] = {
        {"root", {1, 0, 0, {}}, true, true},
        {"owner", {1, 1000, 1000, {}}, true, true},
        {"primary group", {1, 1001, 901, {}}, true, false},
        {"supplementary group", {1, 1001, 1001, {27, 901}}, true, false},
        {"other user", {1, 1001, 1001, {27}}, false, false},
        {"unknown peer", {}, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(withGroup.Admits(c.peer), c.withGroup) << c.what;
        EXPECT_EQ(noGroup.Admits(c.peer), c.noGroup) << c.what;
    }
}

TEST_F(PipeLayerTest, AbsentPipeFailsAtOnceEvenWithAStaleSocketFile) {
    auto start = std::chrono::steady_clock::now();
    // The wait of 60 s is far above the 20 s allowed for the whole test, so a Connect that waited
    // for an absent pipe would fail the last check.
    auto none = PipeConnection::Connect(kName, 60s);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(Code(none.error()), win32::kFileNotFound);

    // A socket file whose server died: nothing listens on it.
    {
        // The second hard link keeps the socket file alive whatever becomes of the listener's own
        // name when the block ends.
        auto listener = Listen();
        ::link(listener.Path().c_str(), (listener.Path() + "-kept").c_str());
    }
    // The kept file gets the pipe's name back, now with no listener behind it. A link that failed
    // above shows here as well, since there would be nothing to rename.
    ASSERT_EQ(::rename((PipeDirectory() + "/qvtest-kept").c_str(), (PipeDirectory() + "/qvtest").c_str()), 0);
    auto stale = PipeConnection::Connect(kName, 60s);
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(Code(stale.error()), win32::kFileNotFound);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST_F(PipeLayerTest, BusyPipeTimesOutAfterTheWait) {
    auto listener = Listen();
    // Both ends stay in scope to the end of the test, so the pipe is in use while the second
    // client waits.
    auto [first, server] = Pair(listener);
    // The listener keeps listening while it serves a client: a second one waits.
    auto start = std::chrono::steady_clock::now();
    auto second = PipeConnection::Connect(kName, 300ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(second.ok());
    // A pipe that exists but admits nobody in time gives kSemTimeout, which callers can tell from
    // the kFileNotFound of an absent one.
    EXPECT_EQ(Code(second.error()), win32::kSemTimeout);
    // The lower bound leaves 10 ms for the rounding of timers, the upper one leaves room for a
    // slow machine.
    EXPECT_GE(took, 290ms);
    EXPECT_LT(took, 3s);
}

TEST_F(PipeLayerTest, WaitingClientGetsTheRecreatedPipe) {
    // Held by pointer so that the old listener can be destroyed at a chosen moment, while its
    // replacement lives on.
    auto listener = std::make_unique<PipeListener>(Listen());
    auto [first, server] = Pair(*listener);
    std::optional<Result<PipeConnection>> second;
    std::thread waiter([&] { second.emplace(PipeConnection::Connect(kName, 5s)); });
    // Gives the waiter time to queue at the old socket. If it starts later, it finds the
    // replacement and is served all the same.
    std::this_thread::sleep_for(100ms);
    // The owner re-creates its pipe: the new socket replaces the old one's name, and
    // dropping the old listener leaves the new socket in place.
    auto replacement = Listen();
    // The old listener goes only after the new one has taken the name. In the other order the name
    // could be missing for a moment, and Connect gives up at once on an absent pipe.
    listener.reset();
    auto served = replacement.AcceptWait(5s);
    waiter.join();
    ASSERT_TRUE(served.ok());
    ASSERT_TRUE(second->ok()) << Code(second->error());
    struct stat st;
    EXPECT_EQ(::lstat(replacement.Path().c_str(), &st), 0);
}

TEST_F(PipeLayerTest, BothEndsSeeEachOthersCredentialsAndExchangeBytes) {
    auto listener = Listen();
    auto [client, server] = Pair(listener);
    EXPECT_EQ(client.Peer().uid, ::geteuid());
    EXPECT_EQ(server.Peer().uid, ::geteuid());
    EXPECT_EQ(server.Peer().pid, static_cast<uint32_t>(::getpid()));

    // A point in time and not a duration, so the write and the read share the same 5 s.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    ASSERT_TRUE(client.WriteAll("hello", deadline).ok());
    char buffer[5];
    ASSERT_TRUE(server.ReadExact(buffer, deadline).ok());
    // The buffer has no terminating zero, so the length is given.
    EXPECT_EQ(std::string(buffer, 5), "hello");
}

TEST_F(PipeLayerTest, SocketFileAdmitsOnlyTheOwnerWithoutAGroup) {
    auto listener = Listen();
    struct stat st;
    ASSERT_EQ(::stat(listener.Path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // With no group in the policy the file is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(PipeDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // 0022 picks the write bits of the group and of others. Whether they may read the folder is
    // left open here.
    EXPECT_EQ(st.st_mode & 0022, 0u);
}

TEST_F(PipeLayerTest, RefusesAPipeFolderOthersCanWriteOrThatIsALink) {
    ASSERT_TRUE(CreateDirectories(PipeDirectory()).ok());
    // chmod sets the exact mode, whereas a mode given at creation would be cut down by the umask.
    ASSERT_EQ(::chmod(PipeDirectory().c_str(), 0777), 0);
    auto writable = PipeListener::Create(kName, policy);
    ASSERT_FALSE(writable.ok());
    EXPECT_EQ(Code(writable.error()), win32::kAccessDenied);

    // rmdir removes only an empty folder, so this also shows that the refused Create left nothing
    // behind.
    ASSERT_EQ(::rmdir(PipeDirectory().c_str()), 0);
    std::string elsewhere = folders.root() + "/elsewhere";
    // The target belongs to this user and only the owner can write to it. That leaves the link
    // itself as the ground for the refusal.
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), PipeDirectory().c_str()), 0);
    auto linked = PipeListener::Create(kName, policy);
    ASSERT_FALSE(linked.ok());
    EXPECT_EQ(Code(linked.error()), win32::kAccessDenied);
}

TEST_F(PipeLayerTest, PeekTellsWaitingBytesFromAGonePeer) {
    auto listener = Listen();
    auto [client, server] = Pair(listener);
    auto waiting = server.Peek();
    ASSERT_TRUE(waiting.ok());
    EXPECT_EQ(*waiting, 0u);
    ASSERT_TRUE(client.WriteAll("abc", std::nullopt).ok());
    ASSERT_TRUE(server.WaitReadable(std::chrono::steady_clock::now() + 30s));
    EXPECT_EQ(*server.Peek(), 3u);
    char buffer[8];
    EXPECT_EQ(*server.ReadAvailable(buffer), 3u);
    // Zero means that nothing has arrived yet while the peer is still there. A peer that has gone
    // is an error, unlike with read(), where zero marks the end.
    EXPECT_EQ(*server.ReadAvailable(buffer), 0u);
    { auto gone = std::move(client); }
    ASSERT_FALSE(server.Peek().ok());
    EXPECT_EQ(Code(server.Peek().error()), win32::kBrokenPipe);
    EXPECT_EQ(Code(server.ReadAvailable(buffer).error()), win32::kBrokenPipe);
}

TEST_F(PipeLayerTest, WriteToAPeerThatStopsReadingEndsAtTheDeadline) {
    auto listener = Listen();
    auto [client, server] = Pair(listener);
    // A thousand rounds offer up to 62.5 MiB, meant to be far more than the socket buffers take in
    // while nobody reads.
    std::string chunk(64 * 1024, 'x');
    auto start = std::chrono::steady_clock::now();
    Status status;
    size_t total = 0;
    // The loop ends at the first write that fails; a default Status counts as ok and lets it
    // start.
    for (int i = 0; i < 1000 && status.ok(); ++i) {
        size_t written = 0;
        // Each write gets 200 ms of its own, so the one that gets stuck ends the test soon.
        // written starts at 0 each time and is added even when the write fails, as part of the
        // chunk may have gone out.
        status = server.WriteAll(chunk, std::chrono::steady_clock::now() + 200ms, &written);
        total += written;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(Code(status.error()), win32::kTimeout);
    EXPECT_GT(total, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST_F(PipeLayerTest, CancelEndsBlockedReadsAndAccepts) {
    auto listener = Listen();
    auto [client, server] = Pair(listener);
    Status read;
    std::thread reader([&] {
        char buffer[4];
        // No deadline is given, so with the client silent but connected only Cancel can end this
        // read; otherwise the join below would hang.
        read = server.ReadExact(buffer, std::nullopt);
    });
    // Gives the reader time to block, so that Cancel meets a read under way.
    std::this_thread::sleep_for(50ms);
    server.Cancel();
    reader.join();
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(Code(read.error()), win32::kBrokenPipe);
    // The peer sees the end too.
    char buffer[1];
    ASSERT_TRUE(client.WaitReadable(std::chrono::steady_clock::now() + 30s));
    EXPECT_FALSE(client.ReadAvailable(buffer).ok());

    // A name of its own, as the first listener still holds the other one.
    auto other = PipeListener::Create("\\\\.\\pipe\\qvtest2", policy);
    ASSERT_TRUE(other.ok());
    std::optional<Result<PipeConnection>> accepted;
    std::thread acceptor([&] { accepted.emplace(other->AcceptWait(std::nullopt)); });
    std::this_thread::sleep_for(50ms);
    other->Cancel();
    acceptor.join();
    ASSERT_FALSE(accepted->ok());
    // A cancelled accept reports kOperationAborted, while the cancelled read above reports
    // kBrokenPipe, the same as a peer that has gone.
    EXPECT_EQ(Code(accepted->error()), win32::kOperationAborted);
}

TEST_F(PipeLayerTest, SignalIsReadyWhileAnEndHasSomethingUnread) {
    auto signal = PipeSignal::Create();
    ASSERT_TRUE(signal.ok());
    auto listener = Listen();
    ASSERT_TRUE(signal->Watch(listener).ok());
    EXPECT_FALSE(signal->IsReady());

    std::optional<Result<PipeConnection>> client;
    // Connect comes back only after the Accept below, so it needs its own thread.
    std::thread connector([&] { client.emplace(PipeConnection::Connect(kName, 5s)); });
    ASSERT_EQ(WaitForOne(signal->AsWaitItem(), 5s), 0);
    // Accept without a wait is enough, since the signal has just told of a waiting client.
    auto server = listener.Accept();
    connector.join();
    ASSERT_TRUE(server.ok());
    signal->Unwatch(listener);
    EXPECT_FALSE(signal->IsReady());

    ASSERT_TRUE(signal->Watch(*server).ok());
    EXPECT_FALSE(signal->IsReady());
    ASSERT_TRUE((*client)->WriteAll("ab", std::nullopt).ok());
    ASSERT_EQ(WaitForOne(signal->AsWaitItem(), 5s), 0);
    EXPECT_TRUE(signal->IsReady());  // waiting does not consume it
    char buffer[2];
    // Reading the last unread byte is what makes the signal quiet again; no Reset is called for
    // it.
    ASSERT_TRUE(server->ReadExact(buffer, std::nullopt).ok());
    EXPECT_FALSE(signal->IsReady());

    // Set makes the signal ready although the watched end has nothing unread. For the same reason
    // Reset is enough to clear it.
    signal->Set();
    EXPECT_TRUE(signal->IsReady());
    signal->Reset();
    EXPECT_FALSE(signal->IsReady());

    client->value().Cancel();
    ASSERT_EQ(WaitForOne(signal->AsWaitItem(), 5s), 0);  // the end of the stream counts
}

}  // namespace
