// The desktop user a program works for, the work done with that user's rights, and the
// startup entry deleted as that user.
#include "platform/installer/desktop_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/installer/startup_entry.h"
#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// The uid Linux systems customarily give to the nobody account, which has no rights over files
// that root makes.
constexpr uid_t kNobody = 65534;

TEST(DesktopUserTest, WithoutElevationTheUserIsThisProcesssOwn) {
    // Both variables are emptied so that a test run started through sudo or pkexec does not change
    // the outcome; an empty value counts as no elevating user.
    qvtest::ScopedEnv sudo("SUDO_UID", "");
    qvtest::ScopedEnv pkexec("PKEXEC_UID", "");
    auto user = CurrentDesktopUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, ::getuid());
    EXPECT_FALSE(user->elevated);
    auto result = RunAsUser(*user, [] { return 7; });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
}

TEST(DesktopUserTest, AsRootTheElevatingUserIsTakenAndWorkedAs) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting for another user needs root";
    qvtest::ScopedEnv pkexec("PKEXEC_UID", "");
    qvtest::ScopedEnv sudo("SUDO_UID", std::to_string(kNobody));
    auto user = CurrentDesktopUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, kNobody);
    EXPECT_TRUE(user->elevated);
    // Both the real and the effective uid must have changed. The function can hand back only a
    // number, so 0 stands for yes.
    auto uid = RunAsUser(*user, [] { return ::geteuid() == kNobody && ::getuid() == kNobody ? 0 : 1; });
    ASSERT_TRUE(uid);
    EXPECT_EQ(*uid, 0);

    // A file the user may not delete stays, though root could delete it.
    qvtest::TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    // Root makes the file in a folder with mode 0755: others may enter it but not write to it, and
    // deleting a file needs write permission on its folder. Hence EACCES below, returned as the
    // function's result.
    qvtest::WriteFileBytes(dir.Sub("root.desktop"), "x");
    std::string path = dir.Sub("root.desktop");
    auto deleted = RunAsUser(*user, [&] { return ::unlink(path.c_str()) == 0 ? 0 : errno; });
    ASSERT_TRUE(deleted);
    EXPECT_EQ(*deleted, EACCES);
    EXPECT_TRUE(std::filesystem::exists(path));
    // The path comes from the home of the user worked for, not from root's.
    EXPECT_EQ(StartupEntryPath(*user), user->home + "/.config/autostart/Quvo.desktop");
}

TEST(DesktopUserTest, TheRootUserIsNoElevatingUser) {
    // A uid of 0 names no other user to work for, and text that is no number is passed over, so
    // both leave the process's own user.
    qvtest::ScopedEnv pkexec("PKEXEC_UID", "0");
    qvtest::ScopedEnv sudo("SUDO_UID", "not a number");
    auto user = CurrentDesktopUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid, ::getuid());
    EXPECT_FALSE(user->elevated);
}

TEST(StartupEntryTest, DeletesTheEntryOfTheUsersAutostartFolder) {
    qvtest::TempDir dir;
    qvtest::ScopedEnv config("XDG_CONFIG_HOME", dir.Sub("config"));
    qvtest::ScopedEnv sudo("SUDO_UID", "");
    qvtest::ScopedEnv pkexec("PKEXEC_UID", "");
    EXPECT_TRUE(DeleteStartupEntry()) << "no folder, no entry: nothing to do";
    std::filesystem::create_directories(dir.Sub("config/autostart"));
    qvtest::WriteFileBytes(dir.Sub("config/autostart/Quvo.desktop"), "[Desktop Entry]\n");
    qvtest::WriteFileBytes(dir.Sub("config/autostart/other.desktop"), "[Desktop Entry]\n");
    EXPECT_TRUE(DeleteStartupEntry());
    EXPECT_FALSE(std::filesystem::exists(dir.Sub("config/autostart/Quvo.desktop")));
    EXPECT_TRUE(std::filesystem::exists(dir.Sub("config/autostart/other.desktop")));
    // Deleting again succeeds as well: an entry that is already gone is the wanted state, not an
    // error.
    EXPECT_TRUE(DeleteStartupEntry());
}

}  // namespace
