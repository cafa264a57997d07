/*
 * Checks a window name claim from both sides: one program holds the name while others look it up,
 * list its owners, ask it to close or try to claim it too. StartHolder forks the holder, which
 * reports through the fixture's pipe once its claim is settled; a test must read that report
 * before it asks anything, or it would race the claim. A close request makes the holder's event
 * loop quit, so WaitExit sees exit code 0. Tests that run a holder under another user id need root
 * and are skipped without it.
 */
#include "platform/ui/window_name.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// The process id keeps parallel runs apart, the counter keeps calls within one run apart. The
// first call in process 4711 with "close" gives QVApplication-close-4711-1.
std::string UniqueText(const char* what) {
    static int counter = 0;
    return std::string("QVApplication-") + what + "-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter);
}

// A second program: claims the text, says so on `ready`, and runs its loop until a
// close request comes (exit 0) or the claim fails (exit 1 + the error).
pid_t StartHolder(const std::string& text, int ready, uid_t runAs = ::geteuid()) {
    pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The group goes first: once setuid has given up root, setgid would no longer be allowed. Exit
    // code 3 comes before any write, so the parent reads end of file instead of 'n'. Leaving
    // through _exit skips the exit handlers and stdio buffers copied from the test process.
    if (runAs != ::geteuid() && (::setgid(runAs) != 0 || ::setuid(runAs) != 0)) ::_exit(3);
    EventLoop loop;
    auto claim = WindowNameClaim::Claim(loop, text, [&] { loop.Quit(0); });
    char status = claim ? 'y' : 'n';
    (void)!::write(ready, &status, 1);
    if (!claim) ::_exit(1);
    ::_exit(loop.Run());
}

int WaitExit(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // Death by signal 9 gives 137, so a crash cannot pass for the 0 of a requested close.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The child reports on ready_; the parent keeps only the read end, so a child that dies
// early shows as end of file instead of a wait for ever.
class WindowNameTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::pipe(ready_), 0); }
    void TearDown() override {
        ::close(ready_[0]);
        if (ready_[1] >= 0) ::close(ready_[1]);
    }
    char AwaitHolder() {
        ::close(ready_[1]);
        // Marked as closed so that TearDown does not close the same number twice; tests without a
        // holder leave both ends to TearDown.
        ready_[1] = -1;
        char c = 0;
        return ::read(ready_[0], &c, 1) == 1 ? c : 0;
    }
    int ready_[2];
};

TEST_F(WindowNameTest, SecondProcessFindsTheFirstAndAsksItToClose) {
    std::string text = UniqueText("close");
    EXPECT_FALSE(WindowNameExists(text));
    pid_t holder = StartHolder(text, ready_[1]);
    ASSERT_EQ(AwaitHolder(), 'y');

    EXPECT_TRUE(WindowNameExists(text));
    EventLoop loop;
    auto second = WindowNameClaim::Claim(loop, text, {});
    EXPECT_EQ(second.error().win32, win32::kAlreadyExists);
    auto owners = WindowNameOwners(text);
    EXPECT_EQ(owners, std::vector<uint32_t>{::geteuid()});

    EXPECT_TRUE(RequestWindowClose(text));
    EXPECT_EQ(WaitExit(holder), 0);
    EXPECT_FALSE(WindowNameExists(text));
    EXPECT_EQ(RequestWindowClose(text).error().win32, win32::kFileNotFound);
    EXPECT_TRUE(WindowNameOwners(text).empty());
}

TEST_F(WindowNameTest, NameIsFreeAgainOnceTheHolderEnds) {
    std::string text = UniqueText("again");
    EventLoop loop;
    {
        auto first = WindowNameClaim::Claim(loop, text, {});
        ASSERT_TRUE(first.ok());
        EXPECT_EQ(WindowNameClaim::Claim(loop, text, {}).error().win32, win32::kAlreadyExists);
    }
    EXPECT_TRUE(WindowNameClaim::Claim(loop, text, {}).ok());
}

