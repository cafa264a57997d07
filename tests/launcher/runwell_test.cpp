// Runwell: what its arguments ask for, the desktop session it hands the updater, and the
// real program run in process and mount namespaces of its own against stand-in targets
// in its folder (so that it can end nothing but them).
#include "tools/launcher/runwell.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/base/file.h"
#include "platform/process/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"
#include "tools/launcher/session_environment.h"

namespace fs = std::filesystem;
using qv::platform::ChildOutput;
using qv::platform::Process;
using qv::platform::ProcessOptions;

namespace {

// ---- what the arguments ask for ----

struct ClassifyCase {
    // As a user would type them, without the program's own name.
    std::vector<std::string> args;
    CRunwell::Request expected;
};

TEST(RunwellArgumentsTest, ServiceIsExactTextOtherTextGoesToTheUpdater) {
    // The number of arguments counts as well as the text: one empty string asks for nothing, but
    // two empty strings go to the updater, and "Service" followed by another word is no longer the
    // service request.
    const ClassifyCase cases[] = {
        {{}, CRunwell::Request::kNothing},
        {{""}, CRunwell::Request::kNothing},
        {{"Service"}, CRunwell::Request::kService},
        {{"service"}, CRunwell::Request::kUpdater},
        {{"SERVICE"}, CRunwell::Request::kUpdater},
        {{"Service "}, CRunwell::Request::kUpdater},
        {{"Service", "x"}, CRunwell::Request::kUpdater},
        {{"5"}, CRunwell::Request::kUpdater},
        {{"", ""}, CRunwell::Request::kUpdater},
    };
    for (const ClassifyCase& c : cases) {
        std::string shown;
        // Brackets make spaces and empty arguments visible in a failure: {"Service "} shows as
        // [Service ], {""} as [], and no arguments as nothing.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(CRunwell::Classify(c.args), c.expected) << shown;
    }
}

// ---- the desktop session ----

TEST(RunwellSessionTest, OnlyTheSessionVariablesWithCleanValuesAreTaken) {
    using namespace std::string_literals;
    // The block has the form of /proc/PID/environ, NAME=value entries parted by NUL bytes; the
    // expected settings stand in the order of the block.
    struct Case {
        std::string block;
        std::vector<std::string> expected;
    };
    // The s suffix keeps the NUL bytes: a plain literal would end at the first one, and
    // "DISPLAY=:0\0PATH=/evil" would test just "DISPLAY=:0". The second case has no NUL at its
    // end, so the last entry must be taken without one. Names match by case and need their "=",
    // and a setting of 5008 characters is refused.
    const Case cases[] = {
        {"DISPLAY=:0\0PATH=/evil\0LD_PRELOAD=/x.so\0"s, {"DISPLAY=:0"}},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus\0XAUTHORITY=/home/a/.Xauthority"s,
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", "XAUTHORITY=/home/a/.Xauthority"}},
        {"WAYLAND_DISPLAY=wayland-0\0XDG_RUNTIME_DIR=/run/user/1000\0"s,
         {"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=/run/user/1000"}},
        // A value with a line feed or another control character is not taken.
        {"DISPLAY=:0\nX=1\0XAUTHORITY=/a\x1b[2J\0"s, {}},
        // The first setting of a name counts, also when it is refused.
        {"DISPLAY=:1\0DISPLAY=:2\0"s, {"DISPLAY=:1"}},
        {"DISPLAY=\0DISPLAY=:2\0"s, {}},
        {"DISPLAY\0=:1\0display=:3\0"s, {}},
        {"DISPLAY=" + std::string(5000, 'x'), {}},
        {""s, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(SessionSettingsFrom(c.block), c.expected);
}

TEST(RunwellSessionTest, ProcessStatusGivesUidAndParent) {
    EXPECT_EQ(ProcessRealUid(::getpid()), ::getuid());
    EXPECT_EQ(ProcessParent(::getpid()), ::getppid());
    // No process has a negative id, so the answer is no value rather than some default uid.
    EXPECT_FALSE(ProcessRealUid(-5).has_value());
}

TEST(RunwellSessionTest, NoInvokingUserMeansNoSessionToTake) {
    // pkexec and sudo set these two to the caller's uid. Emptying them keeps the test the same
    // when the test run itself was started through sudo.
    qvtest::ScopedEnv pkexec("PKEXEC_UID", "");
    qvtest::ScopedEnv sudo("SUDO_UID", "");
    EXPECT_TRUE(InvokingSessionSettings().empty());
}

TEST(RunwellSessionTest, SettingsAlreadySetAreKept) {
    qvtest::ScopedEnv display("DISPLAY", ":7");
    // The guard is made first so that the unsetenv falls within its scope. Unsetting is needed
    // because getenv still finds an empty variable, and this test is about one that is absent.
    qvtest::ScopedEnv wayland("WAYLAND_DISPLAY", "");
    ::unsetenv("WAYLAND_DISPLAY");
    // One setting of each kind: DISPLAY is already there, so ":9" is dropped, while
    // WAYLAND_DISPLAY is missing and takes the offered value.
    AdoptSessionSettings({"DISPLAY=:9", "WAYLAND_DISPLAY=wayland-3"});
    EXPECT_STREQ(std::getenv("DISPLAY"), ":7");
    EXPECT_STREQ(std::getenv("WAYLAND_DISPLAY"), "wayland-3");
}

// ---- the process layer as Runwell and the user interface use it ----

TEST(RunwellProcessTest, ProcFilesAreReadWhole) {
    // Files in /proc report a size of 0, so a reader that trusted the size would return nothing;
    // finding "PPid:" shows that the content was really read.
    auto status = qv::platform::ReadWholeFile("/proc/self/status", 1 << 16);
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("PPid:"), std::string::npos);
    // Content beyond the limit is a failure, not a shortened text.
    EXPECT_FALSE(qv::platform::ReadWholeFile("/proc/self/status", 16));
}

TEST(RunwellProcessTest, AnotherUsersProgramIsFoundByItsCommandName) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to look at a root program as another user";
    qvtest::TempDir dir;
    // The name has 13 characters and so fits the 15 that Linux keeps of a command name; a longer
    // one would be cut and not match in full.
    std::string probe = dir.Sub("qvlaunchprobe");
    fs::copy_file(qvtest::build::kFakeTargetPath, probe);
    ::setenv("FAKE_TARGET_MODE", "stay", 1);
    // The mode is in the environment just around the start: the program inherits it, and later
    // tests do not.
    auto program = Process::Start({probe});
    ::unsetenv("FAKE_TARGET_MODE");
    ASSERT_TRUE(program);
    // Until its exec the new process still carries the test's own name, so wait for the probe's
    // name to appear, up to 30000 rounds of 1 ms, about 30 seconds plus the searches.
    for (int i = 0; i < 30000 && qv::platform::FindProcessesByName("qvlaunchprobe").empty(); ++i)
        ::usleep(1000);
    pid_t pid = program->Id();
    // Done in a child because giving up root cannot be taken back; the test process needs it for
    // what follows.
    int seen = qvtest::RunInChild([pid] {
        passwd* nobody = ::getpwnam("nobody");
        // The group has to change first: once the uid is nobody's, setgid is no longer permitted.
        // The return values 10, 11 and 12 tell which step failed.
        if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return 10;
        auto byExe = qv::platform::FindProcessesByName("qvlaunchprobe");
        auto byAny = qv::platform::FindProcessesOfAnyUserByName("qvlaunchprobe");
        // The search by program file must miss it, since another user may not read the exe link of
        // a root process. The second search must find the same pid, as the command name is open to
        // other users.
        if (std::find(byExe.begin(), byExe.end(), pid) != byExe.end()) return 11;
        if (std::find(byAny.begin(), byAny.end(), pid) == byAny.end()) return 12;
        return 0;
    });
    EXPECT_EQ(seen, 0);
    program->Terminate(std::chrono::seconds(5));
}

// ---- the program ----

struct Start {
    std::string name;
    pid_t pid = 0;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string input;  // what its standard input is
    // Set by an "end" line with the same pid. A target that is killed writes none and stays false.
    bool ended = false;
};

struct Outcome {
    // Stays -1 when the harness reports no exit status, so a missing report cannot pass for
    // success.
    int exit = -1;
    double seconds = 0;
    std::vector<std::string> old;     // "running" or the exit status the harness saw
    std::vector<Start> starts;        // in start order, with each one's end
    std::vector<std::string> events;  // "start NAME" and "end NAME" in order
    std::vector<std::string> systemctl;
};

struct RunSetup {
    // Tests fill this with designated initializers, which must follow the order of declaration:
    // .args, .old, .env, .systemd and so on. A field added in the middle has to be named in its
    // place.
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> old;  // program and its mode
    std::map<std::string, std::string> env;                // Runwell's, besides PATH
    bool systemd = false;
    std::string unitState = "loaded";
    bool withTargets = true;
    std::string input;  // Runwell's standard input: this file, or /dev/null
};

class RunwellProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for process and mount namespaces of its own";
        // Being root is not enough in some containers, so the same unshare options are tried with
        // a program that does nothing.
        if (qvtest::RunProgram({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/true"}) != 0)
            GTEST_SKIP() << "cannot make process namespaces here";
    }

    // Does one complete run: lays out a fresh folder, describes the run in a JSON file, lets the
    // Python harness carry it out, then gathers the harness's report, the targets' own notes and
    // the log of systemctl calls into one Outcome.
    Outcome RunOnce(const RunSetup& setup) {
        std::string folder = dir_.Sub("launcher");
        // Some tests run this twice. Old notes would be counted as new starts, and copy_file fails
        // when its target exists.
        fs::remove_all(folder);
        // The log's absence afterwards stands for no call to systemctl, so an old one must go.
        fs::remove(dir_.Sub("systemctl.log"));
        fs::create_directories(folder);
        fs::copy_file(qvtest::build::kRunwellPath, folder + "/Runwell");
        if (setup.withTargets) {
            // One binary serves as both targets: it learns its name and folder from
            // /proc/self/exe, so the copy's file name decides what it reports.
            fs::copy_file(qvtest::build::kFakeTargetPath, folder + "/qvservice");
            fs::copy_file(qvtest::build::kFakeTargetPath, folder + "/qvupdate");
        }
        std::ostringstream config;
        config << "{\"runwell\": " << Quote(folder + "/Runwell") << ", \"args\": [";
        for (size_t i = 0; i < setup.args.size(); ++i) config << (i ? ", " : "") << Quote(setup.args[i]);
        config << "], \"env\": {\"PATH\": \"/usr/bin:/bin\"";
        // A PATH in setup.env becomes a second PATH key after the fixed one; Python's json module
        // keeps the last, so the test's value wins.
        for (const auto& [name, value] : setup.env) config << ", " << Quote(name) << ": " << Quote(value);
        config << "}, \"old\": [";
        // Each entry is a pair of full path and mode, such as ["/.../launcher/qvservice", "stay"].
        for (size_t i = 0; i < setup.old.size(); ++i)
            config << (i ? ", " : "") << "[" << Quote(folder + "/" + setup.old[i].first) << ", "
                   << Quote(setup.old[i].second) << "]";
        config << "], \"systemd\": " << (setup.systemd ? "true" : "false")
               << ", \"unit_state\": " << Quote(setup.unitState)
               << ", \"systemctl_log\": " << Quote(dir_.Sub("systemctl.log"))
               << ", \"stdin\": " << Quote(setup.input) << "}";
        qvtest::WriteFileBytes(dir_.Sub("config.json"), config.str());

        // The harness stands for the program that asked for Runwell: its environment is
        // the desktop session Runwell may take over.
        std::string out;
        // With --pid, --fork and --mount-proc the harness is the first process of its own
        // namespace. Runwell's search through /proc then meets just the processes of this run, and
        // the kernel kills what is left when the harness ends.
        int rc = qvtest::RunProgram(
            {"/usr/bin/env", "DISPLAY=:57", "XAUTHORITY=/home/someone/.Xauthority",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/57/bus", "LD_LIBRARY_PATH=/evil",
             "/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/usr/bin/python3",
             qvtest::build::kRunwellHarnessScript, dir_.Sub("config.json")},
            &out);
        // Not an ASSERT, which cannot be used in a function that returns a value; the harness's
        // output goes into the message.
        EXPECT_EQ(rc, 0) << out;
        Outcome outcome = Parse(out);
        // Read once the harness is gone and its namespace with it, so no target can still be
        // adding lines.
        ReadStarts(folder + "/starts", outcome);
        if (fs::exists(dir_.Sub("systemctl.log")))
            outcome.systemctl = qvtest::SplitLines(qvtest::ReadFileBytes(dir_.Sub("systemctl.log")));
        return outcome;
    }

    // Escapes quotes and backslashes, so a"b becomes "a\"b". Control characters pass as they are
    // and would make invalid JSON, so setups must not contain them.
    static std::string Quote(const std::string& text) {
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        return quoted + "\"";
    }

    // Picks values out by text search, which relies on the layout of Python's json.dumps: a space
    // after each colon, and no nested lists. A report may look like {"exit": 0, "seconds": 3.1,
    // "old": [0, null]}.
    static Outcome Parse(const std::string& json) {
        Outcome outcome;
        auto number = [&](const std::string& key) -> std::string {
            auto at = json.find("\"" + key + "\": ");
            if (at == std::string::npos) return {};
            // The 4 stands for two quotes, the colon and the space: "exit" plus these is 8
            // characters, after which the number runs to the next comma or brace.
            at += key.size() + 4;
            return json.substr(at, json.find_first_of(",}", at) - at);
        };
        if (!number("exit").empty()) outcome.exit = std::stoi(number("exit"));
        if (!number("seconds").empty()) outcome.seconds = std::stod(number("seconds"));
        auto at = json.find("\"old\": [");
        if (at != std::string::npos) {
            // The opening text, from the quote before old to the bracket, is 8 characters long. An
            // empty list leaves an empty string, and the loop adds nothing.
            std::string list = json.substr(at + 8, json.find(']', at) - at - 8);
            std::istringstream items(list);
            std::string item;
            while (std::getline(items, item, ',')) {
                item.erase(0, item.find_first_not_of(' '));
                // From [0, null] come "0" and, once the space is cut, "null": that old instance
                // had no exit status yet.
                outcome.old.push_back(item == "null" ? "running" : item);
            }
        }
        return outcome;
    }

    static void ReadStarts(const std::string& path, Outcome& outcome) {
        // No file means that no target was started, which is a valid outcome.
        if (!fs::exists(path)) return;
        for (const std::string& line : qvtest::SplitLines(qvtest::ReadFileBytes(path))) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            // The rest of the line is kept whole, so "arg a b" gives the single argument "a b",
            // and "arg " gives an empty one.
            std::string rest = line.size() > kind.size() ? line.substr(kind.size() + 1) : "";
            if (kind == "start") {
                Start s;
                words >> s.name >> s.pid;
                outcome.starts.push_back(s);
                outcome.events.push_back("start " + s.name);
            } else if (kind == "stdin" && !outcome.starts.empty()) {
                // Detail lines belong to the start noted last. This holds because a target appends
                // its record with a single write, so two targets do not mix their lines. "ready"
                // matches no branch and is passed over.
                outcome.starts.back().input = rest;
            } else if (kind == "arg" && !outcome.starts.empty()) {
                outcome.starts.back().args.push_back(rest);
            } else if (kind == "env" && !outcome.starts.empty()) {
                // Split at the first "=", because values can hold more:
                // DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/57/bus.
                auto equals = rest.find('=');
                outcome.starts.back().env[rest.substr(0, equals)] = rest.substr(equals + 1);
            } else if (kind == "end") {
                std::string name;
                pid_t pid = 0;
                words >> name >> pid;
                outcome.events.push_back("end " + name);
                for (Start& s : outcome.starts)
                    if (s.pid == pid) s.ended = true;
            }
        }
    }

    // The starts Runwell made (the old instances were started with "--old").
    static std::vector<Start> New(const Outcome& o) {
        std::vector<Start> made;
        for (const Start& s : o.starts)
            if (s.args != std::vector<std::string>{"--old"}) made.push_back(s);
        return made;
    }

    qvtest::TempDir dir_;
};

TEST_F(RunwellProgramTest, ServiceStartsTheConsoleServiceFromItsOwnFolder) {
    Outcome o = RunOnce({.args = {"Service"}});
    EXPECT_EQ(o.exit, 0);
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "qvservice");
    EXPECT_EQ(made[0].args, std::vector<std::string>{"-d"});
    // The setup has no systemd, so systemctl is not even asked about the unit.
    EXPECT_TRUE(o.systemctl.empty());
}

