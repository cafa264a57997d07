#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/protocol/zr_frame_buffer.h"
#include "net/protocol/zr_frame_counters.h"
#include "net/socket/socket_interface.h"

namespace Kvor::ZR::Protocol {

// One Vastrel tunnel: the user gives the account, the broker URI, the proxy and the TLS
// material, then calls connect; the client asks the broker for a server, logs in with the
// line dialogue and moves frames until disconnect. Every failure is thrown (the
// Kvor::ZR::Protocol, Kvor::Net and Kvor::Util families); the client never logs.
//
// connect runs on one thread; meanwhile another thread may call disconnect (which cancels
// it within a second) and the getters. After linking, SendPacket and GetFreeBuffer run on
// the user's threads.
class CZRClientInterface {
public:
    // Calls disconnect, then frees everything.
    virtual ~CZRClientInterface() = default;

    // Throws CInputValueException unless the text is an http:// or https:// URI.
    virtual void SetBrokerURI(const std::string& uri) = 0;
    // The native handle of the session connection, or -1 while there is none.
    virtual Net::SocketHandle GetSocket() const = 0;
    // 1 to 256 characters without CR, LF or NUL.
    virtual void SetAccount(const std::string& account) = 0;
    // 1 to 64 characters of 0-9, A-Z, a-z, "_" and "-".
    virtual void SetPassword(const std::string& password) = 0;
    virtual void SetUseSSL(bool useSSL) = 0;
    // At most 256 characters each; the port is not checked.
    virtual void SetProxyHost(const std::string& host) = 0;
    virtual void SetProxyPort(uint16_t port) = 0;
    virtual void SetProxyUser(const std::string& user) = 0;
    virtual void SetProxyPassword(const std::string& password) = 0;
    // A non-empty URL while a proxy host is set clears the host and the port.
    virtual void SetPacURL(const std::string& url) = 0;
    // The cipher and PEM setters try the value on a TLS socket first; its failure is thrown
    // and leaves the setting as it was. An empty PEM text clears the setting.
    virtual void SetBrokerCipher(const std::string& cipherList) = 0;
    virtual void SetBrokerCACert(const std::string& pem) = 0;
    virtual void SetBrokerCert(const std::string& pem) = 0;
    virtual void SetBrokerKey(const std::string& pem) = 0;
    virtual void SetServerCipher(const std::string& cipherList) = 0;
    virtual void SetServerCACert(const std::string& pem) = 0;
    virtual void SetServerCert(const std::string& pem) = 0;
    virtual void SetServerKey(const std::string& pem) = 0;
    virtual void SetBrokerSkipCertCheck(bool skip) = 0;
    virtual void SetBrokerReservedCertFlag(bool flag) = 0;
    virtual void SetBrokerAcceptTimeErrors(bool accept) = 0;
    virtual void SetServerSkipCertCheck(bool skip) = 0;
    virtual void SetServerReservedCertFlag(bool flag) = 0;
    virtual void SetServerAcceptTimeErrors(bool accept) = 0;
    // Milliseconds; 0 sends no keep-alives.
    virtual void SetKeepAliveInterval(uint32_t milliseconds) = 0;
    // Exactly 32 characters without CR, LF or NUL.
    virtual void SetAntiOverlapString(const std::string& text) = 0;

    virtual const std::string& GetBrokerURI() const = 0;
    virtual const std::string& GetAccount() const = 0;
    virtual const std::string& GetPassword() const = 0;
    virtual bool GetUseSSL() const = 0;
    virtual const std::string& GetProxyHost() const = 0;
    virtual uint16_t GetProxyPort() const = 0;
    virtual const std::string& GetProxyUser() const = 0;
    virtual const std::string& GetProxyPassword() const = 0;
    virtual const std::string& GetPacURL() const = 0;
    virtual const std::string& GetBrokerCipher() const = 0;
    virtual const std::string& GetBrokerCACert() const = 0;
    virtual const std::string& GetBrokerCert() const = 0;
    virtual const std::string& GetBrokerKey() const = 0;
    virtual const std::string& GetServerCipher() const = 0;
    virtual const std::string& GetServerCACert() const = 0;
    virtual const std::string& GetServerCert() const = 0;
    virtual const std::string& GetServerKey() const = 0;
    virtual bool GetBrokerSkipCertCheck() const = 0;
    virtual bool GetBrokerReservedCertFlag() const = 0;
    virtual bool GetBrokerAcceptTimeErrors() const = 0;
    virtual bool GetServerSkipCertCheck() const = 0;
    virtual bool GetServerReservedCertFlag() const = 0;
    virtual bool GetServerAcceptTimeErrors() const = 0;
    virtual uint32_t GetKeepAliveInterval() const = 0;
    virtual const std::string& GetAntiOverlapString() const = 0;

