#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/protocol/broker_client.h"
#include "net/protocol/zr_client_interface.h"
#include "net/protocol/zr_reply.h"
#include "net/proxy/proxy_auto_config_source.h"
#include "net/proxy/proxy_entry.h"
#include "platform/base/event.h"

namespace Kvor::ZR::Protocol {

// The time limits of a connect; tests shorten them.
struct ZRTimeLimits {
    // A reply may keep the client waiting this long without a byte...
    std::chrono::milliseconds replyIdle{30000};
    // ...and take this long in all.
    std::chrono::milliseconds replyTotal{60000};
    // Opening one server connection: TCP, the proxy's tunnel and the TLS handshake.
    std::chrono::milliseconds serverConnect{30000};
};

// The whole tunnel client; the hub and PPP variants supply the banner, the user-agent
// line, the order of the information requests, the session connection and the frame
// header.
//
// Replies are collected from the session connection until they are complete, however the
// server's bytes were segmented; bytes after the LINK reply stay for the frame reader
// (RecvSession).
class CZRClient : public CZRClientInterface {
public:
    // Dialogue states.
    static constexpr int32_t STATE_START = 0;
    static constexpr int32_t STATE_UA = 1;
    static constexpr int32_t STATE_LOGIN = 2;
    static constexpr int32_t STATE_SESSION = 3;
    static constexpr int32_t STATE_INFO = 4;
    static constexpr int32_t STATE_LINKED = 5;
    static constexpr int32_t STATE_PROTOCOL_ERROR = 6;
    // Sub-states: the last line sent.
    static constexpr int32_t SUB_NONE = 0;
    static constexpr int32_t SUB_UA = 1;
    static constexpr int32_t SUB_USER = 2;
    static constexpr int32_t SUB_PASS = 3;
    static constexpr int32_t SUB_SESSION = 4;
    static constexpr int32_t SUB_LINK = 5;
    static constexpr int32_t SUB_HWADDR = 6;
    static constexpr int32_t SUB_IPADDR = 7;
    static constexpr int32_t SUB_ROUTE = 8;
    static constexpr int32_t SUB_DNSADDR = 9;

    static constexpr size_t ACCOUNT_MAX = 256;
    static constexpr size_t PASSWORD_MAX = 64;
    static constexpr size_t PROXY_TEXT_MAX = 256;
    static constexpr size_t ANTI_OVERLAP_SIZE = 32;
    // The longest reply taken: a route list of a few hundred lines fits well.
    static constexpr size_t REPLY_MAX = 64 * 1024;
    static constexpr int RECV_PIECE = 1024;
    static constexpr const char* DEFAULT_CLIENT_NAME = "VastrelClient";
    static constexpr const char* DEFAULT_CLIENT_VERSION = "1.0.0.0";
    static constexpr const char* DEFAULT_SERVER_CIPHER = "AES128-SHA";
    static constexpr const char* DEFAULT_ANTI_OVERLAP = "6b1f0c9e27d4a8530fe6c2b94a71d83e";

    ~CZRClient() override;

    void SetBrokerURI(const std::string& uri) override;
    Net::SocketHandle GetSocket() const override { return sessionHandle_.load(); }
    void SetAccount(const std::string& account) override;
    void SetPassword(const std::string& password) override;
    void SetUseSSL(bool useSSL) override { useSSL_ = useSSL; }
    void SetProxyHost(const std::string& host) override;
    void SetProxyPort(uint16_t port) override { proxyPort_ = port; }
    void SetProxyUser(const std::string& user) override;
    void SetProxyPassword(const std::string& password) override;
    void SetPacURL(const std::string& url) override;
    void SetBrokerCipher(const std::string& cipherList) override;
    void SetBrokerCACert(const std::string& pem) override;
    void SetBrokerCert(const std::string& pem) override;
    void SetBrokerKey(const std::string& pem) override;
    void SetServerCipher(const std::string& cipherList) override;
    void SetServerCACert(const std::string& pem) override;
    void SetServerCert(const std::string& pem) override;
    void SetServerKey(const std::string& pem) override;
    void SetBrokerSkipCertCheck(bool skip) override { brokerTls_.skipCertCheck = skip; }
    void SetBrokerReservedCertFlag(bool flag) override { brokerTls_.reservedCertFlag = flag; }
    void SetBrokerAcceptTimeErrors(bool accept) override { brokerTls_.acceptTimeErrors = accept; }
    void SetServerSkipCertCheck(bool skip) override { serverTls_.skipCertCheck = skip; }
    void SetServerReservedCertFlag(bool flag) override { serverTls_.reservedCertFlag = flag; }
    void SetServerAcceptTimeErrors(bool accept) override { serverTls_.acceptTimeErrors = accept; }
    void SetKeepAliveInterval(uint32_t milliseconds) override { keepAliveInterval_ = milliseconds; }
    void SetAntiOverlapString(const std::string& text) override;