TEST_F(RunwellProgramTest, ARunningServiceIsEndedBeforeTheNewOneStarts) {
    Outcome o = RunOnce({.args = {"Service"}, .old = {{"qvservice", "stay"}}});
    EXPECT_EQ(o.exit, 0);
    ASSERT_EQ(o.old.size(), 1u);
    EXPECT_EQ(o.old[0], "0");  // its SIGTERM handler noted the end and left
    // The order is the proof: the old instance's end comes before the second start. The last end
    // is the new service's, which has no mode and leaves at once.
    EXPECT_EQ(o.events, (std::vector<std::string>{"start qvservice", "end qvservice", "start qvservice",
                                                  "end qvservice"}));
}

TEST_F(RunwellProgramTest, AServiceThatIgnoresTheRequestIsKilledAfterItsGrace) {
    Outcome o = RunOnce({.args = {"Service"}, .old = {{"qvservice", "ignore-term"}}});
    EXPECT_EQ(o.exit, 0);
    ASSERT_EQ(o.old.size(), 1u);
    // The negated number of SIGKILL: the process had no chance to exit by itself.
    EXPECT_EQ(o.old[0], "-9");
    // The grace is about three seconds; 2.9 leaves room for rounding in the measured time.
    EXPECT_GE(o.seconds, 2.9);
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args, std::vector<std::string>{"-d"});
}

