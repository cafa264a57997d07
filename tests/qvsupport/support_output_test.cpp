// The report's output primitives: texts and headers in order with the commands' output, the
// echo line of the command actually run, and the time limit that stops a hanging command.
#include "support/support_output.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "common/resource_module.h"
#include "platform/process/pidfd.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;

namespace {

// An output into a file of its own, read back as the report would be.
class SupportOutputTest : public testing::Test {
protected:
    // Members are initialized in declaration order: the folder must exist before the file is
    // opened in it, and the file before the output takes it.
    SupportOutputTest() : file_(std::fopen(dir_.Sub("report").c_str(), "w+")), output_(file_) {}
    // The file is closed while its folder still exists. The resource module is global, so it is
    // taken back to keep a table set by one test out of the next.
    ~SupportOutputTest() override {
        std::fclose(file_);
        SetResourceModule(nullptr);
    }

    // Reads through the path and not through file_, so it sees just what has left the stream's
    // buffer.
    std::string Report() const { return qvtest::ReadFileBytes(dir_.Sub("report")); }

    qvtest::TempDir dir_;
    std::FILE* file_;
    CSupportOutput output_;
};

// The first braces list the places to look for the program, in order. The second value is the time
// limit.
constexpr SupportProgram kShell{{"/bin/sh"}, std::chrono::seconds(60)};

TEST_F(SupportOutputTest, TextsAreFilledAndArgumentsWrittenAsTheyAre) {
    output_.PrintText("[%d]", 42);
    // The argument holds conversions of its own, which must come out as plain text and not be
    // filled a second time.
    output_.PrintText("%s\n", "/opt/Quvo%s%n/qvapp");
    output_.PrintText("ZR Server Port No.\n");
    output_.PrintText("%u\n", 443u);
    EXPECT_EQ(Report(), "[42]/opt/Quvo%s%n/qvapp\nZR Server Port No.\n443\n");
}

TEST_F(SupportOutputTest, HeadersComeFromTheLanguageLibraryOrAreEmpty) {
    // No table is set yet, so this header is four newlines. Together with the two that open the
    // next header they make the six at the start of the expected text.
    output_.PrintHeader(6003);
    auto table = std::make_shared<CResourceModule>();
    table->SetString(6003, "[System version]");
    SetResourceModule(table);
    output_.PrintHeader(6003);
    EXPECT_EQ(Report(), "\n\n\n\n\n\n[System version]\n\n");
}

TEST_F(SupportOutputTest, ACommandsOutputAndErrorsLandBetweenTheToolsLines) {
    output_.PrintText("before\n");
    // The shell writes to the file by itself, past the stream's buffer, so "before" appears first
    // only if it was flushed before the command started.
    output_.RunCommand(kShell, {"-c", "echo out; echo err >&2"});
    output_.PrintText("after\n");
    EXPECT_EQ(Report(), "before\nZR32SUPPORT>/bin/sh -c echo out; echo err >&2\nout\nerr\nafter\n");
}

TEST_F(SupportOutputTest, TheFirstPlaceThatHoldsTheProgramRunsAndAMissingOneSaysSo) {
    // The first place doesn't exist, so the echo line must name the second. The program prints
    // nothing, which leaves the echo line alone.
    constexpr SupportProgram kSecond{{"/nonexistent/true", "/bin/true"}, std::chrono::seconds(60)};
    output_.RunCommand(kSecond, {});
    constexpr SupportProgram kNone{{"/nonexistent/qv-none", "/nonexistent/qv-other"},
                                   std::chrono::seconds(60)};
    // With no place left to run, the echo line names the first one and the error text follows it.
    output_.RunCommand(kNone, {"x"});
    EXPECT_EQ(Report(),
              "ZR32SUPPORT>/bin/true\nZR32SUPPORT>/nonexistent/qv-none x\n No such file or directory\n");
}

TEST_F(SupportOutputTest, AHangingCommandIsCutOffWithWhatItStartedAndTheReportGoesOn) {
    constexpr SupportProgram kHanging{{"/bin/sh"}, std::chrono::seconds(1)};
    auto start = std::chrono::steady_clock::now();
    // The shell starts a child in the background, prints its id and waits. Stopping the shell
    // alone would leave that child running for 600 seconds.
    output_.RunCommand(kHanging, {"-c", "sleep 600 & echo $!; wait"});
    output_.PrintText("next\n");
    // A wide margin over the limit of one second, yet far below the 600 the command would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);

    std::string report = Report();
    const std::string echo = "ZR32SUPPORT>/bin/sh -c sleep 600 & echo $!; wait\n";
    ASSERT_EQ(report.rfind(echo, 0), 0u) << report;
    size_t pidEnd = report.find('\n', echo.size());
    ASSERT_NE(pidEnd, std::string::npos);
    // The id is the line right after the echo line, from echo.size() up to the next newline.
    pid_t grandchild = std::stoi(report.substr(echo.size(), pidEnd - echo.size()));
    EXPECT_EQ(report.substr(pidEnd + 1),
              "\nZR32SUPPORT>stopped after 1 seconds: /bin/sh -c sleep 600 & echo $!; wait\nnext\n");
    // The command's own child went with it.
    int fd = qv::platform::detail::PidfdOpen(grandchild);
    // No descriptor means there is no process left to wait for. Otherwise the descriptor becomes
    // readable once the process ends, and poll allows ten seconds for that.
    if (fd >= 0) {
        pollfd ended{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the command's child survived";
        ::close(fd);
    }
}

}  // namespace
