#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/test_env.h"

namespace qvtest {

// A throwaway copy of this machine: an overlay of / whose changes stay in a tmpfs of a
// private mount namespace, with a process namespace, /proc, /run and /tmp of its own.
// Commands run in it as root (chrooted, with a clean environment); the folders given
// are seen at their own paths. Its network is the machine's, or a named network
// namespace's (one of "ip netns"). A package installed there runs its maintainer scripts
// for real, and its programs see only the processes of the copy; nothing of it is left
// once the object goes, since ending its first process ends both namespaces.
class ThrowawaySystem {
public:
    ThrowawaySystem() = default;
    ~ThrowawaySystem();
    ThrowawaySystem(const ThrowawaySystem&) = delete;
    ThrowawaySystem& operator=(const ThrowawaySystem&) = delete;

    // Why a copy cannot be made here; empty when it can.
    static std::string Unavailable();

    // Makes the copy; the reason when it could not be made.
    std::optional<std::string> Open(const std::vector<std::string>& visibleFolders,
                                    const std::string& networkNamespace = {});

    // Runs the program inside; its exit status (-1 on a signal or when it could not
    // start), standard output and error together in output.
    int Run(const std::vector<std::string>& argv, std::string* output = nullptr) const;
    // Runs a shell command line inside.
    int Shell(const std::string& command, std::string* output = nullptr) const;
    bool Exists(const std::string& path) const;
    std::optional<std::string> ReadFile(const std::string& path) const;
    // What changed in the copy since it was made: one "TYPE /path" a line, TYPE as find's
    // %y ("c" for a deleted file's mark, "f", "d", "l"...).
    std::string ChangedPaths() const;

private:
    TempDir dir_;
    std::optional<qv::platform::Process> holder_;
    pid_t firstProcess_ = -1;
};

}  // namespace qvtest
