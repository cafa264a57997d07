// qvhelper against real stand-in processes named qvapp and qvservice, each run in a
// process namespace of its own so that it sees (and ends) only the test's processes:
// its argument rules, the shortcut, and the programs it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;

namespace {

const std::string kHelper = qvtest::build::kQvhelperPath;
const std::string kWindowStandIn = qvtest::build::kWindowStandinPath;
const std::string kUnknownCode = "{00000000-0000-0000-0000-000000000000}";

// Starts the stand-ins, waits until they run under their names (and the user
// interface's holds its window name), runs qvhelper with the arguments and reports
// which stand-ins are still alive.
constexpr const char* kScript = R"SH(set -e
dir=$1; helper=$2; shift 2
if [ "$APP_HOLDS_WINDOW" = 1 ]; then "$dir/qvapp" "$dir/closed" & else "$dir/qvapp" 600 & fi
app=$!
if [ "$SERVICE_IGNORES_TERM" = 1 ]; then (trap '' TERM; exec "$dir/qvservice" 600) & else "$dir/qvservice" 600 & fi
service=$!
named() { case "$(readlink /proc/$1/exe)" in */$2) return 0;; esac; return 1; }
n=0
until named $app qvapp && named $service qvservice && { [ "$APP_HOLDS_WINDOW" != 1 ] || [ -e "$dir/closed.ready" ]; }; do
    n=$((n+1)); [ $n -lt 3000 ] || exit 3; sleep 0.01
done
set +e
"$helper" "$@"
echo "exit=$?"
alive() { state=$(cut -d' ' -f3 /proc/$1/stat 2>/dev/null); [ -n "$state" ] && [ "$state" != Z ]; }
alive $app && echo app-alive
alive $service && echo service-alive
exit 0
)SH";

struct Outcome {
    std::string output;
    bool appAlive = false;
    bool serviceAlive = false;
    bool shortcutThere = false;
};

class QvhelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "a process namespace of the test's own needs root";
        std::string out;
        std::vector<std::string> probe = Unshare();
        probe.push_back("/bin/true");
        if (qvtest::RunProgram(probe, &out) != 0) GTEST_SKIP() << "process namespaces cannot be made here";
        std::filesystem::copy_file("/bin/sleep", dir_.Sub("qvservice"));
        std::filesystem::permissions(dir_.Sub("qvservice"), std::filesystem::perms(0755));
        std::filesystem::create_directories(dir_.Sub("config/autostart"));
    }

    // The stand-ins' own process namespace and network namespace (window names are
    // abstract sockets, which belong to the network namespace).
    static std::vector<std::string> Unshare() {
        return {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "--net", "--kill-child"};
    }

    // The user interface's stand-in sleeps, or holds the window name.
    Outcome Run(const std::vector<std::string>& args, bool serviceIgnoresTerm = false,
                bool appHoldsWindow = false) {
        qvtest::WriteFileBytes(Shortcut(), "[Desktop Entry]\n");
        std::filesystem::remove(dir_.Sub("qvapp"));
        std::filesystem::copy_file(appHoldsWindow ? kWindowStandIn : "/bin/sleep", dir_.Sub("qvapp"));
        std::filesystem::permissions(dir_.Sub("qvapp"), std::filesystem::perms(0755));
        std::vector<std::string> argv = Unshare();
        for (const char* arg : {"/bin/sh", "-c", kScript, "sh"}) argv.push_back(arg);
        argv.push_back(dir_.path());
        argv.push_back(kHelper);
        argv.insert(argv.end(), args.begin(), args.end());
        qv::platform::ProcessOptions options;
        options.output = qv::platform::ChildOutput::kCaptureMerged;
        options.environment = {"XDG_CONFIG_HOME=" + dir_.Sub("config"), "SUDO_UID=", "PKEXEC_UID=",
                               std::string("SERVICE_IGNORES_TERM=") + (serviceIgnoresTerm ? "1" : "0"),
                               std::string("APP_HOLDS_WINDOW=") + (appHoldsWindow ? "1" : "0")};
        Outcome outcome;
        auto exit = qv::platform::RunProcess(argv, 60s, options, &outcome.output);
        EXPECT_TRUE(exit && exit->Succeeded()) << outcome.output;
        outcome.appAlive = outcome.output.find("app-alive") != std::string::npos;
        outcome.serviceAlive = outcome.output.find("service-alive") != std::string::npos;
        outcome.shortcutThere = std::filesystem::exists(Shortcut());
        return outcome;
    }

    std::string Shortcut() const { return dir_.Sub("config/autostart/Quvo.desktop"); }

    qvtest::TempDir dir_;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    bool acts;  // ends the programs and deletes the shortcut
};

TEST_F(QvhelperTest, ActsOnExactlyOneArgumentAndRemovesOnlyAKnownProduct) {
    const Case cases[] = {
        {"no argument", {}, false},
        {"two arguments", {"/Uninstall", "x"}, false},
        {"the switch", {"/Uninstall"}, true},
        // Any other text is a product code: in lower case the switch is an unknown one.
        {"the switch in lower case", {"/uninstall"}, true},
        {"an unknown product code", {kUnknownCode}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome = Run(c.args);
        EXPECT_NE(outcome.output.find("exit=0"), std::string::npos) << outcome.output;
        EXPECT_EQ(outcome.appAlive, !c.acts) << outcome.output;
        EXPECT_EQ(outcome.serviceAlive, !c.acts) << outcome.output;
        EXPECT_EQ(outcome.shortcutThere, !c.acts);
        EXPECT_EQ(outcome.output.find("卸载完成"), std::string::npos) << "nothing was removed";
    }
}

TEST_F(QvhelperTest, TheUserInterfaceIsAskedToCloseThroughItsWindowName) {
    Outcome outcome = Run({"/Uninstall"}, false, true);
    EXPECT_FALSE(outcome.appAlive) << outcome.output;
    EXPECT_EQ(qvtest::ReadFileBytes(dir_.Sub("closed")), "closed\n") << "it was ended, not asked";
}

TEST_F(QvhelperTest, AServiceThatDoesNotEndByItselfIsKilled) {
    Outcome outcome = Run({"/Uninstall"}, true);
    EXPECT_NE(outcome.output.find("exit=0"), std::string::npos) << outcome.output;
    EXPECT_FALSE(outcome.serviceAlive) << outcome.output;
    EXPECT_FALSE(outcome.appAlive);
}

TEST_F(QvhelperTest, AMissingShortcutAndMissingProgramsAreNoFailure) {
    std::string out;
    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    options.environment = {"XDG_CONFIG_HOME=" + dir_.Sub("config"), "SUDO_UID=", "PKEXEC_UID="};
    std::vector<std::string> argv = Unshare();
    argv.push_back(kHelper);
    argv.push_back("/Uninstall");
    auto exit = qv::platform::RunProcess(argv, 60s, options, &out);
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->Succeeded()) << out;
}

}  // namespace