TEST_F(RunwellProgramTest, AConsoleServiceThatKeepsRunningIsWaitedForThreeSecondsOnly) {
    // The mode is in Runwell's environment, and the service it starts inherits it.
    Outcome o = RunOnce({.args = {"Service"}, .env = {{"FAKE_TARGET_MODE", "stay"}}});
    EXPECT_EQ(o.exit, 0);
    EXPECT_GE(o.seconds, 2.9);
    // A wide limit, so that a slow machine does not fail the test while an endless wait still
    // does.
    EXPECT_LT(o.seconds, 60);
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    // The service was still running when Runwell returned. The end of the namespace then kills it
    // with SIGKILL, so its SIGTERM handler never notes an end.
    EXPECT_FALSE(made[0].ended);
}

TEST_F(RunwellProgramTest, TheUpdaterGetsTheTextAndIsWaitedFor) {
    Outcome o = RunOnce({.args = {"12"}, .env = {{"FAKE_TARGET_MODE", "linger"}, {"FAKE_TARGET_MS", "400"}}});
    EXPECT_EQ(o.exit, 0);
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "qvupdate");
    EXPECT_EQ(made[0].args, std::vector<std::string>{"12"});
    EXPECT_TRUE(made[0].ended);  // before Runwell returned
    // The updater lingers for 400 ms, so a shorter run would mean that Runwell did not wait; 0.39
    // allows for rounding.
    EXPECT_GE(o.seconds, 0.39);
}