    const std::string& GetBrokerURI() const override { return brokerUri_; }
    const std::string& GetAccount() const override { return account_; }
    const std::string& GetPassword() const override { return password_; }
    bool GetUseSSL() const override { return useSSL_; }
    const std::string& GetProxyHost() const override { return proxyHost_; }
    uint16_t GetProxyPort() const override { return proxyPort_; }
    const std::string& GetProxyUser() const override { return proxyUser_; }
    const std::string& GetProxyPassword() const override { return proxyPassword_; }
    const std::string& GetPacURL() const override { return pacUrl_; }
    const std::string& GetBrokerCipher() const override { return brokerCipher_; }
    const std::string& GetBrokerCACert() const override { return brokerTls_.caCert; }
    const std::string& GetBrokerCert() const override { return brokerTls_.cert; }
    const std::string& GetBrokerKey() const override { return brokerTls_.key; }
    const std::string& GetServerCipher() const override { return serverCipher_; }
    const std::string& GetServerCACert() const override { return serverTls_.caCert; }
    const std::string& GetServerCert() const override { return serverTls_.cert; }
    const std::string& GetServerKey() const override { return serverTls_.key; }
    bool GetBrokerSkipCertCheck() const override { return brokerTls_.skipCertCheck; }
    bool GetBrokerReservedCertFlag() const override { return brokerTls_.reservedCertFlag; }
    bool GetBrokerAcceptTimeErrors() const override { return brokerTls_.acceptTimeErrors; }
    bool GetServerSkipCertCheck() const override { return serverTls_.skipCertCheck; }
    bool GetServerReservedCertFlag() const override { return serverTls_.reservedCertFlag; }
    bool GetServerAcceptTimeErrors() const override { return serverTls_.acceptTimeErrors; }
    uint32_t GetKeepAliveInterval() const override { return keepAliveInterval_; }
    const std::string& GetAntiOverlapString() const override { return antiOverlap_; }

    void connect(bool brokerOnly) override;
    void disconnect() override;
    bool IsBrokerDone() const override { return brokerDone_.load(); }

    bool SendPacket(ZRFrameBuffer* frame) override;
    ZRFrameBuffer* GetFreeBuffer() override;

    const std::string& GetHwAddress() const override { return hwAddressText_; }
    const std::array<uint8_t, 6>& GetMacAddress() const override { return mac_; }
    const std::string& GetIpAddress() const override { return ipAddress_; }
    uint32_t GetReservedValue() const override { return 0; }
    const std::array<uint8_t, 16>& GetReservedBlock() const override { return reservedBlock_; }
    int32_t GetPrefixLength() const override { return prefixLength_; }
    const std::vector<std::string>& GetRoutes() const override { return routes_; }
    const std::vector<std::string>& GetDnsAddresses() const override { return dnsAddresses_; }
    int32_t GetAddressFamily() const override { return addressFamily_; }
    int32_t GetState() const override { return state_.load(); }

    void SetFrameCallback(FrameCallback callback, void* user) override;
    void SetClientName(const std::string& name) override;
    void SetClientVersion(const std::string& version) override;

    const std::string& GetServerAddress() const override { return serverAddress_; }
    const std::vector<uint16_t>& GetServerPorts() const override { return serverPorts_; }
    bool IsBrokerPasswordInClear() const override;

    // The proxy auto-config engine holder; by default one is made
    // (Net::Proxy::CreateProxyAutoConfigSource) when a URL is first set.
    void SetProxyAutoConfigSource(std::unique_ptr<Net::Proxy::CProxyAutoConfigSource> source);
    void SetTimeLimits(const ZRTimeLimits& limits) { limits_ = limits; }
    int32_t GetSubState() const { return subState_.load(); }
    int32_t GetProtocolVersion() const { return protocolVersion_; }

protected:
    // A variant's frame header has this many bytes. The variant's destructor ends the link
    // (disconnect) while its steps still exist.
    explicit CZRClient(size_t frameHeaderSize);

