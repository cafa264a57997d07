/*
 * Runs a small HTTP server on its own thread for tests of the install report. Serve takes one
 * connection at a time, stores what the client sent under the mutex and signals the waiting test
 * before it answers, so a client that has its answer is already counted. The destructor wakes the
 * thread through an eventfd and joins it; connections kept by a stalled server close after that,
 * with the members.
 */
#include "tests/setupwise/report_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/html/page_client.h"

namespace setupwisetest {

ReportServer::ReportServer(bool stalled) : stalled_(stalled) {
    listener_ = qvtest::ListenOnLoopback(&port_, true);
    wake_ = qv::platform::UniqueFd(::eventfd(0, EFD_CLOEXEC));
    thread_ = std::thread([this] { Serve(); });
}

ReportServer::~ReportServer() {
    uint64_t one = 1;
    (void)!::write(wake_.Get(), &one, sizeof one);
    thread_.join();
}

void ReportServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        qv::platform::UniqueFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.Valid()) continue;
        // Reads the head, then whatever else the client sends at once.
        std::string request;
        char buffer[4096];
        for (;;) {
            pollfd in{connection.Get(), POLLIN, 0};
            // Until the blank line has come the wait is 20 s; after it, 200 ms of silence ends the
            // request, which leaves time for body bytes sent separately.
            bool headDone = request.find("\r\n\r\n") != std::string::npos;
            if (::poll(&in, 1, headDone ? 200 : 20000) <= 0) break;
            ssize_t got = ::recv(connection.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<size_t>(got));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            arrived_.notify_all();
        }
        if (stalled_) {
            std::lock_guard lock(mutex_);
            held_.push_back(std::move(connection));
            continue;
        }
        // Content-Length 5 counts the three digits and the CR LF.
        const std::string answer = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n200\r\n";
        (void)!::send(connection.Get(), answer.data(), answer.size(), MSG_NOSIGNAL);
    }
}

std::string ReportServer::WaitRequest(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [this] { return !requests_.empty(); })) return {};
    return requests_.front();
}

size_t ReportServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

}  // namespace setupwisetest
