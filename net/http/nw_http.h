#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/http/http_base.h"
#include "net/socket/socket_interface.h"

namespace Kvor::Util {

// HTTP/1.0 over the library's own sockets: directly or through an HTTP proxy's tunnel,
// plain or TLS. One request at a time; every wait is cut into short slices so that
// Cancel takes effect at once, and a transfer that stays silent too long fails.
class CNwHttp : public CHttpBase {
public:
    static constexpr const char* CACHE_CONTROL = "no-cache";
    // How long making the connection (proxy tunnel and TLS handshake included) may take.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{30000};
    // How long the peer may stay silent while the request is sent or the reply read.
    static constexpr std::chrono::milliseconds IDLE_TIMEOUT{60000};
    // The longest single wait: Cancel is seen within it.
    static constexpr std::chrono::milliseconds WAIT_SLICE{100};
    // The largest body kept in memory (GetToString, Post, GetToFile without a file).
    static constexpr size_t MEMORY_BODY_LIMIT = size_t{64} * 1024 * 1024;
    static constexpr size_t RECV_PIECE = size_t{16} * 1024;

    explicit CNwHttp(const std::string& proxyHost = "", uint16_t proxyPort = 0,
                     const std::string& proxyUser = "", const std::string& proxyPassword = "");
    ~CNwHttp() override;

    int GetToFile(const std::string& url, const std::string& fileName) override;
    int GetToString(const std::string& url, std::string& out) override;
    int Post(const std::string& url, const std::string& body, std::string& out) override;

    void SetProxy(const std::string& host, uint16_t port, const std::string& user,
                  const std::string& password) override;
    void SetSkipCertCheck(bool skip) override;
    void SetReservedCertFlag(bool flag) override;
    void SetAcceptTimeErrors(bool accept) override;
    // Each value is tried on a scratch TLS socket first: its failure is thrown (the TLS
    // socket's exceptions) and leaves the setting as it was.
    void SetCipher(const std::string& cipherList) override;
    void SetCACertString(const std::string& caCerts) override;
    void SetCertString(const std::string& cert) override;
    void SetKeyString(const std::string& key) override;

    // The limits (tests shorten them).
    void SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds idle);
    void SetMemoryBodyLimit(size_t bytes);

private:
    // Where the body of a reply goes.
    class BodyTarget;
    class FileTarget;
    class MemoryTarget;

    struct Target {
        std::string host;
        uint16_t port = 0;
        bool https = false;
        std::string path;
    };

    int Request(const std::string& url, const std::string* postBody, BodyTarget& body);
    std::shared_ptr<Net::CSocketInterface> MakeSocket(bool https, const Settings& settings);
    std::vector<std::string> ResolveAddresses(const Target& target);
    std::string BuildRequest(const Target& target, const Settings& settings,
                             const std::string* postBody) const;
    // One attempt; sent tells whether the request may have reached the peer.
    int Exchange(Net::CSocketInterface& socket, const std::string& request, BodyTarget& body, bool& sent);
    void Connect(Net::CSocketInterface& socket);
    void SendAll(Net::CSocketInterface& socket, const std::string& request);
    int ReadReply(Net::CSocketInterface& socket, BodyTarget& body);
    // Waits up to one slice for the socket; throws when the transfer was cancelled.
    void WaitSlice(Net::CSocketInterface& socket, int events);

    // The socket of the running request, and the lock that its proxy settings take.
    std::mutex socketLock_;
    std::shared_ptr<Net::CSocketInterface> socket_;

    std::chrono::milliseconds connectTimeout_ = CONNECT_TIMEOUT;
    std::chrono::milliseconds idleTimeout_ = IDLE_TIMEOUT;
    size_t memoryBodyLimit_ = MEMORY_BODY_LIMIT;
};

}  // namespace Kvor::Util