TEST_F(RunwellProgramTest, TheUpdaterReadsTheAnswerToItsQuestionFromRunwellsInput) {
    // An ordinary file plays the terminal. The target reports where its descriptor 0 points, so an
    // equal path shows that the input was passed on, not replaced by /dev/null.
    std::string terminal = dir_.Sub("terminal");
    qvtest::WriteFileBytes(terminal, "y\n");
    Outcome o = RunOnce({.args = {"12"}, .input = terminal});
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].input, terminal);
}

TEST_F(RunwellProgramTest, LowerCaseServiceGoesToTheUpdater) {
    Outcome o = RunOnce({.args = {"service"}});
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].name, "qvupdate");
    EXPECT_EQ(made[0].args, std::vector<std::string>{"service"});
}

TEST_F(RunwellProgramTest, ArgumentsReachTheUpdaterAsTheyAre) {
    // Had a shell been involved, "a b" would arrive as two arguments, "$(id)" as the output of a
    // command, and the lone quote would break the line.
    Outcome o = RunOnce({.args = {"7", "a b", "$(id)", "'; rm -rf /"}});
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args, (std::vector<std::string>{"7", "a b", "$(id)", "'; rm -rf /"}));
}

TEST_F(RunwellProgramTest, ARunningUpdaterIsEndedFirst) {
    Outcome o = RunOnce({.args = {"3"}, .old = {{"qvupdate", "stay"}, {"qvservice", "stay"}}});
    ASSERT_EQ(o.old.size(), 2u);
    // The results stand in the order of setup.old, so index 0 is the updater and index 1 the
    // service.
    EXPECT_EQ(o.old[0], "0");
    EXPECT_EQ(o.old[1], "running");  // the service is left alone
    // The service has a start but no end, as it ran until the namespace went. The last two events
    // are the new updater's.
    EXPECT_EQ(o.events, (std::vector<std::string>{"start qvupdate", "start qvservice", "end qvupdate",
                                                  "start qvupdate", "end qvupdate"}));
}

