#pragma once

// The scripted pipe peer (tests/peers/pipe_peer.cpp) as a test drives it. A test target
// that includes this gives kPipePeerPath in its qv_build_paths and depends on qv_pipe_peer.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/interactive_child.h"
#include "tests/support/test_env.h"

namespace qvtest {

inline std::vector<std::string> PipePeerArgs(std::vector<std::string> steps) {
    steps.insert(steps.begin(), qvtest::build::kPipePeerPath);
    return steps;
}

class PipePeer : public InteractiveChild {
public:
    explicit PipePeer(std::vector<std::string> steps) : InteractiveChild(PipePeerArgs(std::move(steps))) {}
    // The peer's next line, or "<none>" when it said nothing in time.
    std::string Next(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return ReadLine(timeout).value_or("<none>");
    }
    // Lets a peer waiting at "hold" go on.
    void Go() { WriteLine("go"); }
};

// Escapes as the peer's "send=" step reads them.
inline std::string PeerEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

// Tests that run a peer as another user need root and the user "nobody".
inline bool CanRunAsNobody() { return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr; }

inline uint32_t NobodyUid() { return ::getpwnam("nobody")->pw_uid; }

// Lets other users reach the isolated runtime folder's sockets (search permission only).
inline void LetOthersTraverse(const IsolatedFolders& folders) {
    ::chmod(folders.root().c_str(), 0711);
    ::chmod(folders.runtime().c_str(), 0755);
}

}  // namespace qvtest
