/*
 * Builds a disposable overlay of the root file system in new mount and process namespaces and runs
 * programs in it as root. Open starts unshare with a shell script that mounts the copy, waits for
 * the script's "ready" line and then looks up the host's process id of that shell. The other calls
 * enter the namespaces through this id with nsenter, so before a successful Open they report
 * failure or return nothing. The destructor drops the holder process, on which the namespaces
 * depend.
 */
#include "tests/installer/throwaway_system.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qvtest {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUnshare = "/usr/bin/unshare";
constexpr const char* kNsenter = "/usr/bin/nsenter";
constexpr const char* kChroot = "/usr/sbin/chroot";
// A package installation with its maintainer scripts, under a sanitizer on a busy machine.
constexpr auto kCommandLimit = 600s;
constexpr auto kOpenLimit = 60s;

// Run by the first process of the namespaces: makes the copy, says so, and stays.
constexpr const char* kHolderScript = R"SH(set -e
d=$1; shift
mount -t tmpfs -o mode=0700 qvthrowaway "$d"
mkdir "$d/upper" "$d/work" "$d/root"
mount -t overlay qvthrowaway -o "lowerdir=/,upperdir=$d/upper,workdir=$d/work" "$d/root"
mount -t proc proc "$d/root/proc"
mount --rbind /dev "$d/root/dev"
mount -t tmpfs -o mode=1777 tmpfs "$d/root/dev/shm"
mount -t tmpfs -o mode=0755 tmpfs "$d/root/run"
mount -t tmpfs -o mode=1777 tmpfs "$d/root/tmp"
for folder in "$@"; do
    mkdir -p "$d/root$folder"
    mount --bind "$folder" "$d/root$folder"
done
echo ready
# The first process of the namespace takes the exit status of every process left to it, as
# an init does, so that nothing ended stays behind as a zombie.
exec /usr/bin/perl -e 'while (1) { sleep 1 if wait() == -1 }'
)SH";

// The environment of a root login, with the sanitizers' settings of the test run.
std::vector<std::string> CleanEnvironment() {
    // The result is the front part of a command line, not a list of variables: env -i drops the
    // inherited environment, sets these, then runs whatever words the caller appends.
    std::vector<std::string> env = {"/usr/bin/env", "-i",
                                    "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                    "HOME=/root", "LANG=C.UTF-8"};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
}

// The host's id of the holder's shell: the only child of the unshare process.
pid_t ChildOf(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    // Stays -1 when the list cannot be opened or is empty, which Open treats as not found.
    pid_t child = -1;
    children >> child;
    return child;
}

}  // namespace

// Returns the first obstacle met, root before tools, so the text can serve as the reason for
// skipping a test.
std::string ThrowawaySystem::Unavailable() {
    if (::geteuid() != 0) return "making a throwaway copy of the system needs root";
    for (const char* tool : {kUnshare, kNsenter, kChroot})
        if (::access(tool, X_OK) != 0) return std::string(tool) + " is missing";
    return {};
}

std::optional<std::string> ThrowawaySystem::Open(const std::vector<std::string>& visibleFolders,
                                                 const std::string& networkNamespace) {
    std::vector<std::string> argv;
    // nsenter comes first so that unshare and its children inherit the network. A name "lan"
    // gives: nsenter --net=/run/netns/lan -- unshare ...
    if (!networkNamespace.empty()) argv = {kNsenter, "--net=/run/netns/" + networkNamespace, "--"};
    // Private propagation keeps the script's mounts out of the host, and --kill-child ends the
    // shell when unshare dies. After -c and the script, "sh" becomes $0, the temporary folder $1,
    // and the visible folders the rest.
    std::vector<std::string> holder = {kUnshare,  "--mount",      "--pid",   "--fork", "--propagation",
                                       "private", "--kill-child", "/bin/sh", "-c",     kHolderScript,
                                       "sh",      dir_.path()};
    argv.insert(argv.end(), holder.begin(), holder.end());
    argv.insert(argv.end(), visibleFolders.begin(), visibleFolders.end());
    qv::platform::ProcessOptions options;
    // Merged, so a failed mount's message ends up in the reason returned below.
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    auto started = qv::platform::Process::Start(argv, options);
    if (!started) return "unshare could not be started";
    holder_.emplace(std::move(*started));
    auto deadline = std::chrono::steady_clock::now() + kOpenLimit;
    while (holder_->Output().find("ready\n") == std::string::npos) {
        // The holder is meant to stay, so an end before "ready" means that a step failed under set
        // -e. The 100 ms wait also paces the loop.
        if (holder_->Wait(100ms).ok()) return "the copy could not be made: " + holder_->Output();
        if (std::chrono::steady_clock::now() > deadline) return "the copy was not made in time";
    }
    firstProcess_ = ChildOf(holder_->Id());
    if (firstProcess_ <= 0) return "the first process of the copy was not found";
    return std::nullopt;
}

