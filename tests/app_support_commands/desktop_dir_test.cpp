/*
 * Checks the order in which DesktopDir() settles on a folder: the one named in user-dirs.dirs,
 * then Desktop under the home, then the home itself. Each test shapes a temporary home through
 * Settings() and Folder() and asks again after each change, so an answer kept from an earlier call
 * would fail.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/base/paths.h"
#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

class Desktop : public testing::Test {
protected:
    void Settings(const std::string& text) {
        qvtest::WriteFileBytes(home_.Sub(".config/user-dirs.dirs"), text);
    }
    void Folder(const std::string& name) { ::mkdir(home_.Sub(name).c_str(), 0755); }

    qvtest::TempDir home_;
    qvtest::ScopedEnv homeEnv_{"HOME", home_.path()};
    qvtest::ScopedEnv configEnv_{"XDG_CONFIG_HOME", ""};
    // Initialized after home_, and needed before Settings() can write its file into this folder.
    int made_ = ::mkdir(home_.Sub(".config").c_str(), 0755);
};

TEST_F(Desktop, TheUsersFolderSettingsNameIt) {
    Folder("Bureau");
    Settings(
        "# written by "
        "xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/T\"\nXDG_DESKTOP_DIR=\"$HOME/Bureau\"\n");
    EXPECT_EQ(DesktopDir(), home_.Sub("Bureau"));

    Folder("elsewhere");
    Settings("XDG_DESKTOP_DIR=\"" + home_.Sub("elsewhere") + "\"\n");
    EXPECT_EQ(DesktopDir(), home_.Sub("elsewhere"));
}

TEST_F(Desktop, WithoutSettingsItIsTheDesktopFolderOfTheHome) {
    Folder("Desktop");
    EXPECT_EQ(DesktopDir(), home_.Sub("Desktop"));
    // A relative path is ignored as if the setting were absent.
    Settings("XDG_DESKTOP_DIR=relative/path\n");
    EXPECT_EQ(DesktopDir(), home_.Sub("Desktop"));
}

TEST_F(Desktop, AFolderThatDoesNotExistGivesTheHome) {
    EXPECT_EQ(DesktopDir(), home_.path());
    // The named folder is missing and so is Desktop, which leaves the home.
    Settings("XDG_DESKTOP_DIR=\"$HOME/Gone\"\n");
    EXPECT_EQ(DesktopDir(), home_.path());
}

}  // namespace