    // The protocol steps. A Make...Line step sets the outgoing line and the sub-state; an
    // On...Reply step parses the reply, keeps what it carries and makes the next line.
    virtual void CheckBanner(const std::string& reply) = 0;
    virtual void MakeUALine() = 0;
    virtual void OnUAReply(const std::string& reply);
    virtual void MakeUserLine();
    virtual void OnUserReply(const std::string& reply);
    virtual void MakePassLine();
    virtual void OnPassReply(const std::string& reply);
    virtual void MakeSessionLine() {}
    virtual void OnSessionReply(const std::string& /*reply*/) {}
    virtual void MakeIpAddrLine();
    virtual void OnIpAddrReply(const std::string& reply);
    virtual void MakeHwAddrLine();
    virtual void OnHwAddrReply(const std::string& reply);
    virtual void MakeDnsAddrLine();
    virtual void OnDnsAddrReply(const std::string& reply);
    virtual void MakeRouteLine();
    virtual void OnRouteReply(const std::string& reply);
    virtual void MakeLinkLine();
    virtual void OnLinkReply(const std::string& reply);
    // Collects a frame header from the session connection into frame->header, progress
    // counting the bytes already there across calls. Returns the payload area once the
    // header is whole (type and length decoded, progress back at 0), else null.
    virtual uint8_t* ReadFrameHeader(ZRFrameBuffer* frame, size_t& progress) = 0;
    virtual std::unique_ptr<CBrokerClient> CreateBrokerClient(const std::string& host, uint16_t port,
                                                              bool useSSL, const std::string& path) = 0;
    // Writes the data header for frame->length before the payload.
    virtual void WriteFrameHeader(ZRFrameBuffer* frame) = 0;

    // How the reply now awaited ends.
    virtual ZRReplyShape ExpectedReplyShape() const;
    // The wire header of a frame of the type and length; FrameHeaderSize() bytes.
    virtual void EncodeFrameHeader(uint16_t type, uint16_t length, uint8_t* out) const = 0;
    size_t FrameHeaderSize() const { return frameHeaderSize_; }

    // The reply's values; a reply that breaks the protocol sets state 6 and throws.
    std::vector<std::string> ParseReply(const std::string& reply);
    // State 6 and CZRServerMessageProtocolException.
    [[noreturn]] void ProtocolError(const std::string& message, int32_t code = -1);

    // Opens a connection to the tunnel server (or its session port): a new socket with the
    // proxy of the broker phase and the server's TLS settings, connected within the time
    // limit and cancelled by disconnect; non-blocking.
    std::unique_ptr<Net::CSocketInterface> CreateServerSocket(const std::string& address, uint16_t port);
    // Makes the given connection the session connection (it owns a second one, PPP).
    void UseSessionConnection(std::unique_ptr<Net::CSocketInterface> session);
    // Throws CZRConnectingDisconnect, closing both connections, once disconnect asked for it.
    void CheckOwnDisconnect();

    // The frame reader's input: bytes that came after the LINK reply first, then the
    // session connection. Like recv: -1 when nothing is there now.
    int RecvSession(char* buffer, int size);
    // ReadFrameHeader's reading: collects FrameHeaderSize() bytes into frame->header after
    // clearing type and length; true once whole (progress then back at 0).
    bool CollectFrameHeader(ZRFrameBuffer* frame, size_t& progress);
    // Rebuilds the three control frames (after the banner set the protocol version).
    void BuildControlFrames();
    void ResetSession();
    // The frame phase's threads.
    void StartThreads();
    void StopThreads();

    void SetState(int32_t state) { state_.store(state); }
    void SetSubState(int32_t subState) { subState_.store(subState); }
    int32_t State() const { return state_.load(); }
    int32_t SubState() const { return subState_.load(); }

    // Settings the variants read.
    const std::string& Account() const { return account_; }
    const std::string& Password() const { return password_; }
    const std::string& ClientName() const { return clientName_; }
    const std::string& ClientVersion() const { return clientVersion_; }
    std::string brokerCipher_;
    int32_t protocolVersion_ = 1;

    // The line that the last step made; sent whole by the dispatcher.
    std::string line_;
    // From the USER reply; PPP protocol version 2 takes a new one from the PASS reply.
    std::string challenge_;

