// The built program, run as a user or the service manager would run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/text.h"
#include "tests/support/build_paths.h"
#include "tests/support/pipe_peer.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"

// POSIX leaves it to the program to declare this variable; no header is bound to do it.
extern char** environ;

using namespace std::chrono_literals;

namespace {

const std::string kProgram = qvtest::build::kQvservicePath;

// A started program with its standard error stream in a pipe.
class Program {
public:
    // Starts the program at once with a copy of the current environment minus the names in unset.
    // Any ScopedEnv meant for the child must therefore exist before the object is built. Started
    // tells whether the spawn worked.
    Program(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& unset = {}) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        // argv and envp only point into these strings, so both string lists must be complete
        // before the first data() is taken; a later push_back could move the text.
        std::vector<std::string> argStrings{program};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool drop = false;
            // The equals sign is part of the comparison, so dropping LANG would remove "LANG=en"
            // but leave "LANGUAGE=en" in place.
            for (const auto& name : unset) drop = drop || entry.compare(0, name.size() + 1, name + "=") == 0;
            if (!drop) envStrings.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        // The parent gives up its write end right after this. While it stayed open, the read loop
        // in Stderr would never reach the end of the stream.
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        err_ = pipeFds[0];
    }
    ~Program() {
        // Once exit_ is set the process has been reaped and its number may belong to another
        // process, so the signal goes only to a child not yet waited for.
        if (pid_ > 0 && !exit_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) ::close(err_);
    }

