// Child programs: exit codes, captured output, bounded waits that kill, and ending
// processes by name through a pidfd.
#include "platform/process/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include "platform/process/pidfd.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace {

const std::string kShell = "/bin/sh";

Result<ProcessExit> RunChild(const std::vector<std::string>& argv, std::string* out = nullptr,
                             ProcessOptions options = {}) {
    // A caller that passes out wants the output, so the default of discarding becomes capturing.
    // Another choice, such as kCaptureMerged, stays as it is.
    if (out && options.output == ChildOutput::kDiscard) options.output = ChildOutput::kCapture;
    return RunProcess(argv, 10s, options, out);
}

TEST(ProcessTest, ReportsTheExitCodeOrTheSignal) {
    auto zero = RunChild({"/bin/true"});
    ASSERT_TRUE(zero.ok());
    EXPECT_TRUE(zero->Succeeded());
    auto three = RunChild({kShell, "-c", "exit 3"});
    ASSERT_TRUE(three.ok());
    EXPECT_TRUE(three->exited);
    EXPECT_EQ(three->code, 3);
    EXPECT_FALSE(three->Succeeded());
    // $$ is the shell's own process id, so the shell ends itself by the signal. code then holds
    // the signal's number and not an exit code, so it has to be read together with exited.
    auto signalled = RunChild({kShell, "-c", "kill -TERM $$"});
    ASSERT_TRUE(signalled.ok());
    EXPECT_FALSE(signalled->exited);
    EXPECT_EQ(signalled->code, SIGTERM);
}

TEST(ProcessTest, AMissingProgramIsNotFoundAndNoNameIsSearchedFor) {
    auto missing = RunChild({"/nonexistent/program"});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().win32, win32::kFileNotFound);
    // A bare name is a path relative to the folder, not looked up in PATH.
    auto bare = RunChild({"true"});
    EXPECT_FALSE(bare.ok());
}

TEST(ProcessTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
    std::string out;
    // A shell would act on each of these: split at the semicolon, run id, redirect, or expand the
    // star. echo joins its arguments with single blanks, which gives the line below.
    auto run = RunChild({"/bin/echo", "a;b", "$(id)", "`id`", "x > y", "*"}, &out);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(out, "a;b $(id) `id` x > y *\n");
}

TEST(ProcessTest, ALargeOutputIsReadWhileWaitingAndCutAtTheLimit) {
    std::string out;
    ProcessOptions large;
    large.output = ChildOutput::kCapture;
    large.outputLimit = 4000000;
    // A pipe on Linux holds 64 KiB by default, so head can finish its 3,000,000 bytes only if they
    // are read while we wait for it.
    auto run = RunChild({"/usr/bin/head", "-c", "3000000", "/dev/zero"}, &out, large);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->Succeeded());
    EXPECT_EQ(out.size(), 3000000u);
    ProcessOptions limited;
    limited.output = ChildOutput::kCapture;
    // The limit bounds what is kept and not what is read: the other 2,999,000 bytes still have to
    // be taken from the pipe, or head could not end with success.
    limited.outputLimit = 1000;
    auto cut = RunChild({"/usr/bin/head", "-c", "3000000", "/dev/zero"}, &out, limited);
    ASSERT_TRUE(cut.ok());
    EXPECT_TRUE(cut->Succeeded()) << "the child must not block on a full pipe";
    // out still held the first run's bytes, so the exact size also shows that a run replaces the
    // text and does not append to it.
    EXPECT_EQ(out.size(), 1000u);
}

TEST(ProcessTest, StandardErrorIsDiscardedOrMerged) {
    std::string out;
    ASSERT_TRUE(RunChild({kShell, "-c", "echo out; echo err >&2"}, &out).ok());
    EXPECT_EQ(out, "out\n");
    ProcessOptions merged;
    merged.output = ChildOutput::kCaptureMerged;
    ASSERT_TRUE(RunChild({kShell, "-c", "echo out; echo err >&2"}, &out, merged).ok());
    // With both streams merged, the lines stand in the order in which the shell wrote them.
    EXPECT_EQ(out, "out\nerr\n");
}