    const size_t frameHeaderSize_;
    // Frames made from the header alone.
    std::array<uint8_t, ZRFrameBuffer::HEADER_SIZE> keepAliveFrame_{};
    std::array<uint8_t, ZRFrameBuffer::HEADER_SIZE> keepAliveReplyFrame_{};
    std::array<uint8_t, ZRFrameBuffer::HEADER_SIZE> closeFrame_{};

private:
    struct TlsSettings {
        std::string caCert;
        std::string cert;
        std::string key;
        bool skipCertCheck = false;
        bool reservedCertFlag = false;
        bool acceptTimeErrors = false;
    };
    using Clock = std::chrono::steady_clock;

    void BeginConnect();
    // Clears the connect-running mark; true when disconnect asked to cancel meanwhile.
    bool EndConnect();
    // disconnect's work when no connect runs: the close frame, the threads, the connections.
    void Teardown();
    void RunBrokerPhase();
    std::vector<Net::Proxy::ProxyEntry> BuildProxyList();
    void RunServerPhase();
    void RunDialogue();
    std::string ReadReply();
    void DispatchReply(const std::string& reply);
    void SendAll(Net::CSocketInterface& socket, const char* data, size_t size, Clock::time_point deadline,
                 bool cancellable);
    // Waits up to the time for the socket to become readable (or writable); when
    // cancellable, a cancel by disconnect ends the wait at once.
    void WaitSocket(Net::CSocketInterface& socket, bool write, std::chrono::milliseconds time,
                    bool cancellable);
    void CloseConnections();
    void ReleaseConnections();
    static void ApplyTls(Net::CSocketInterface& socket, const std::string& cipher, const TlsSettings& tls);

    std::string brokerUri_;
    std::string account_;
    std::string password_;
    bool useSSL_ = true;
    std::string proxyHost_;
    uint16_t proxyPort_ = 0;
    std::string proxyUser_;
    std::string proxyPassword_;
    std::string pacUrl_;
    std::unique_ptr<Net::Proxy::CProxyAutoConfigSource> pac_;
    std::string serverCipher_ = DEFAULT_SERVER_CIPHER;
    TlsSettings brokerTls_;
    TlsSettings serverTls_;
    uint32_t keepAliveInterval_ = 60000;
    std::string antiOverlap_ = DEFAULT_ANTI_OVERLAP;
    std::string clientName_ = DEFAULT_CLIENT_NAME;
    std::string clientVersion_ = DEFAULT_CLIENT_VERSION;
    FrameCallback frameCallback_ = nullptr;
    void* frameUser_ = nullptr;
    ZRTimeLimits limits_;

    std::atomic<int32_t> state_{STATE_START};
    std::atomic<int32_t> subState_{SUB_NONE};
    std::atomic<bool> brokerDone_{false};
    uint16_t lastPort_ = 0;
    // The proxy that reached the broker; the server connections take the same way.
    Net::Proxy::ProxyEntry currentProxy_;

    // Guards the two flags; the event wakes connect's waits when disconnect cancels it.
    std::mutex mutex_;
    bool connecting_ = false;
    bool ownDisconnect_ = false;
    qv::platform::Event cancelEvent_;

    std::unique_ptr<Net::CSocketInterface> control_;
    // A second connection of its own (PPP protocol version 2), else null.
    std::unique_ptr<Net::CSocketInterface> sessionOwned_;
    Net::CSocketInterface* session_ = nullptr;
    std::atomic<Net::SocketHandle> sessionHandle_{Net::INVALID_SOCKET_HANDLE};
    // Bytes read from the session connection and not yet taken.
    std::string inbox_;

    std::string serverAddress_;
    std::vector<uint16_t> serverPorts_;
    std::string hwAddressText_;
    std::array<uint8_t, 6> mac_{};
    std::string ipAddress_;
    int32_t prefixLength_ = 0;
    int32_t addressFamily_ = 0;
    std::vector<std::string> routes_;
    std::vector<std::string> dnsAddresses_;
    std::array<uint8_t, 16> reservedBlock_{};

    // The frame phase.
    std::atomic<bool> running_{false};
    std::atomic<int64_t> lastReceived_{0};
    std::atomic<int64_t> lastKeepAliveSent_{0};
};

}  // namespace Kvor::ZR::Protocol
