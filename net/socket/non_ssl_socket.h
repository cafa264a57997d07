#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "net/proxy/proxy_auth_base.h"
#include "net/socket/socket_exception.h"
#include "net/socket/socket_interface.h"

namespace Kvor::Net {

// A TCP socket that reaches its peer directly or through an HTTP proxy's CONNECT tunnel.
// One thread connects it; afterwards one thread may recv while another sends.
class CNonSSLSocket : public CSocketInterface {
public:
    // How long the proxy may take for each read of its reply, by default.
    static constexpr int PROXY_READ_TIMEOUT_MS = 30000;
    // How long a blocking TCP connect may take before the next address is tried.
    static constexpr int TCP_CONNECT_TIMEOUT_MS = 21000;
    // The largest proxy reply header taken.
    static constexpr size_t PROXY_HEADER_MAX = 32 * 1024;

    CNonSSLSocket() = default;
    ~CNonSSLSocket() override;

    void setHostPort(const std::string& host, uint16_t port) override;
    void setConnectAddress(const std::string& address) override { connectAddress_ = address; }
    bool connect() override;
    int waitConnect(int milliseconds) override;
    void listen() override;
    std::unique_ptr<CSocketInterface> accept() override;
    void close() override;
    int recv(char* buffer, int size) override;
    int send(const char* buffer, int size) override;
    // One sendmsg over every piece.
    int sendGather(const SendPiece* pieces, int count) override;
    SocketHandle getSocket() const override { return fd_; }
    std::string getHost() const override { return host_; }
    bool getPeerName(std::string& host, uint16_t& port) const override;
    void setNonBlocking() override;
    void setUserData(void* data) override { userData_ = data; }
    void* getUserData() const override { return userData_; }
    void setProxy(const std::string& host, uint16_t port, const std::string& user,
                  const std::string& password) override;

    // The proxy's time per read of its reply (tests shorten it).
    void setProxyReadTimeout(int milliseconds) { proxyReadTimeoutMs_ = milliseconds; }

    // What the proxy authentication schemes read and keep.
    uint16_t getPort() const { return port_; }
    const std::string& getProxyUser() const { return proxyUser_; }
    const std::string& getProxyPassword() const { return proxyPassword_; }
    // The header of the proxy's last reply.
    const std::string& getProxyResponse() const { return proxyResponse_; }
    Proxy::ProxyAuthState& authState() { return authState_; }

protected:
    // Connection stages.
    static constexpr int STAGE_NONE = 0;
    static constexpr int STAGE_TCP = 1;
    static constexpr int STAGE_TUNNEL = 2;

    bool hasProxy() const { return !proxyHost_.empty(); }

    // Opens the TCP connection to the proxy, or to the host without one.
    void tcpConnect();
    void totMeasures(SocketHandle fd);
    // Sends the CONNECT request for this TCP connection.
    void SendProxyConnect();
    // Waits for the proxy's reply, then reads its header: the status.
    int RecvProxyConnect(int milliseconds);
    int AnalyzeProxyResponse();
    // Reads away the body of a 407 reply whose connection is kept.
    void DiscardProxyResponseBody();

    int stage() const { return stage_; }

private:
    explicit CNonSSLSocket(SocketHandle accepted, bool nonBlocking);

    // "Proxy-Authorization: ...\r\n" for the next request, from the challenge in the
    // stored proxy response.
    std::string GenerateAuthLine();

    // One address that a connect may try.
    struct Candidate {
        int family = 0;
        int type = 0;
        int protocol = 0;
        sockaddr_storage address{};
        socklen_t length = 0;
    };
    // Tries the candidates left in order: connected, or (non-blocking) one in progress
    // (CASyncScoketException); throws when none is left.
    void ConnectNextCandidate(std::string failure);

    void CheckConnectTarget(const char* where) const;
    // Waits up to the time for the handle to become readable; false on time-out.
    bool WaitReadable(int milliseconds, bool* failed = nullptr);
    int PeekSome(char* buffer, int size);
    void ConsumeExactly(size_t count, std::string* keep);
    std::string ReadBodyLine();
    void SkipBody(uint64_t count);
    void SendAll(const std::string& data);

    SocketHandle fd_ = INVALID_SOCKET_HANDLE;
    std::string host_;
    uint16_t port_ = 0;
    std::string connectAddress_;
    void* userData_ = nullptr;
    bool nonBlocking_ = false;
    int stage_ = STAGE_NONE;
    std::string proxyHost_;
    uint16_t proxyPort_ = 0;
    std::string proxyUser_;
    std::string proxyPassword_;
    Proxy::ProxyAuthState authState_;
    std::string proxyResponse_;
    // 407 answers seen by waitConnect since connect.
    int proxyRetry_ = 0;
    bool requestSent_ = false;
    int proxyReadTimeoutMs_ = PROXY_READ_TIMEOUT_MS;
    // The addresses a non-blocking connect has not tried yet, and when it began the current one.
    std::deque<Candidate> candidates_;
    std::chrono::steady_clock::time_point attemptStart_{};
};

}  // namespace Kvor::Net
