// qvsupport on a temporary installation of the built programs: its start steps and exit
// codes, the report's sections in order with their echo lines, the version lines, and the
// process list.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "common/zr32_reg.h"
#include "platform/process/process.h"
#include "support/support_language.h"
#include "tests/qvsupport/support_install.h"

using supporttest::InOrder;
using supporttest::RunProgram;
using supporttest::SupportInstall;

namespace {

// The tests compare stdout with this byte for byte, so a change to the program's progress line has
// to be made here too. It is a constant of the program: it stays the same when no language library
// is installed.
const std::string kProgress =
    "正在输出技术支持信息，此过程可能持续几分钟，请稍候，完成后该窗口会自动关闭。\n";
// Expected in full on stderr, tabs and last newline included. Unlike the progress line, this text
// depends on the installed language library.
const std::string kUsage =
    "Usage: qvsupport [<pathname> [<folder>]]\n\t<pathname> : output file\n\t<folder> : installation "
    "folder\n";

// The blank lines are part of the match, so a title mentioned inside another line doesn't count as
// a header. Header("") gives four newlines, which is what a header without its text looks like.
std::string Header(const std::string& text) { return "\n\n" + text + "\n\n"; }

// regex_search accepts a match at any position, so a pattern that must start or end somewhere has
// to bring its own newlines or anchors.
bool Matches(const std::string& text, const std::string& pattern) {
    return std::regex_search(text, std::regex(pattern));
}

class QvsupportTest : public testing::Test {
protected:
    // The report written to a file of the installation.
    std::string Report(const SupportInstall& install, int* exitCode = nullptr) {
        // No folder argument is passed, so the program has to find the installation from its own
        // location.
        auto run = RunProgram({install.Program(), install.Sub("report.txt")});
        if (exitCode) *exitCode = run.exitCode;
        // EXPECT rather than ASSERT: a helper that returns a value can't use ASSERT, and the
        // report is still handed back for the caller's own checks.
        EXPECT_EQ(run.out, kProgress) << "only the progress line goes to the console";
        return qvtest::ReadFileBytes(install.Sub("report.txt"));
    }
};

TEST_F(QvsupportTest, TheReportHasItsSectionsInOrderWithTheCommandsActuallyRun) {
    SupportInstall install;
    int exitCode = -1;
    std::string report = Report(install, &exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(InOrder(
        report, {Header("[System version]"), Header("[Quvonet file versions]"), Header("[Library versions]"),
                 Header("[ip addr show]"), Header("[ip route]"), Header("[Process list]")}))
        << report;
    EXPECT_TRUE(InOrder(report, {Header("[System version]"), "ZR32SUPPORT>", "/uname -a\n", "ZR32SUPPORT>",
                                 "/cat /etc/os-release\n", Header("[Quvonet file versions]")}))
        << report;
    // \S* takes the directory in which ip was found, which differs between systems. The newline
    // right after the arguments makes sure nothing more was passed.
    EXPECT_TRUE(Matches(report, R"(\n\n\[ip addr show\]\n\nZR32SUPPORT>/\S*ip addr show\n)")) << report;
    EXPECT_TRUE(Matches(report, R"(\n\n\[ip route\]\n\nZR32SUPPORT>/\S*ip route\n)")) << report;
    EXPECT_TRUE(Matches(report, R"(\nZR32SUPPORT>/\S*ip -6 route show table all\n)")) << report;
    // Without connection.dat there is no connection to test.
    EXPECT_EQ(report.find("[tracepath"), std::string::npos);
}

TEST_F(QvsupportTest, ComponentsShowTheirVersionRecordsAndMissingFilesNoLine) {
    SupportInstall install;
    // The file exists but is no program, which separates "no version record" from "no file". The
    // names checked at the end of this test were never installed.
    install.Write("qvsc.so", "no program\n");
    std::string report = Report(install);
    const std::string& f = install.folder();
    // Written unchanged although the folder's name holds "%s%n%d".
    EXPECT_TRUE(InOrder(report, {Header("[Quvonet file versions]"), f + "/qvservice[1,0,0,0]\n",
                                 f + "/qvsupport[1,0,0,0]\n"}))
        << report;
    // The language libraries, in the folder's order, follow qvsupport: data files without
    // a version record.
    for (const char* language : {"1033", "1041"}) {
        // Each language gets its own InOrder call because the order of the two folders in a
        // directory listing isn't fixed. Each line must merely lie between qvsupport and qvsc.so.
        EXPECT_TRUE(InOrder(report, {f + "/qvsupport[",
                                     f + "/" + language + "/qvres.dll The file carries no version record.\n",
                                     f + "/qvsc.so"}))
            << report;
    }
    EXPECT_TRUE(
        InOrder(report, {f + "/qvsc.so The file carries no version record.\n", f + "/qvdrvhost[1,0,0,0]\n",
                         f + "/Nicflip[1,0,0,0]\n", Header("[Library versions]")}))
        << report;
    EXPECT_EQ(report.find(f + "/qvapp"), std::string::npos) << "a missing file gives no line";
    EXPECT_EQ(report.find(f + "/Runwell"), std::string::npos) << "a missing file gives no line";
}

TEST_F(QvsupportTest, SystemLibrariesShowTheVersionsTheirOwnCallsReport) {
    SupportInstall install;
    std::string report = Report(install);
    // The raw strings join into one pattern whose lines follow each other directly, so an extra,
    // missing or reordered library line fails. Version numbers stay open because they depend on
    // the system.
    EXPECT_TRUE(Matches(
        report, R"(\n\n\[Library versions\]\n\nlibc\.so\.6\(\d+\.\d+\)\nlibssl\.so\.\d+\(OpenSSL [^)]+\)\n)"
                R"(libcrypto\.so\.\d+\(OpenSSL [^)]+\)\nlibcurl\.so\.\d+\(\d+\.\d+\.\d+\)\n)"
                R"(libxerces-c-[\d.]+\.so\(\d+\.\d+\.\d+\)\nlibz\.so\.\d+\([\d.]+\)\n)"))
        << report;
}

TEST_F(QvsupportTest, TheProcessListShowsAStandInChildWithItsPath) {
    SupportInstall install;
    // A copy of sleep under a name of its own gives the process list a path that no other process
    // on the machine has.
    install.Install("/bin/sleep", "standin");
    // The 300 seconds only have to outlast the report, since the child must still be running when
    // the list is written.
    auto child = qv::platform::Process::Start({install.Sub("standin"), "300"});
    ASSERT_TRUE(child.ok());
    std::string report = Report(install);
    // The leading newline ties the id to the start of a line, so id 23 can't match inside "[123]".
    const std::string line = "\n[" + std::to_string(child->Id()) + "]" + install.Sub("standin") + "\n";
    EXPECT_TRUE(InOrder(report, {Header("[Process list]"), line})) << report;
    // Cutting the report at the header lets ^ and $ enclose the whole remainder, so the process
    // list must be the last section and hold nothing but "[id]..." lines.
    EXPECT_TRUE(Matches(report.substr(report.find(Header("[Process list]"))),
                        R"(^\n\n\[Process list\]\n\n(\[\d+\][^\n]*\n)+$)"))
        << "one line per process";
}

TEST_F(QvsupportTest, TheConfiguredLanguageGivesTheHeadersTheirTexts) {
    SupportInstall install;
    // The installation has to exist before the store is opened, because it redirects the registry
    // to its temporary folder. The value must be written before Report starts the program that
    // reads it.
    CZr32Reg reg;
    CZr32Reg::Key key;
    ASSERT_TRUE(reg.OpenKey(key, SUPPORT_REG_KEY));
    ASSERT_TRUE(reg.WriteDword(key, SUPPORT_REG_LANGUAGE, 1041));
    std::string report = Report(install);
    EXPECT_TRUE(InOrder(report, {Header("【Linuxのバージョン】"), Header("【Vastrelファイルのバージョン】"),
                                 Header("【使用ライブラリのバージョン】"), Header("【ip addr show】"),
                                 Header("【ip route】"), Header("【プロセス一覧】")}))
        << report;
}

TEST_F(QvsupportTest, WithoutALanguageLibraryHeadersAndUsageAreEmpty) {
    SupportInstall install({.languages = false});
    std::string report = Report(install);
    // rfind with position 0 tests for a prefix without searching further. The report must begin
    // with the four newlines of an empty header, followed at once by the first echo line.
    EXPECT_EQ(report.rfind(Header("") + "ZR32SUPPORT>", 0), 0u) << report;
    EXPECT_TRUE(InOrder(report, {"/os-release\n", Header(""), install.folder() + "/qvservice"})) << report;

    auto run = RunProgram({install.Program(), install.Sub("missing/report.txt")});
    EXPECT_EQ(run.exitCode, 1);
    // The usage text comes from the language library as well, so stderr stays empty while the exit
    // code still reports the failure.
    EXPECT_EQ(run.err, "");
}

TEST_F(QvsupportTest, AnOutputFileThatCannotBeOpenedGivesTheUsageAndExitCodeOne) {
    SupportInstall install;
    auto run = RunProgram({install.Program(), install.Sub("missing/report.txt")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, kUsage);
    EXPECT_EQ(run.out, kProgress) << "no report";
    // The program must not create the missing folder on its way to failing.
    EXPECT_FALSE(std::filesystem::exists(install.Sub("missing")));
}

TEST_F(QvsupportTest, FromPathWithoutArgumentsTheReportGoesToTheConsoleForItsOwnFolder) {
    SupportInstall install;
    // PATH holds just the installation folder and the program is started by bare name, so its
    // first argument carries no directory from which it could derive its folder.
    auto run = RunProgram({"/usr/bin/env", "PATH=" + install.folder(), "qvsupport"});
    EXPECT_EQ(run.exitCode, 0);
    // Without an output file the report follows the progress line on the same stream, with nothing
    // between them.
    EXPECT_EQ(run.out.rfind(kProgress + Header("[System version]") + "ZR32SUPPORT>", 0), 0u) << run.out;
    EXPECT_TRUE(
        InOrder(run.out, {Header("[Quvonet file versions]"), install.folder() + "/qvsupport[1,0,0,0]\n"}));
    EXPECT_EQ(run.err, "");
}

TEST_F(QvsupportTest, AFolderArgumentNamesTheInstallationToReportOn) {
    SupportInstall install;
    SupportInstall other;
    // Only the second installation gets a qvsc.so, so a line for it proves which folder was
    // examined. The program itself runs from the first.
    other.Write("qvsc.so", "x");
    auto run = RunProgram({install.Program(), install.Sub("report.txt"), other.folder()});
    EXPECT_EQ(run.exitCode, 0);
    std::string report = qvtest::ReadFileBytes(install.Sub("report.txt"));
    EXPECT_NE(report.find(other.folder() + "/qvsc.so "), std::string::npos) << report;
    EXPECT_EQ(report.find(install.folder() + "/qvsupport["), std::string::npos) << report;
}

}  // namespace