TEST(ProcessTest, BothStreamsGoToAGivenDescriptorAfterWhatWasWrittenThere) {
    char name[] = "/tmp/qv_process_out_XXXXXX";
    int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    // Writing first moves the file's offset to 5. The child shares that offset through the
    // inherited descriptor, so its output starts behind these bytes and not over them.
    ASSERT_EQ(::write(fd, "ours\n", 5), 5);
    ProcessOptions options;
    options.output = ChildOutput::kDescriptor;
    options.outputFd = fd;
    auto run = RunChild({kShell, "-c", "echo out; echo err >&2; echo again"}, nullptr, options);
    ASSERT_TRUE(run.ok());
    EXPECT_TRUE(run->Succeeded());
    // The child's 4 + 4 + 6 bytes moved the shared offset from 5 to 19, where this line starts.
    // The write also shows that the descriptor stays open on our side.
    ASSERT_EQ(::write(fd, "ours again\n", 11), 11);
    char buffer[128] = {};
    // pread takes its own position and leaves the shared offset alone. The last byte of the zeroed
    // buffer is spared as the terminator.
    EXPECT_GT(::pread(fd, buffer, sizeof(buffer) - 1, 0), 0);
    EXPECT_STREQ(buffer, "ours\nout\nerr\nagain\nours again\n");
    ::close(fd);

    // Capture modes need no descriptor, but kDescriptor does: -1 is refused with an error and no
    // process is handed back.
    options.outputFd = -1;
    auto none = Process::Start({"/bin/true"}, options);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().win32, win32::kInvalidHandle);
}

TEST(ProcessTest, InputIsWrittenAndClosed) {
    ProcessOptions options;
    options.output = ChildOutput::kCapture;
    // More than a pipe holds, so the input has to be fed while the child reads. tail prints its
    // last line only at the end of the input, so it also has to be closed.
    options.input = std::string(200000, 'x') + "\nend\n";
    std::string out;
    auto run = RunChild({"/usr/bin/tail", "-n", "1"}, &out, options);
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(out, "end\n");
}

TEST(ProcessTest, EnvironmentSettingsReplaceOrJoinOurOwn) {
    ProcessOptions options;
    options.output = ChildOutput::kCapture;
    // PATH takes the place of our own value, QV_PROCESS_TEST is added, and HOME is not named and
    // so must come through as we have it.
    options.environment = {"PATH=/qv/bin", "QV_PROCESS_TEST=set"};
    std::string out;
    ASSERT_TRUE(
        RunChild({kShell, "-c", "echo \"$PATH|$QV_PROCESS_TEST|${HOME:+home}\""}, &out, options).ok());
    EXPECT_EQ(out, std::string("/qv/bin|set|") + (std::getenv("HOME") ? "home" : "") + "\n");
}

