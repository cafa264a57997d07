/*
 * Starts openssl s_server on a loopback port and hands it over once it is listening. Start finds
 * the program and makes up to three attempts through Launch, which picks a port, spawns the
 * process and polls its captured output. Output reads that same file, so it serves both the
 * startup check and the tests.
 */
#include "tests/peers/openssl_server.h"

#include <chrono>
#include <thread>

#include "tests/peers/scripted_server.h"

namespace qvtest {
namespace {

constexpr auto kStartWait = std::chrono::seconds(10);
// With 10 seconds for each try, a server that hangs silently can hold Start for about 30 seconds.
constexpr int kStartTries = 3;

}  // namespace

std::unique_ptr<OpenSslServer> OpenSslServer::Start(const std::vector<std::string>& args, std::string* why,
                                                    const std::string& workDir) {
    std::string openssl = FindProgram("openssl", {"/usr/bin/openssl"});
    if (openssl.empty()) {
        *why = "the openssl command is not installed";
        return nullptr;
    }
    // The port is free when chosen but may be taken before the server binds it.
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        // Each try gets a new object, hence a new folder and port choice. A failed one is
        // destroyed at the end of the pass, which stops its process; why keeps the message of the
        // last failure.
        std::unique_ptr<OpenSslServer> server(new OpenSslServer());
        if (server->Launch(openssl, args, why, workDir)) return server;
    }
    return nullptr;
}

bool OpenSslServer::Launch(const std::string& openssl, const std::vector<std::string>& args, std::string* why,
                           const std::string& workDir) {
    port_ = FreeLoopbackPort();
    std::vector<std::string> argv{openssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(port_)};
    // The caller's arguments follow the fixed ones, each passed as is with no shell to split or
    // expand it.
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = ChildProcess::Start(argv, dir_.Sub("output"), why, workDir);
    if (!process_) return false;
    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // s_server says ACCEPT once it listens.
        if (Output().find("ACCEPT") != std::string::npos) return true;
        // Catches a server that quits early, for instance over a port already taken, so the next
        // try starts without delay.
        if (!process_->Running()) {
            *why = "s_server ended at start: " + Output();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *why = "s_server did not come up: " + Output();
    return false;
}

std::string OpenSslServer::Output() const { return ReadFileBytes(dir_.Sub("output")); }

}  // namespace qvtest