TEST_F(RunwellProgramTest, AnEmptyTextStartsAndEndsNothing) {
    // No argument and one empty argument are different command lines with the same meaning. With
    // both targets running, an unwanted stop of either would show.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{""}}) {
        Outcome o = RunOnce({.args = args, .old = {{"qvupdate", "stay"}, {"qvservice", "stay"}}});
        EXPECT_EQ(o.exit, 0);
        EXPECT_EQ(o.old, (std::vector<std::string>{"running", "running"}));
        EXPECT_TRUE(New(o).empty());
    }
}

TEST_F(RunwellProgramTest, TheUpdaterGetsTheAskingUsersDesktopSession) {
    // The harness runs as root, so uid 0 names the user of the very program that started Runwell,
    // and its session variables may be taken.
    Outcome o = RunOnce({.args = {"4"}, .env = {{"PKEXEC_UID", "0"}}});
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].env, (std::map<std::string, std::string>{
                               {"DISPLAY", ":57"},
                               {"XAUTHORITY", "/home/someone/.Xauthority"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/57/bus"}}));
}

TEST_F(RunwellProgramTest, NoSessionIsTakenFromAProgramOfAnotherUser) {
    // The harness is still uid 0 and does not match 54321. Runwell's own environment has no
    // session variables, so whatever appeared here would have come from the harness.
    Outcome o = RunOnce({.args = {"4"}, .env = {{"PKEXEC_UID", "54321"}}});
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].env.empty());
}

