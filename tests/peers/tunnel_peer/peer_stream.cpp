/*
 * Carries one connection's bytes over a bare socket or through OpenSSL, depending on whether ssl_
 * is set; with TLS, Accept has to come first. Reads pass through in_, which keeps whatever arrived
 * beyond a line for the next ReadLine or ReadSome. Write counts bytes against the budget and
 * leaves the sending to WriteRaw. Close and Abort share closed_, and once it is set no new raw
 * read or write starts.
 */
#include "tests/peers/tunnel_peer/peer_stream.h"

#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace qvpeer {

PeerStream::PeerStream(int fd, SSL_CTX* ctx) : fd_(fd) {
    if (ctx) {
        ssl_ = SSL_new(ctx);
        if (ssl_) SSL_set_fd(ssl_, fd_);
    }
}

PeerStream::~PeerStream() {
    // SSL_set_fd does not hand over the descriptor, so freeing the SSL leaves it open and it is
    // closed separately.
    if (ssl_) SSL_free(ssl_);
    ::close(fd_);
}

bool PeerStream::Accept() {
    if (!ssl_) return true;
    ERR_clear_error();
    return SSL_accept(ssl_) == 1;
}

size_t PeerStream::ReadRaw(char* buf, size_t size) {
    if (closed_) return 0;
    if (ssl_) {
        int n = SSL_read(ssl_, buf, static_cast<int>(size));
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    while (true) {
        ssize_t n = ::recv(fd_, buf, size, 0);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return 0;
    }
}

std::optional<std::string> PeerStream::ReadLine(size_t limit) {
    while (true) {
        // Searches the whole buffer again after each read, so a CRLF split between two reads is
        // found.
        size_t eol = in_.find("\r\n");
        if (eol != std::string::npos) {
            std::string line = in_.substr(0, eol + 2);
            in_.erase(0, eol + 2);
            return line;
        }
        if (in_.size() > limit) return std::nullopt;
        char buf[4096];
        size_t n = ReadRaw(buf, sizeof buf);
        if (n == 0) return std::nullopt;
        in_.append(buf, n);
    }
}

std::string PeerStream::ReadSome() {
    // Bytes that came in along with the last line are older than anything still in the socket, so
    // they go out first.
    if (!in_.empty()) return std::exchange(in_, std::string());
    char buf[16384];
    size_t n = ReadRaw(buf, sizeof buf);
    return std::string(buf, n);
}

bool PeerStream::WriteRaw(std::string_view data) {
    while (!data.empty()) {
        if (closed_) return false;
        if (ssl_) {
            int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
            if (n <= 0) return false;
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        // Without MSG_NOSIGNAL, sending to a connection the other side has closed would raise
        // SIGPIPE and by default end the process.
        ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool PeerStream::Write(std::string_view data) {
    if (budget_ < 0) return WriteRaw(data);
    // With a budget of 10, a write of 6 leaves 4; the next write of 6 sends 4, closes and returns
    // false. A write that uses up the budget exactly also closes, but returns true.
    size_t allowed = std::min<size_t>(data.size(), static_cast<size_t>(budget_));
    bool ok = WriteRaw(data.substr(0, allowed));
    budget_ -= static_cast<long>(allowed);
    if (budget_ > 0) return ok;
    Close();
    return ok && allowed == data.size();
}

void PeerStream::Close() {
    // Only the first call does the work, and after Abort there is nothing left to do.
    if (closed_.exchange(true)) return;
    if (ssl_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_RDWR);
}

// Leaves the SSL object alone, because the thread that owns the stream may be inside SSL_read and
// OpenSSL does not allow two threads in one SSL at once. Shutting down the socket is what wakes
// that thread.
void PeerStream::Abort() {
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace qvpeer
