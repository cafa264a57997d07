// The installer's command runner: output read while the command runs, the one-second
// limit with what the command started killed, and commands that cannot start.
#include "installer/run_command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Runs real commands through RunCommand and checks its two answers, 0 for a command that ended by
// itself and 1 for one that could not start or ran past the limit, together with the text added to
// the caller's string. StateOf serves the timeout test: it reads the third field of the process's
// stat file, which is its state, and gives an empty string once the process is gone.
std::string StateOf(const std::string& pid) {
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string field;
    for (int i = 0; i < 3 && (stat >> field); ++i) {
    }
    return stat ? field : "";
}

TEST(RunCommandTest, AppendsWhatTheCommandWrites) {
    std::string output = "before:";
    // The quotes group words, so echo gets the two arguments "a  b" and "c", and the double space
    // survives.
    EXPECT_EQ(RunCommand("echo \"a  b\" c", output), 0);
    EXPECT_EQ(output, "before:a  b c\n");
    std::string both;
    EXPECT_EQ(RunCommand("sh -c \"echo out; echo err >&2\"", both), 0);
    EXPECT_EQ(both, "out\nerr\n");
}

TEST(RunCommandTest, AnExitCodeOtherThanZeroStillCountsAsEnded) {
    std::string output;
    EXPECT_EQ(RunCommand("sh -c \"exit 3\"", output), 0);
}

TEST(RunCommandTest, AnOutputLargerThanThePipeArrivesWholeAndInOrder) {
    std::string output;
    EXPECT_EQ(RunCommand("seq 1 40000", output), 0);
    // Guards the test's own premise: the numbers take 228894 bytes, well above the usual 64 KiB of
    // a Linux pipe, so the runner has to read while the command is still writing.
    ASSERT_GT(output.size(), 64u * 1024);
    std::string expected;
    for (int i = 1; i <= 40000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(output, expected);
}

TEST(RunCommandTest, ACommandPastTheLimitTimesOutAndLeavesNothingRunning) {
    std::string output;
    EXPECT_EQ(RunCommand("sleep 2", output), 1);
    EXPECT_EQ(output, "\n....Timeout");

    // What the command started goes with it.
    std::string started;
    EXPECT_EQ(RunCommand("sh -c \"sleep 30 & echo $!; sleep 30\"", started), 1);
    ASSERT_TRUE(started.ends_with("\n....Timeout"));
    std::string child = started.substr(0, started.find('\n'));
    ASSERT_FALSE(child.empty());
    // The kill reaches it at once; the wait only covers its delivery on a busy machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string state = StateOf(child);
    // Z marks a process that has ended but has not been collected by its parent yet, so it counts
    // as gone.
    while (!state.empty() && state != "Z" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = StateOf(child);
    }
    EXPECT_TRUE(state.empty() || state == "Z") << "the command's child " << child << " still runs";
}

TEST(RunCommandTest, NothingToRunOrAProgramThatCannotStartIsAFailure) {
    std::string output = "kept";
    EXPECT_EQ(RunCommand("", output), 1);
    EXPECT_EQ(RunCommand("   ", output), 1);
    EXPECT_EQ(RunCommand("qv-no-such-program --flag", output), 1);
    EXPECT_EQ(RunCommand("/nonexistent/program", output), 1);
    EXPECT_EQ(output, "kept");
}

TEST(RunCommandTest, OurOwnStandardOutputStaysWhereItWas) {
    struct stat before {
    }, after{};
    ASSERT_EQ(::fstat(1, &before), 0);
    std::string output;
    RunCommand("echo x", output);
    ASSERT_EQ(::fstat(1, &after), 0);
    // Device and inode together identify a file, so equal pairs show that descriptor 1 was not
    // left redirected.
    EXPECT_EQ(before.st_dev, after.st_dev);
    EXPECT_EQ(before.st_ino, after.st_ino);
}

}  // namespace
