// The process layer's parts the updater adds: the systemd unit of a process, the user
// who ran the program, a program started detached as that user; and ending by name.

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/process/process.h"
#include "tests/support/test_env.h"

namespace {

using namespace qv::platform;

TEST(ServiceUnit, FromTheCgroupText) {
    struct Case {
        const char* text;
        std::optional<std::string> unit;
    };
    // The unit is the path component that ends in .service, even with a group below it. When
    // several hierarchies are listed, systemd's own line wins: qvservice.service is taken although
    // x.service comes first. A leading dash or a space makes the name invalid, and no unit is
    // reported.
    const Case cases[] = {
        {"0::/system.slice/qvservice.service\n", "qvservice.service"},
        {"12:pids:/system.slice/x.service\n1:name=systemd:/system.slice/qvservice.service\n",
         "qvservice.service"},
        {"0::/system.slice/qvservice.service/worker\n", "qvservice.service"},
        {"0::/user.slice/user-1000.slice/session-2.scope\n", std::nullopt},
        {"0::/system.slice/cron.timer\n", std::nullopt},
        {"0::/system.slice/-rf.service\n", std::nullopt},
        {"0::/system.slice/a b.service\n", std::nullopt},
        {"0::/\n", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ServiceUnitFromCgroup(c.text), c.unit) << c.text;
}

// Both calls must turn down a name with a leading dash and one without the .service suffix.
TEST(ServiceUnit, RefusesANameThatIsNoUnit) {
    EXPECT_FALSE(StopServiceUnit("--force", std::chrono::seconds(1)).ok());
    EXPECT_FALSE(StopServiceUnit("qvservice", std::chrono::seconds(1)).ok());
    EXPECT_FALSE(ServiceUnitMainPid("--force", std::chrono::seconds(1)));
    EXPECT_FALSE(ServiceUnitMainPid("qvservice", std::chrono::seconds(1)));
}

TEST(InvokingUser, SudoAndPkexecNameTheUser) {
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    {
        qvtest::ScopedEnv sudo("SUDO_UID", std::to_string(nobody->pw_uid));
        auto user = InvokingUser();
        ASSERT_TRUE(user);
        EXPECT_EQ(user->uid, nobody->pw_uid);
        EXPECT_EQ(user->userName, "nobody");
        // SUDO_UID is still set here, so this shows which of the two wins when both are present.
        // Both are put back at the end of the block, before the malformed value is tried.
        qvtest::ScopedEnv pkexec("PKEXEC_UID", std::to_string(::getuid()));
        EXPECT_EQ(InvokingUser()->uid, ::getuid()) << "pkexec's user first";
    }
    // The whole value has to be a number. Reading just its leading digits would give uid 12;
    // instead the process's own user is the answer.
    qvtest::ScopedEnv bad("SUDO_UID", "12x");
    EXPECT_EQ(InvokingUser()->uid, ::getuid());
}

// The uid and argv of a running process, from /proc.
std::pair<uint32_t, std::string> Owner(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // Stays at a value that matches no expected uid when the process is already gone.
    uint32_t uid = ~0u;
    // The line holds four ids, as in "Uid: 65534 65534 65534 65534"; stoul skips the blank and
    // stops after the first, the real uid.
    while (std::getline(status, line))
        if (line.starts_with("Uid:")) uid = static_cast<uint32_t>(std::stoul(line.substr(4)));
    return {uid, qvtest::ReadFileBytes("/proc/" + std::to_string(pid) + "/cmdline")};
}

TEST(StartDetached, RunsTheProgramAsTheUser) {
    passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
    RunAs user{nobody->pw_uid, nobody->pw_gid, "nobody", "/nonexistent"};
    auto pid = StartDetached({"/bin/sleep", "30"}, user);
    ASSERT_TRUE(pid.ok());
    // Read straight after the call, so the program must already be running under its own arguments
    // and user when StartDetached returns.
    auto [uid, cmdline] = Owner(*pid);
    EXPECT_EQ(uid, nobody->pw_uid);
    // The literal is split because "\030" would be read as one octal escape. The length is given
    // because of the zero bytes: 10 + 1 + 2 + 1 = 14.
    EXPECT_EQ(cmdline, std::string("/bin/sleep\0"
                                   "30\0",
                                   14));
    // Without this the sleep would outlive the test by up to 30 seconds.
    EXPECT_TRUE(EndProcess(*pid, std::chrono::seconds(5)).ok());
}

// The failure to run the file has to come back as the call's own error, and not as the pid of a
// process that has already died.
TEST(StartDetached, AProgramThatCannotRunIsAnError) {
    auto user = InvokingUser();
    ASSERT_TRUE(user);
    auto pid = StartDetached({"/nonexistent/qvapp"}, *user);
    ASSERT_FALSE(pid.ok());
    EXPECT_EQ(pid.error().win32, win32::kFileNotFound);
}

}  // namespace