    bool Started() const { return pid_ > 0; }
    void Signal(int sig) const { ::kill(pid_, sig); }
    // A zero limit still polls the child once, and an exit seen here is stored for later calls to
    // Wait.
    bool Running() { return !Wait(0ms).has_value(); }
    // The exit code once the program has ended within the time.
    std::optional<int> Wait(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!exit_) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // A death by signal is mapped as shells do it: SIGTERM, number 15, gives 143. A
                // test expecting 0 thus fails when the signal kills the program instead of being
                // handled.
                exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            // Checked after waitpid, so a child that ended just before the deadline still yields
            // its code.
            if (std::chrono::steady_clock::now() >= deadline) break;
            std::this_thread::sleep_for(5ms);
        }
        return exit_;
    }
    // Everything the program wrote to its standard error stream (after it ended).
    std::string Stderr() {
        // Reads until every write end is closed, so it blocks while the program runs. The text is
        // consumed: a second call finds only the end of the stream.
        std::string text;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(err_, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::optional<int> exit_;
};

// An installation as the service finds it: the program with its language folders and
// the three configuration documents in one folder.
class QvserviceTest : public ::testing::Test {
protected:
    QvserviceTest() {
        namespace fs = std::filesystem;
        fs::create_directories(install_);
        // The language folders are taken from beside the built program.
        fs::path built = fs::path(kProgram).parent_path();
        // Hard links where the file system allows: sanitizer builds are large and
        // many of these installations exist at once under a parallel run.
        const auto files = fs::copy_options::recursive | fs::copy_options::create_hard_links;
        auto install = [&](const fs::path& from, const std::string& to) {
            // The error code overload keeps a refused link, for example across file systems, from
            // throwing out of the constructor.
            std::error_code linked;
            fs::copy(from, to, files, linked);
            if (linked) {
                // A failed attempt may have linked some files already, and a plain copy reports an
                // error for a target that exists, so it starts from nothing.
                fs::remove_all(to);
                fs::copy(from, to, fs::copy_options::recursive);
            }
        };
        install(kProgram, install_ + "/qvservice");
        install(qvtest::build::kServicePeerPath, install_ + "/qv_service_peer");
        for (const char* language : {"1033", "1041"}) install(built / language, install_ + "/" + language);
        config_.connections = {{"home", true}};
        EXPECT_TRUE(qvtest::WriteSampleConfiguration(install_, config_));
        SetConfigFolder("");
    }
    // The program as built: its adapter control waits for the driver host's adapter.
    Program Service(const std::vector<std::string>& args, const std::vector<std::string>& unset = {}) {
        // Returned as a temporary, so the object is built directly in the caller. A copy would
        // share the process and the descriptor, and both destructors would act on them.
        return Program(install_ + "/qvservice", args, unset);
    }
    // The same entry with the stand-in adapter control and sessions: there is no driver
    // host here.
    Program StandInService(const std::vector<std::string>& args) {
        return Program(install_ + "/qv_service_peer", args);
    }
    // After the C++ escapes are resolved, the name "x" becomes \\.\pipe\x.
    std::string PipeName(const std::string& name) const { return "\\\\.\\pipe\\" + name; }

    std::string LogText() {
        // The log is stored as UTF-16 and converted here, so needles are written in UTF-8. Bytes
        // that do not convert count as an empty log, which lets LogShows simply try again.
        auto text =
            qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"));
        return text.value_or("");
    }
    // Rereads the whole log every 20 ms until the needle shows. Tests use it to wait for a state
    // of the service before they signal it or connect to it.
    bool LogShows(const std::string& needle, std::chrono::milliseconds limit = 10s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (LogText().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }
    // Each needle found after the previous one.
    static bool InOrder(const std::string& text, const std::vector<std::string>& needles) {
        size_t at = 0;
        for (const auto& needle : needles) {
            at = text.find(needle, at);
            if (at == std::string::npos) return false;
            // The search goes on behind the match, so needles cannot overlap and a needle listed
            // twice must occur twice.
            at += needle.size();
        }
        return true;
    }

    // The order of these members matters: install_ is built from folders_, and all of them are
    // ready before the constructor body copies files.
    qvtest::IsolatedFolders folders_;
    std::string install_ = folders_.root() + "/install";
    qvtest::SampleConfig config_;
    // Fixes the language of the expected log texts whatever the caller's locale is. LC_ALL is
    // overridden too because it outranks LANG.
    qvtest::ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    qvtest::ScopedEnv lcAll_{"LC_ALL", ""};
};

TEST_F(QvserviceTest, ConsoleModeRunsOnceAndStopsInOrderOnSigterm) {
    Program first = StandInService({"-d"});
    ASSERT_TRUE(first.Started());
    // Waiting for this entry makes sure the first instance is fully up before the second one
    // starts; otherwise either could be the one refused.
    ASSERT_TRUE(LogShows("<004519>")) << LogText();  // the first tick's auto-connect

    Program second = StandInService({"-d"});
    EXPECT_EQ(second.Wait(10s), 1);
    EXPECT_EQ(second.Stderr(), "Already ZR32service.exe is running\n");
    EXPECT_TRUE(first.Running());

    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(20s), 0);
    std::string log = LogText();
    // Version numbers are left out by splitting the line into the text before and after them; the
    // order check still ties the pieces together.
    EXPECT_TRUE(InOrder(log,
                        {
                            "<I >,<004571>,SERVICE:{CZRService::InitThread} Quvonet Tunnel Service qvservice "
                            "Version ",
                            " Start2.\r\n",
                            "<I >,<004571>,SERVICE:{CZRService::InitThread} Quvo Client Version :",
                            "<ID>,<004519>,SERVICE:{CZRService::OnEvent} AutoConnect Event\r\n",
                            "<ID>,<004124>,SERVICE:{CZRThread::WaitEventLoop} StopEvent\r\n",
                            "<I >,<004572>,SERVICE:{CZRService::ExitThread} Quvonet Tunnel Service Exit.\r\n",
                            "<ID>,<004083>,SERVICE:{CZRThread::Stop} Event Stop OK\r\n",
                        }))
        << log;
    EXPECT_EQ(second.Stderr(), "");
}

TEST_F(QvserviceTest, ConsoleModeEndsOnTheShutdownCommand) {
    Program service = StandInService({"-d"});
    // The client may open the pipes only after this entry.
    ASSERT_TRUE(LogShows("<004222>")) << LogText();  // the pipes exist
    // The client sends on the pipe that leads to the service and listens on the other one. The
    // line ends are passed as backslash sequences, not as real control characters.
    qvtest::PipePeer client({"open-send=" + PipeName(config_.pipeScToSvc),
                             "open-recv=" + PipeName(config_.pipeSvcToSc),
                             "send=SHUTDOWN\\r\\ndummy\\r\\n\\r\\n"});
    EXPECT_EQ(service.Wait(10s), 0);
    std::string log = LogText();
    EXPECT_TRUE(
        InOrder(log, {"SERVICE:{CZRService::OnRecvPipe} Command = SHUTDOWN",
                      "<I >,<004572>,SERVICE:{CZRService::ExitThread} Quvonet Tunnel Service Exit.\r\n"}))
        << log;
}

// The keep-connect connection is connected on the first tick; the stand-in session says
// so and ends without a retry.
TEST_F(QvserviceTest, TheFirstTickConnectsTheKeepConnectConnection) {
    Program service = StandInService({"-d"});
    // Both entries are awaited before the signal, so the stop cannot cut off the connection
    // attempt that the checks below look for.
    ASSERT_TRUE(LogShows("No tunnel session in this build: connection home ends at once")) << LogText();
    ASSERT_TRUE(LogShows("NextConnect = ERR_EXIT")) << LogText();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(20s), 0);
    EXPECT_TRUE(
        InOrder(LogText(), {"<004519>", "SERVICE:{CZRService::InitThread} CheckAutoConnect Name = home",
                            "NextConnect = ERR_EXIT"}))
        << LogText();
    EXPECT_NE(LogText().find("SEND CMD = DISCONNECTED home CONNECTERR"), std::string::npos);
}

