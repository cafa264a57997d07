#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qvpeer {

// One accepted connection, plain or TLS, read with a buffer of its own. One thread reads
// and writes it; Abort (from any thread) makes a blocked read return.
class PeerStream {
public:
    // Takes the descriptor; ctx null: plain TCP.
    PeerStream(int fd, SSL_CTX* ctx);
    ~PeerStream();
    PeerStream(const PeerStream&) = delete;
    PeerStream& operator=(const PeerStream&) = delete;

    // The TLS handshake (true at once for plain TCP).
    bool Accept();
    // One line with its CRLF; nullopt at the peer's close, an error, or a line longer than the limit.
    std::optional<std::string> ReadLine(size_t limit = 8192);
    // The buffered bytes, or what the next read brings; empty at the end.
    std::string ReadSome();
    // Everything, unless the byte budget runs out first (then the connection closes) or the
    // connection breaks; false then.
    bool Write(std::string_view data);
    // Closes after this many more bytes (close-after faults); negative: never.
    void SetByteBudget(long bytes) { budget_ = bytes; }
    // An orderly end: TLS close_notify, then FIN.
    void Close();
    void Abort();
    bool closed() const { return closed_.load(); }

private:
    // Raw read into buf; 0 at the end or on an error.
    size_t ReadRaw(char* buf, size_t size);
    bool WriteRaw(std::string_view data);

    int fd_;
    SSL* ssl_ = nullptr;
    std::string in_;
    long budget_ = -1;
    std::atomic<bool> closed_{false};
};

}  // namespace qvpeer
