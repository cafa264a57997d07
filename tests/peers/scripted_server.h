#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace qvtest {

using namespace std::chrono_literals;

// Loopback port that nothing listens on right now (bound to port 0, then released).
uint16_t FreeLoopbackPort(int family = AF_INET);

// One accepted connection of a ScriptedServer. Every wait ends early when the server stops.
class PeerConnection {
public:
    PeerConnection(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}

    // Reads until what was read ends with delim (or the time runs out, or the peer closes).
    std::string ReadUntil(std::string_view delim, std::chrono::milliseconds timeout = 5s);
    // Whatever arrives within the time (at least one read's worth when something comes).
    std::string ReadSome(std::chrono::milliseconds timeout = 5s);
    // Writes all of data; each call leaves as its own segment (no Nagle delay).
    bool Write(std::string_view data);
    // Sleeps, or less when the server stops.
    void Pause(std::chrono::milliseconds time);
    // Holds the connection until the peer closes it or the time runs out; true when closed.
    bool WaitClosed(std::chrono::milliseconds timeout = 5s);
    // Ends the connection with a reset.
    void Reset();
    int fd() const { return fd_; }

private:
    // Waits for the connection to become readable; false on time-out or stop.
    bool WaitReadable(std::chrono::steady_clock::time_point deadline);

    int fd_;
    int stopFd_;
};

// A TCP server on loopback whose handler plays a peer (a fake proxy, a tunnel target):
// connections are accepted one after another and each is handed to the handler.
class ScriptedServer {
public:
    using Handler = std::function<void(PeerConnection&)>;

    explicit ScriptedServer(Handler handler, int family = AF_INET);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

private:
    void Run();

    Handler handler_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace qvtest