// While no adapter device exists the service waits for one, and a SIGTERM still ends it.
TEST_F(QvserviceTest, SigtermWorksWhileNoAdapterExists) {
    // Run from the build folder, so the configuration folder is given as an argument; "no-adapter"
    // selects the case under test.
    Program service(qvtest::build::kServicePeerPath, {"no-adapter", "-d", install_});
    ASSERT_TRUE(LogShows("No adapter with the hardware id qvdrv yet; waiting for one")) << LogText();
    // Gives the service time to settle into its wait, so the signal arrives in the middle of it
    // and not at its start.
    std::this_thread::sleep_for(600ms);
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(5s), 0);
    EXPECT_TRUE(InOrder(
        LogText(),
        {"<004594>", "SERVICE:{CZRService::InitThread} Stopped while waiting for the adapter", "<004572>"}))
        << LogText();
    // This entry is what the shutdown test takes as the sign of open pipes, so its absence shows
    // that the start never got that far.
    EXPECT_EQ(LogText().find("<004222>"), std::string::npos) << "no pipes without an adapter";
}

// The program as built takes its adapters from the driver host; without one it waits.
TEST_F(QvserviceTest, TheProgramWaitsForTheDriverHostsAdapter) {
    Program service = Service({"-d"});
    ASSERT_TRUE(LogShows("No adapter with the hardware id qvdrv yet; waiting for one")) << LogText();
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(10s), 0);
    EXPECT_EQ(LogText().find("<004222>"), std::string::npos) << "no pipes without an adapter";
}

TEST_F(QvserviceTest, JapaneseTextsAndCtrlC) {
    // Overrides the fixture's English setting for this test, and must come before the start
    // because the child copies the environment then.
    qvtest::ScopedEnv lang("LANG", "ja_JP.UTF-8");
    Program program = StandInService({"-d"});
    ASSERT_TRUE(LogShows("<004519>")) << LogText();
    program.Signal(SIGINT);
    EXPECT_EQ(program.Wait(20s), 0);
    std::string log = LogText();
    // The needles are Japanese text spelled as UTF-8 bytes, which keeps the source independent of
    // its own encoding.
    EXPECT_NE(log.find("Quvonet \xe3\x83\x88\xe3\x83\xb3\xe3\x83\x8d\xe3\x83\xab"), std::string::npos) << log;
    EXPECT_NE(log.find("SERVICE:{CZRService::OnEvent} \xe8\x87\xaa\xe5\x8b\x95"), std::string::npos) << log;
}

TEST_F(QvserviceTest, WithoutDashDOutsideTheServiceManagerEndsAtOnce) {
    // systemd sets both variables for its units. They are removed because a test run started from
    // such a unit would hand them on and the program could take itself for a service.
    Program program = Service({}, {"NOTIFY_SOCKET", "INVOCATION_ID"});
    EXPECT_EQ(program.Wait(5s), 0);
    EXPECT_EQ(LogText(), "");
}

// The service manager's view: the datagrams on the notification socket.
class NotifySocket {
public:
    // Binds at once, so the object must exist before the service starts; a datagram sent to a
    // missing socket would be lost.
    explicit NotifySocket(const std::string& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds. The address starts zeroed, so the
        // path stays terminated.
        path.copy(address.sun_path, sizeof(address.sun_path) - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // Twenty seconds per message, longer than the ten the stop takes. A service that stays
        // silent yields "(nothing)" and a failed comparison instead of a hanging test.
        timeval wait{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    }
    ~NotifySocket() { ::close(fd_); }
    std::string Next() {
        char buffer[512];
        // Datagrams keep their boundaries, so one call gives exactly one report even when several
        // are queued.
        ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("(nothing)");
    }

private:
    std::string path_;
    int fd_;
};

TEST_F(QvserviceTest, ServiceModeReportsToTheServiceManagerAndStopsOnSigterm) {
    NotifySocket manager(folders_.root() + "/notify");
    qvtest::ScopedEnv notify("NOTIFY_SOCKET", folders_.root() + "/notify");
    Program service = StandInService({});
    // The reports are read strictly in sequence, so an extra or missing one shifts the rest and
    // fails the test.
    EXPECT_EQ(manager.Next(), "STATUS=Starting");
    EXPECT_EQ(manager.Next(), "READY=1\nSTATUS=Running");
    ASSERT_TRUE(LogShows("<004519>")) << LogText();
    service.Signal(SIGTERM);
    EXPECT_EQ(manager.Next(), "STOPPING=1\nSTATUS=Stopping");
    EXPECT_EQ(manager.Next(), "STATUS=Stopped");  // after the ten seconds the stop takes
    EXPECT_EQ(service.Wait(20s), 0);
    EXPECT_TRUE(InOrder(LogText(), {"<004124>", "<004572>", "<004083>"}));
}

TEST_F(QvserviceTest, ServiceModeWithAMissingFolderFailsItsStart) {
    NotifySocket manager(folders_.root() + "/notify");
    qvtest::ScopedEnv notify("NOTIFY_SOCKET", folders_.root() + "/notify");
    // The folder name ends in a line feed, yet the status expected below is a single line.
    Program service = Service({folders_.root() + "/missing\n"});
    EXPECT_EQ(manager.Next(), "STATUS=Starting");
    // This comes directly after Starting: a failed start must never report READY, and the process
    // then ends with 1.
    EXPECT_EQ(manager.Next(), "STATUS=Stopped (error 1066, service error 0x80070002)");
    EXPECT_EQ(service.Wait(20s), 1);
}

}  // namespace
