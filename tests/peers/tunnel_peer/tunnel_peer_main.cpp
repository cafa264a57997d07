// qv_tunnel_peer: a broker and a Vastrel tunnel server for the tests and the local demo.
// Usage: qv_tunnel_peer [options]; see README.md beside this file.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/peers/tunnel_peer/peer_options.h"
#include "tests/peers/tunnel_peer/tunnel_server.h"

namespace {

int g_stopWrite = -1;

void OnStopSignal(int) {
    char c = 1;
    [[maybe_unused]] ssize_t n = ::write(g_stopWrite, &c, 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string why;
    std::optional<qvpeer::Options> options = qvpeer::ParseOptions(argc, argv, &why);
    if (!options) {
        std::fprintf(stderr, "qv_tunnel_peer: %s\n", why.c_str());
        return 2;
    }
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) return 1;
    g_stopWrite = stop[1];
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    qvpeer::TunnelServer server(std::move(*options));
    if (!server.Start(&why)) {
        std::fprintf(stderr, "qv_tunnel_peer: %s\n", why.c_str());
        return 1;
    }
    server.Run(stop[0]);
    return 0;
}