TEST_F(WindowNameTest, LookupAloneDoesNotAskForAClose) {
    std::string text = UniqueText("lookup");
    EventLoop loop;
    int closes = 0;
    auto claim = WindowNameClaim::Claim(loop, text, [&] { ++closes; });
    ASSERT_TRUE(claim.ok());
    // The requests come from a second thread because loop.Run() keeps this one busy serving the
    // claim. A lookup and a close request together must give a single callback, and closes is read
    // only after the join.
    std::thread other([&] {
        EXPECT_TRUE(WindowNameExists(text));
        EXPECT_TRUE(RequestWindowClose(text));
        loop.Quit();
    });
    loop.Run();
    other.join();
    EXPECT_EQ(closes, 1);
}

TEST(WindowNameText, TextsThatCannotNameASocket) {
    EventLoop loop;
    EXPECT_EQ(WindowNameClaim::Claim(loop, "", {}).error().win32, win32::kInvalidName);
    // The explicit length 3 keeps the NUL inside the string. The 200 characters of the next case
    // exceed the 108 bytes that sun_path has on Linux.
    EXPECT_EQ(WindowNameClaim::Claim(loop, std::string("a\0b", 3), {}).error().win32, win32::kInvalidName);
    EXPECT_EQ(WindowNameClaim::Claim(loop, std::string(200, 'x'), {}).error().win32,
              win32::kFilenameExcedRange);
}

constexpr uid_t kNobody = 65534;

TEST_F(WindowNameTest, AnotherUsersHolderIsNeitherTakenForOursNorAskedToClose) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a holder as another user";
    // Another user binds the name that belongs to root's program.
    std::string text = UniqueText("squat");
    // The holder blocks on this pipe. It drops its own write end first, so that the parent's close
    // reaches it as end of file.
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
        ::close(done[1]);
        // Bind root's name by hand: the claim API only binds the caller's own.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string name = "quvonet-window/0/" + text;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        // The zero byte at sun_path[0] puts the name in Linux's abstract namespace, where the
        // length and not a terminator ends it. The prefix has 17 characters, so a text of 30 makes
        // the length the offset of sun_path + 1 + 17 + 30.
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        char ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 4) == 0
                      ? 'y'
                      : 'n';
        (void)!::write(ready_[1], &ok, 1);
        char c;
        (void)!::read(done[0], &c, 1);  // until the parent is done
        ::_exit(0);
    }
    ASSERT_EQ(AwaitHolder(), 'y');
    EXPECT_FALSE(WindowNameExists(text, 0));
    // The error tells a foreign holder apart from a free name, which gives kFileNotFound.
    EXPECT_EQ(RequestWindowClose(text, 0u).error().win32, win32::kAccessDenied);
    EventLoop loop;
    EXPECT_EQ(WindowNameClaim::Claim(loop, text, {}).error().win32, win32::kAccessDenied);
    ::close(done[0]);
    ::close(done[1]);  // the holder ends
    EXPECT_EQ(WaitExit(pid), 0);
}

TEST_F(WindowNameTest, RootMayCloseAUsersWindowButAnotherUserMayNot) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a holder as another user";
    std::string text = UniqueText("root");
    pid_t holder = StartHolder(text, ready_[1], kNobody);
    ASSERT_EQ(AwaitHolder(), 'y');
    ASSERT_EQ(WindowNameOwners(text), std::vector<uint32_t>{kNobody});

    // A third user asks: the holder hangs up without accepting.
    pid_t stranger = ::fork();
    // The stranger asks before root does, since a granted request would end the holder.
    if (stranger == 0) {
        if (::setgid(kNobody - 1) != 0 || ::setuid(kNobody - 1) != 0) ::_exit(3);
        ::_exit(RequestWindowClose(text, kNobody).error().win32 == win32::kAccessDenied ? 0 : 1);
    }
    EXPECT_EQ(WaitExit(stranger), 0);
    EXPECT_TRUE(WindowNameExists(text, kNobody));

    EXPECT_TRUE(RequestWindowClose(text, kNobody));
    EXPECT_EQ(WaitExit(holder), 0);
}

}  // namespace
}  // namespace qv::platform