    // The broker phase and, unless brokerOnly, the login; throws on failure.
    virtual void connect(bool brokerOnly) = 0;
    // Ends the link, or cancels a connect running on another thread.
    virtual void disconnect() = 0;
    // Whether the broker phase of the last connect is over: a failure with 0 happened
    // while the broker was asked.
    virtual bool IsBrokerDone() const = 0;

    // Queues a frame the caller filled (type 0 for data, length, payload); the buffer is the
    // client's again whatever the result. With 64 frames already waiting the frame is dropped
    // yet reported as queued (and counted); false for a length above 4095, a buffer that is
    // not the caller's (see GetFreeBuffer), no link, or after the close frame.
    virtual bool SendPacket(ZRFrameBuffer* frame) = 0;
    // A free buffer for SendPacket, waiting for one while the pool is empty; null once the
    // link has ended (or before it).
    virtual ZRFrameBuffer* GetFreeBuffer() = 0;

    // What the server assigned.
    virtual const std::string& GetHwAddress() const = 0;
    virtual const std::array<uint8_t, 6>& GetMacAddress() const = 0;
    virtual const std::string& GetIpAddress() const = 0;
    // Filled by no step: 0.
    virtual uint32_t GetReservedValue() const = 0;
    // Filled by no step: zeros.
    virtual const std::array<uint8_t, 16>& GetReservedBlock() const = 0;
    virtual int32_t GetPrefixLength() const = 0;
    virtual const std::vector<std::string>& GetRoutes() const = 0;
    virtual const std::vector<std::string>& GetDnsAddresses() const = 0;
    // 2 (IPv4), 23 (IPv6) or 0.
    virtual int32_t GetAddressFamily() const = 0;
    // 0 start, 1 user-agent line sent, 2 login, 3 session connection, 4 information
    // requests, 5 linked, 6 protocol error.
    virtual int32_t GetState() const = 0;

    virtual void SetFrameCallback(FrameCallback callback, void* user) = 0;
    // Sent in the login; refused with CR, LF or NUL.
    virtual void SetClientName(const std::string& name) = 0;
    virtual void SetClientVersion(const std::string& version) = 0;

    // What the broker named.
    virtual const std::string& GetServerAddress() const = 0;
    virtual const std::vector<uint16_t>& GetServerPorts() const = 0;

    // True when the broker URI is plain http: the broker protocol carries the account's
    // password in the request body, so it crosses the network readable. The library does
    // not log; the owner should log a warning.
    virtual bool IsBrokerPasswordInClear() const = 0;

    // A buffer from GetFreeBuffer that will not be sent goes back to the pool; false when it
    // is not the caller's (already handed back or queued, or not from GetFreeBuffer).
    virtual bool ReleaseBuffer(ZRFrameBuffer* frame) = 0;
    // What the frame phase has done (frames sent, received, dropped, refused...).
    virtual ZRFrameCounters GetFrameCounters() const = 0;
    // Waits until SendPacket would queue a frame rather than drop it at the full send
    // queue, at most until the deadline or the end of the link; true when it would.
    virtual bool WaitForSendRoom(std::chrono::steady_clock::time_point deadline) = 0;

protected:
    CZRClientInterface() = default;
    CZRClientInterface(const CZRClientInterface&) = delete;
    CZRClientInterface& operator=(const CZRClientInterface&) = delete;
};

// A new hub client when hub is set, else a new PPP client.
std::unique_ptr<CZRClientInterface> CreateZRClient(bool hub);

}  // namespace Kvor::ZR::Protocol