TEST(ProcessTest, FindsAProgramInTheFirstFoldersThenInThePath) {
    char folder[] = "/tmp/qvfind.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    std::string own = std::string(folder) + "/sh";
    std::string plain = std::string(folder) + "/qv-not-executable";
    for (const std::string& path : {own, plain}) {
        // Only sh gets execute permission; the other file is there to be passed over by the
        // search.
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, path == own ? 0755 : 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // The PATH has an sh too, but the given folders are searched first.
    EXPECT_EQ(FindProgram("sh", {folder}), own);
    auto fromPath = FindProgram("sh");
    ASSERT_TRUE(fromPath);
    EXPECT_NE(*fromPath, own);
    EXPECT_EQ(FindProgram("qv-not-executable", {folder}), std::nullopt);
    EXPECT_EQ(FindProgram("qv-no-such-program", {folder}), std::nullopt);
    EXPECT_EQ(FindProgram("", {folder}), std::nullopt);
    // A name with a slash is not searched for and comes back as it stands; the test makes no such
    // file.
    EXPECT_EQ(FindProgram("./relative/name"), "./relative/name");
    ::unlink(own.c_str());
    ::unlink(plain.c_str());
    ::rmdir(folder);
}

TEST(ProcessTest, AHungChildAndWhatItStartedAreKilledWhenTheWaitRunsOut) {
    ProcessOptions options;
    options.output = ChildOutput::kCapture;
    // The shell puts sleep in the background, prints its process id and waits for it. That makes a
    // grandchild whose id we can read from the output.
    auto process = Process::Start({kShell, "-c", "sleep 30 & echo $!; wait"}, options);
    ASSERT_TRUE(process.ok());
    // A Wait that runs out reports kWaitTimeout and leaves the child running. It also collects the
    // output, which the next step reads.
    auto first = process->Wait(300ms);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error().win32, win32::kWaitTimeout);
    pid_t grandchild = std::stoi(process->Output());
    // Opened while the grandchild is alive: the descriptor stays tied to this process, whereas its
    // number could be given to another one after its end.
    int grandchildFd = qv::platform::detail::PidfdOpen(grandchild);
    ASSERT_GE(grandchildFd, 0);
    auto start = std::chrono::steady_clock::now();
    ProcessExit exit = process->WaitOrKill(200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_TRUE(exit.killed);
    EXPECT_FALSE(exit.exited);
    EXPECT_EQ(exit.code, SIGKILL);
    pollfd ended{grandchildFd, POLLIN, 0};
    // A pidfd turns readable when its process ends, so 1 means that the grandchild is gone and 0
    // that the 5 s ran out.
    EXPECT_EQ(::poll(&ended, 1, 5000), 1) << "the child's own child survived";
    ::close(grandchildFd);
}

TEST(ProcessTest, IgnoredSignalsAndOurDescriptorsDoNotReachTheChild) {
    struct sigaction ignore {
    }, old{};
    // An ignored signal stays ignored across exec, so the child would inherit this unless the
    // start resets it. The old action is put back as soon as the child has run.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    auto piped = RunChild({kShell, "-c", "kill -PIPE $$"});
    ::sigaction(SIGPIPE, &old, nullptr);
    ASSERT_TRUE(piped.ok());
    EXPECT_FALSE(piped->exited) << "SIGPIPE stayed ignored in the child";

    int leaked = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(leaked, 0);
    // The shell looks for the number among its own open descriptors; test exits with 1 when it is
    // not there.
    auto seen = RunChild({kShell, "-c", "test -e /proc/$$/fd/" + std::to_string(leaked)});
    ::close(leaked);
    ASSERT_TRUE(seen.ok());
    EXPECT_EQ(seen->code, 1) << "descriptor " << leaked << " reached the child";
}

TEST(ProcessTest, DestroyingARunningChildKillsAndReapsIt) {
    pid_t pid;
    {
        auto process = Process::Start({"/bin/sleep", "30"});
        ASSERT_TRUE(process.ok());
        pid = process->Id();
    }
    // Signal 0 is not delivered and only asks whether the process exists. A zombie still does, so
    // this fails unless the child was both killed and reaped.
    EXPECT_NE(::kill(pid, 0), 0) << "the child is still there (or a zombie)";
}

TEST(ProcessListTest, FindsAChildByItsExecutableNameAndEndsIt) {
    auto process = Process::Start({"/bin/sleep", "30"});
    ASSERT_TRUE(process.ok());
    auto pids = FindProcessesByName("sleep");
    // Other programs called sleep may be running, so the test looks for its own child and does not
    // compare the whole list.
    EXPECT_NE(std::find(pids.begin(), pids.end(), process->Id()), pids.end());
    auto prefix = FindProcessesByName("slee");
    EXPECT_EQ(std::find(prefix.begin(), prefix.end(), process->Id()), prefix.end()) << "names match exactly";
    // The wrong name ends nothing.
    auto wrong = EndProcess(process->Id(), 1s, "bash");
    EXPECT_FALSE(wrong.ok());
    // A Wait of no time fails only while the child is still running.
    EXPECT_FALSE(process->Wait(0ms).ok());
    EXPECT_TRUE(EndProcess(process->Id(), 5s, "sleep").ok());
    auto exit = process->Wait(5s);
    ASSERT_TRUE(exit.ok());
    // sleep does not resist SIGTERM, so it ends within the grace time and SIGKILL is not needed.
    EXPECT_EQ(exit->code, SIGTERM);
    EXPECT_FALSE(EndProcess(process->Id(), 1s).ok()) << "a reaped process is gone";
}

TEST(ProcessListTest, ListsEveryProcessWithTheFullPathOfItsExecutable) {
    auto process = Process::Start({"/bin/sleep", "30"});
    ASSERT_TRUE(process.ok());
    auto images = ListProcessImages();
    ASSERT_TRUE(images.ok());
    auto find = [&](pid_t pid) {
        return std::find_if(images->begin(), images->end(),
                            [pid](const ProcessImage& p) { return p.pid == pid; });
    };
    auto child = find(process->Id());
    ASSERT_NE(child, images->end());
    char resolved[4096] = {};
    // /bin or sleep itself may be a symbolic link, while the list gives the path of the real file.
    ASSERT_NE(::realpath("/bin/sleep", resolved), nullptr);
    EXPECT_EQ(child->path, resolved);
    auto self = find(::getpid());
    ASSERT_NE(self, images->end());
    char own[4096] = {};
    // readlink writes no terminating zero; the zeroed array and the spared last byte supply it.
    ASSERT_GT(::readlink("/proc/self/exe", own, sizeof(own) - 1), 0);
    EXPECT_EQ(self->path, own);
}

TEST(ProcessListTest, AProcessThatIgnoresTerminationIsKilledAfterTheGraceTime) {
    ProcessOptions options;
    options.output = ChildOutput::kCapture;
    auto process =
        Process::Start({kShell, "-c", "trap '' TERM; echo ready; while :; do sleep 1; done"}, options);
    ASSERT_TRUE(process.ok());
    // ready is printed only after the trap is set. Without this wait, up to 3000 * 10 ms = 30 s,
    // the signal could arrive before the shell ignores it.
    for (int i = 0; i < 3000 && process->Output().empty(); ++i) (void)process->Wait(10ms);
    ASSERT_EQ(process->Output(), "ready\n");
    // SIGTERM has no effect here, so the 200 ms pass and SIGKILL follows, as the exit code below
    // shows.
    EXPECT_TRUE(EndProcess(process->Id(), 200ms).ok());
    auto exit = process->Wait(5s);
    ASSERT_TRUE(exit.ok());
    EXPECT_EQ(exit->code, SIGKILL);
}

}  // namespace
