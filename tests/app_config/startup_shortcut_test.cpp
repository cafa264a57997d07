// The start-with-the-desktop entry: made once, found, deleted; its text for paths that
// need quoting.

#include "app/config/startup_shortcut.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"

namespace {

class StartupShortcutTest : public testing::Test {
protected:
    qvtest::TempDir home_;
    // Declared after home_ because its initializer uses it; swapping the two would read a
    // directory object that is not constructed yet.
    qvtest::ScopedEnv config_{"XDG_CONFIG_HOME", home_.Sub("config")};
};

TEST_F(StartupShortcutTest, IsMadeOnceFoundAndDeleted) {
    EXPECT_EQ(StartupShortcutPath(), home_.Sub("config/autostart/Quvo.desktop"));
    EXPECT_FALSE(StartupShortcutExists());
    // Nothing has made the autostart folder at this point, so the call has to create the missing
    // folders as well as the entry.
    ASSERT_TRUE(CreateStartupShortcut("/opt/Quvo/Quvonet/qvapp", "Quvonet"));
    EXPECT_TRUE(StartupShortcutExists());
    std::string text = qvtest::ReadFileBytes(StartupShortcutPath());
    // The line breaks on both sides make the search match a complete line, so a longer value or a
    // key that merely ends in the same word would fail.
    EXPECT_NE(text.find("\nExec=\"/opt/Quvo/Quvonet/qvapp\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPath=/opt/Quvo/Quvonet\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Quvonet\n"), std::string::npos) << text;

    // An entry that exists is left as it is.
    qvtest::WriteFileBytes(StartupShortcutPath(), "[Desktop Entry]\nName=edited\n");
    // Success here means that an entry is present, not that one was written.
    ASSERT_TRUE(CreateStartupShortcut("/opt/Quvo/Quvonet/qvapp", "Quvonet"));
    EXPECT_EQ(qvtest::ReadFileBytes(StartupShortcutPath()), "[Desktop Entry]\nName=edited\n");

    ASSERT_TRUE(DeleteStartupShortcut());
    EXPECT_FALSE(StartupShortcutExists());
    // Deleting an entry that is already gone counts as success, so callers need not look first.
    EXPECT_TRUE(DeleteStartupShortcut());
}

TEST_F(StartupShortcutTest, AFolderThatCannotBeMadeFails) {
    // A regular file in the place of the configuration folder makes it impossible to create
    // autostart beneath it, whatever the rights of the user running the test.
    qvtest::WriteFileBytes(home_.Sub("config"), "a file where the folder should be");
    EXPECT_FALSE(CreateStartupShortcut("/opt/Quvo/Quvonet/qvapp", "Quvonet"));
    EXPECT_FALSE(StartupShortcutExists());
}

struct ExecCase {
    const char* path;
    const char* exec;  // nullptr: refused
};

class ShortcutTextTable : public testing::TestWithParam<ExecCase> {};

TEST_P(ShortcutTextTable, QuotesTheProgram) {
    auto text = StartupShortcutText(GetParam().path, "Quvonet");
    if (!GetParam().exec) {
        EXPECT_FALSE(text.has_value());
        return;
    }
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find(std::string("\nExec=") + GetParam().exec + "\n"), std::string::npos) << *text;
}

// The raw strings show the entry as it stands in the file. A percent sign is doubled because a
// single one starts a field code. Two layers of escaping meet in a quoted program: quoting turns $
// into \$, and the file's string escaping doubles that backslash, giving \\$; one backslash thus
// ends up as four. A path with a line break is refused since it would start a second Exec line,
// and so is an empty path.
INSTANTIATE_TEST_SUITE_P(Paths, ShortcutTextTable,
                         testing::Values(ExecCase{"/opt/Quvo/Quvonet/qvapp", R"("/opt/Quvo/Quvonet/qvapp")"},
                                         ExecCase{"/home/a b/qvapp", R"("/home/a b/qvapp")"},
                                         ExecCase{"/x/100%/qvapp", R"("/x/100%%/qvapp")"},
                                         ExecCase{"/x/$HOME/qvapp", R"("/x/\\$HOME/qvapp")"},
                                         ExecCase{"/x/a\"b/qvapp", R"("/x/a\\"b/qvapp")"},
                                         ExecCase{"/x/a\\b/qvapp", R"("/x/a\\\\b/qvapp")"},
                                         ExecCase{"/x/line\nExec=evil", nullptr}, ExecCase{"", nullptr}));

}  // namespace