TEST_F(RunwellProgramTest, TargetsAreTakenFromItsOwnFolderOnly) {
    std::string elsewhere = dir_.Sub("path");
    fs::create_directories(elsewhere);
    fs::copy_file(qvtest::build::kFakeTargetPath, elsewhere + "/qvupdate");
    fs::copy_file(qvtest::build::kFakeTargetPath, elsewhere + "/qvservice");
    Outcome o =
        RunOnce({.args = {"5"}, .env = {{"PATH", elsewhere + ":/usr/bin:/bin"}}, .withTargets = false});
    // A missing target does not change Runwell's exit status.
    EXPECT_EQ(o.exit, 0);
    EXPECT_FALSE(fs::exists(elsewhere + "/starts"));
    Outcome s =
        RunOnce({.args = {"Service"}, .env = {{"PATH", elsewhere + ":/usr/bin:/bin"}}, .withTargets = false});
    EXPECT_EQ(s.exit, 0);
    EXPECT_FALSE(fs::exists(elsewhere + "/starts"));
}

TEST_F(RunwellProgramTest, UnderSystemdTheUnitIsRestartedAndAConsoleCopyEnded) {
    if (!fs::exists("/usr/bin/systemctl"))
        GTEST_SKIP() << "no /usr/bin/systemctl to put the fake in place of";
    Outcome o = RunOnce({.args = {"Service"}, .old = {{"qvservice", "stay"}}, .systemd = true});
    EXPECT_EQ(o.exit, 0);
    // The console copy is ended by SIGTERM even though the unit takes over, and no new console
    // copy is started in its place.
    EXPECT_EQ(o.old, std::vector<std::string>{"0"});
    EXPECT_TRUE(New(o).empty());
    // The load state is asked first, and the "loaded" answer leads to the restart.
    EXPECT_EQ(o.systemctl, (std::vector<std::string>{"show --property=LoadState --value -- qvservice.service",
                                                     "restart --no-ask-password -- qvservice.service"}));
}

TEST_F(RunwellProgramTest, WithoutTheUnitTheConsoleServiceIsStartedUnderSystemdToo) {
    if (!fs::exists("/usr/bin/systemctl"))
        GTEST_SKIP() << "no /usr/bin/systemctl to put the fake in place of";
    Outcome o = RunOnce({.args = {"Service"}, .systemd = true, .unitState = "not-found"});
    auto made = New(o);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].args, std::vector<std::string>{"-d"});
    // After "not-found" no restart is tried: the query is the sole call, and the service is
    // started directly with -d as it is without systemd.
    EXPECT_EQ(o.systemctl,
              std::vector<std::string>{"show --property=LoadState --value -- qvservice.service"});
}

}  // namespace
