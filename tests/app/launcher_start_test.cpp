// How the tray program has Runwell run: through the elevation program, the Runwell of its
// own folder, the text as one argument; waited for, or left to run and reaped later.
#include "app/launcher_start.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>

#include "tests/support/test_env.h"

namespace {

using namespace std::chrono_literals;

class RunwellStartTest : public ::testing::Test {
protected:
    // A Runwell that notes its arguments, waits a little and notes its end; and an
    // elevation program that notes that it ran and runs what it was given.
    void SetUp() override {
        Script(dir_.Sub("Runwell"), "printf 'start %s|%s\\n' \"$#\" \"$*\" >> " + dir_.Sub("notes") +
                                        "\nsleep 0.4\necho end >> " + dir_.Sub("notes") + "\n");
        Script(dir_.Sub("elevate"), "echo elevated >> " + dir_.Sub("notes") + "\nexec \"$@\"\n");
    }
    void Script(const std::string& path, const std::string& body) {
        qvtest::WriteFileBytes(path, "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    std::vector<std::string> Notes() { return qvtest::SplitLines(qvtest::ReadFileBytes(dir_.Sub("notes"))); }

    qvtest::TempDir dir_;
};

TEST_F(RunwellStartTest, TheServiceStartDoesNotWaitAndTheLauncherIsReapedLater) {
    auto started = std::chrono::steady_clock::now();
    {
        CRunwellStart launcher({.programFolder = dir_.path(), .elevation = {dir_.Sub("elevate")}});
        EXPECT_TRUE(launcher.Start("Service", false));
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    }
    // The starter waits for a launcher still at work rather than ending it.
    EXPECT_EQ(Notes(), (std::vector<std::string>{"elevated", "start 1|Service", "end"}));
}

TEST_F(RunwellStartTest, AnUpdateStartWaitsForTheLauncherToEnd) {
    CRunwellStart launcher({.programFolder = dir_.path(), .elevation = {}});
    EXPECT_TRUE(launcher.Start("12 and more", true));
    EXPECT_EQ(Notes(), (std::vector<std::string>{"start 1|12 and more", "end"}));
}

TEST_F(RunwellStartTest, NoLauncherInTheFolderIsAFailedStart) {
    qvtest::TempDir empty;
    CRunwellStart launcher({.programFolder = empty.path(), .elevation = {}});
    EXPECT_FALSE(launcher.Start("Service", false));
    EXPECT_FALSE(launcher.Start("5", true));
}

}  // namespace