ThrowawaySystem::~ThrowawaySystem() {
    // Killing the holder's group ends the first process of the namespaces, and with it
    // every process inside; the mounts go with the last of them.
    holder_.reset();
}

int ThrowawaySystem::Run(const std::vector<std::string>& argv, std::string* output) const {
    if (firstProcess_ <= 0) return -1;
    // Entering the mount namespace leaves the root at the host's, hence the chroot into the
    // overlay. The full order is nsenter, chroot, env with its settings, then the program.
    std::vector<std::string> command = {kNsenter,  "--target", std::to_string(firstProcess_),
                                        "--mount", "--pid",    "--net",
                                        "--",      kChroot,    dir_.path() + "/root"};
    std::vector<std::string> env = CleanEnvironment();
    command.insert(command.end(), env.begin(), env.end());
    command.insert(command.end(), argv.begin(), argv.end());
    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    std::string text;
    auto exit = qv::platform::RunProcess(command, kCommandLimit, options, &text);
    // Handed over before the exit is checked, so a caller sees what was printed even when the
    // result is -1.
    if (output) *output = text;
    if (!exit || !exit->exited) return -1;
    return exit->code;
}

int ThrowawaySystem::Shell(const std::string& command, std::string* output) const {
    return Run({"/bin/sh", "-c", command}, output);
}

bool ThrowawaySystem::Exists(const std::string& path) const {
    // A -1 from Run, as before Open, reads as false too.
    return Run({"/usr/bin/test", "-e", path}) == 0;
}

std::optional<std::string> ThrowawaySystem::ReadFile(const std::string& path) const {
    std::string text;
    qv::platform::ProcessOptions options;
    if (firstProcess_ <= 0) return std::nullopt;
    std::vector<std::string> command = {
        kNsenter, "--target", std::to_string(firstProcess_), "--mount",  "--pid", "--net",
        "--",     kChroot,    dir_.path() + "/root",         "/bin/cat", "--",    path};
    // Standard output alone, so that a message from cat cannot mix with the file's content. An
    // empty file gives an empty string, a missing one no value.
    options.output = qv::platform::ChildOutput::kCapture;
    options.outputLimit = 64 << 20;
    auto exit = qv::platform::RunProcess(command, kCommandLimit, options, &text);
    if (!exit || !exit->Succeeded()) return std::nullopt;
    return text;
}

std::string ThrowawaySystem::ChangedPaths() const {
    if (firstProcess_ <= 0) return {};
    std::string text;
    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCapture;
    options.outputLimit = 64 << 20;
    // No chroot here: the upper folder lies beside the overlay's root, and its tmpfs is seen in
    // the holder's mount namespace. %P drops the starting folder, so a new regular file
    // upper/etc/x is printed as "f /etc/x"; -mindepth 1 leaves out the upper folder itself.
    qv::platform::RunProcess(
        {kNsenter, "--target", std::to_string(firstProcess_), "--mount", "--", "/usr/bin/find",
         dir_.path() + "/upper", "-mindepth", "1", "-printf", "%y /%P\\n"},
        kCommandLimit, options, &text);
    return text;
}

}  // namespace qvtest
