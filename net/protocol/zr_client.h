#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/pac/proxy_auto_config_source.h"
#include "net/protocol/broker_client.h"
#include "net/protocol/zr_client_interface.h"
#include "net/protocol/zr_frame_pool.h"
#include "net/protocol/zr_frame_queue.h"
#include "net/protocol/zr_reply.h"
#include "net/proxy/proxy_entry.h"
#include "platform/base/clock.h"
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
//
// After linking, a send thread writes the queued frames and the keep-alives on the control
// connection, and a receive thread reads frames from the session connection, answers the
// server's control frames and hands data frames to the frame callback. Every frame goes out
// whole through one routine under one lock, so frames of the two threads and of disconnect
// never interleave; queued frames are written together with one system call where they can.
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
    // The frame phase: frames waiting to be sent at most, seconds without a frame from the
    // server that end the link, and the bytes one read of the session connection may bring.
    static constexpr size_t SEND_QUEUE_LIMIT = 64;
    static constexpr int64_t RECEIVE_IDLE_LIMIT = 200;
    static constexpr size_t RECEIVE_CHUNK = 64 * 1024;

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
    uint32_t GetKeepAliveInterval() const override { return keepAliveInterval_.load(); }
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
    bool ReleaseBuffer(ZRFrameBuffer* frame) override;
    ZRFrameCounters GetFrameCounters() const override;
    bool WaitForSendRoom(std::chrono::steady_clock::time_point deadline) override;

    // The proxy auto-config engine holder; by default one is made
    // (Net::Proxy::CreateProxyAutoConfigSource) when a URL is first set.
    void SetProxyAutoConfigSource(std::unique_ptr<Net::Proxy::CProxyAutoConfigSource> source);
    void SetTimeLimits(const ZRTimeLimits& limits) { limits_ = limits; }
    // The clock that the keep-alive interval and the idle limit are measured on (tests drive
    // one); set before connect. Both times of the frame phase start at its now.
    void SetClock(qv::platform::SteadyClock& clock);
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

    // Where the frame reader stands within a frame, across calls.
    struct ZRFrameProgress {
        size_t header = 0;
        size_t payload = 0;
        bool inPayload = false;
    };
    // The frame reader: collects the next frame from the session connection into frame;
    // true once it is whole (its header, type, length and payload; progress back at the
    // start), false when the connection has nothing more now. The connection's end and its
    // errors are thrown.
    bool ReadFrame(ZRFrameBuffer* frame, ZRFrameProgress& progress);
    // The frame reader's input: bytes that came after the LINK reply first, then the
    // session connection, read in pieces of up to RECEIVE_CHUNK bytes. Like recv: -1 when
    // nothing is there now.
    int RecvSession(char* buffer, int size);
    // ReadFrameHeader's reading: collects FrameHeaderSize() bytes into frame->header after
    // clearing type and length; true once whole (progress then back at 0).
    bool CollectFrameHeader(ZRFrameBuffer* frame, size_t& progress);
    // Rebuilds the three control frames (after the banner set the protocol version).
    void BuildControlFrames();
    void ResetSession();
    // The frame phase's threads: StartThreads begins it; StopThreads ends it (the running
    // flag clear, both threads joined, the send queue back in the pool).
    void StartThreads();
    void StopThreads();

    // Held while frames are written on the control connection; tests hold it to stall the
    // send thread.
    std::timed_mutex sendLock_;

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
    struct AtomicCounters {
        std::atomic<uint64_t> framesSent{0};
        std::atomic<uint64_t> bytesSent{0};
        std::atomic<uint64_t> framesReceived{0};
        std::atomic<uint64_t> bytesReceived{0};
        std::atomic<uint64_t> framesDropped{0};
        std::atomic<uint64_t> framesRefused{0};
        std::atomic<uint64_t> framesUnsent{0};
        std::atomic<uint64_t> keepAlivesSent{0};
        std::atomic<uint64_t> keepAliveRepliesSent{0};
        std::atomic<uint64_t> controlFramesReceived{0};
        std::atomic<uint64_t> writeCalls{0};
        std::atomic<uint64_t> readCalls{0};
    };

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

    // The frame phase.
    int64_t Seconds() const;
    void SendThread();
    void ReceiveThread();
    // Writes the queued frames of one batch, whole and in order.
    void WriteDataFrames(ZRFrameBuffer* const* frames, size_t count);
    // Writes the pieces (one whole frame each) on the control connection; the caller holds
    // sendLock_. Gives up when the link ends (running flag clear) or the deadline passes
    // while the connection takes nothing; a frame left half-written then marks the stream
    // broken, and nothing is written on it any more. Returns the frames written whole.
    size_t WriteFramesLocked(Net::SendPiece* pieces, size_t count, std::optional<Clock::time_point> deadline);
    // A control frame through WriteFramesLocked; false when it did not go out whole.
    bool WriteControlFrameLocked(const std::array<uint8_t, ZRFrameBuffer::HEADER_SIZE>& frame,
                                 std::optional<Clock::time_point> deadline);
    // The close frame, once per link; nothing is written after it (the caller holds sendLock_).
    void WriteCloseFrameLocked(std::optional<Clock::time_point> deadline);
    // disconnect's close frame: waits for the send lock only until the deadline.
    void SendCloseFrame(Clock::time_point deadline);
    void SendKeepAliveIfDue();
    void SendKeepAliveRepliesDue();
    // A frame of length 0 from the server; false when it ends the link (close).
    bool OnControlFrame(const ZRFrameBuffer& frame);
    // Waits up to the time for the socket, or until the frame phase stops.
    void WaitFrameSocket(Net::CSocketInterface& socket, bool write, std::chrono::milliseconds time);
    // Every buffer in the send queue back to the pool.
    void DrainSendQueue();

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
    std::atomic<uint32_t> keepAliveInterval_{60000};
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

    // The frame phase. Times are whole seconds of clock_.
    qv::platform::SteadyClock* clock_ = &qv::platform::SteadyClock::System();
    std::atomic<bool> running_{false};
    std::atomic<int64_t> lastReceived_{0};
    std::atomic<int64_t> lastKeepAliveSent_{0};
    // Keep-alives of the server that the send thread still has to answer. The receive
    // thread never writes: waiting for the send lock while the send thread waits for a
    // server that is itself blocked writing to us would stop both ends.
    std::atomic<uint32_t> keepAliveRepliesDue_{0};
    CZRFramePool pool_;
    CZRFrameQueue sendQueue_{SEND_QUEUE_LIMIT};
    std::thread sendThread_;
    std::thread receiveThread_;
    // Set when the frame phase ends: the threads' waits on the connections end at once.
    qv::platform::Event frameStop_;
    // The close frame is sent or being sent: SendPacket takes no more frames.
    std::atomic<bool> closing_{false};
    // Guarded by sendLock_: the close frame went out (nothing follows it), and a frame was
    // left half-written (nothing can follow it).
    bool closeSent_ = false;
    bool streamBroken_ = false;
    // What this link's threads use: the connection's kind and the frame callback as they
    // were when it began.
    bool frameTls_ = false;
    FrameCallback linkCallback_ = nullptr;
    void* linkUser_ = nullptr;
    // The receive thread's: the bytes of the last read, the time of that read, and the
    // buffer that each received frame is collected in.
    std::unique_ptr<char[]> rx_;
    size_t rxBegin_ = 0;
    size_t rxEnd_ = 0;
    int64_t rxSeconds_ = 0;
    std::unique_ptr<ZRFrameBuffer> receiveFrame_;
    AtomicCounters counters_;
};

}  // namespace Kvor::ZR::Protocol
