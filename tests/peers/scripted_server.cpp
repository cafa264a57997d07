/*
 * Plays a TCP peer on loopback for tests: one thread accepts connections and runs the test's
 * handler on each before it accepts the next. The handler works through a PeerConnection, whose
 * reads and pauses poll stopFd_, an eventfd shared with the server. The destructor makes that
 * eventfd readable and nothing reads it back, so it stays readable and later polls, in the handler
 * and in Run alike, return at once. The destructor then joins the thread, so it finishes only
 * after a running handler has returned.
 */
#include "tests/peers/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace qvtest {
namespace {

int BindLoopback(int family, uint16_t port) {
    int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Large enough and aligned for either family, so one buffer serves both; length tells bind
    // which form it holds.
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&address);
        a->sin6_family = AF_INET6;
        a->sin6_addr = in6addr_loopback;
        a->sin6_port = htons(port);
        length = sizeof *a;
    } else {
        auto* a = reinterpret_cast<sockaddr_in*>(&address);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(port);
        length = sizeof *a;
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return fd;
}

uint16_t LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

}  // namespace

uint16_t FreeLoopbackPort(int family) {
    int fd = BindLoopback(family, 0);
    uint16_t port = LocalPort(fd);
    ::close(fd);
    return port;
}

bool PeerConnection::WaitReadable(std::chrono::steady_clock::time_point deadline) {
    while (true) {
        // Rounded up, so that 0.4 ms left polls for 1 ms instead of spinning with a time-out of 0.
        // A deadline less than 1 ms past rounds to 0 and still polls once, so a zero time-out can
        // pick up data that is already there.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return false;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        return fds[0].revents != 0;  // data that has come is still read while stopping
    }
}

std::string PeerConnection::ReadUntil(std::string_view delim, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string data;
    // One byte is taken per recv, so what follows delim stays in the socket for the next read.
    // After a time-out or a close the partial data is returned; the caller tells by whether it
    // ends with delim.
    while (data.size() < delim.size() || data.compare(data.size() - delim.size(), delim.size(), delim) != 0) {
        if (!WaitReadable(deadline)) break;
        char c;
        if (::recv(fd_, &c, 1, 0) != 1) break;
        data += c;
    }
    return data;
}

std::string PeerConnection::ReadSome(std::chrono::milliseconds timeout) {
    if (!WaitReadable(std::chrono::steady_clock::now() + timeout)) return {};
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool PeerConnection::Write(std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void PeerConnection::Pause(std::chrono::milliseconds time) {
    pollfd stop{stopFd_, POLLIN, 0};
    ::poll(&stop, 1, static_cast<int>(time.count()));
}

bool PeerConnection::WaitClosed(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (WaitReadable(deadline)) {
        // What arrives is thrown away. A result of 0 is an orderly close; an error, such as a
        // reset by the peer, counts as closed too.
        if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
    return false;
}

void PeerConnection::Reset() {
    // Linger on with a time of 0 makes close send a reset instead of the normal ending. The -1
    // then tells Run not to close the descriptor again, as its number may already belong to
    // another file.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    fd_ = -1;
}

ScriptedServer::ScriptedServer(Handler handler, int family) : handler_(std::move(handler)) {
    listenFd_ = BindLoopback(family, 0);
    port_ = LocalPort(listenFd_);
    if (::listen(listenFd_, 16) != 0) throw std::runtime_error("listen failed");
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, because Run uses both descriptors from its first step.
    thread_ = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer() {
    uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
}

void ScriptedServer::Run() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before accept, so connections still queued at the stop are not handed to the
        // handler.
        if (fds[1].revents) return;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        // Counted before the handler runs, so the first connection's handler already sees
        // connections() return 1.
        ++connections_;
        PeerConnection connection(fd, stopFd_);
        handler_(connection);
        if (connection.fd() >= 0) ::close(connection.fd());
    }
}

}  // namespace qvtest
