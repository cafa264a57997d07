#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/protocol/broker_exception.h"
#include "net/socket/socket_interface.h"

namespace Kvor::ZR::Protocol {

// Asks a broker, a web service, which tunnel server to use: one HTTP/1.1 POST whose body
// is key=value pairs joined by "&", answered by a body of key=value lines. The variants
// write the body and read the answer. Used by one thread; each Exchange reconnects.
class CBrokerClient {
public:
    // Time each read may wait for the broker.
    static constexpr std::chrono::milliseconds RECV_TIMEOUT{30000};
    // Time and size the whole reply may take: a broker that trickles or floods is cut off.
    static constexpr std::chrono::milliseconds REPLY_TIME_LIMIT{60000};
    static constexpr size_t REPLY_SIZE_LIMIT = 64 * 1024;
    static constexpr size_t RECV_PIECE = 512;

    // The parts of the broker's URI and the user's account; the socket is a TLS one when
    // useSSL is set.
    CBrokerClient(const std::string& host, uint16_t port, bool useSSL, const std::string& path,
                  const std::string& account, const std::string& password);
    virtual ~CBrokerClient();
    CBrokerClient(const CBrokerClient&) = delete;
    CBrokerClient& operator=(const CBrokerClient&) = delete;

    // The whole exchange; fills the server address and ports. Throws the broker
    // exceptions and the socket family's.
    void Exchange();

    std::string GetServerAddress() const { return serverAddress_; }
    std::vector<uint16_t> GetServerPorts() const { return serverPorts_; }

    // The owner sets the proxy and the TLS settings on it directly.
    const std::shared_ptr<Net::CSocketInterface>& GetSocket() const { return socket_; }

    // The reply's limits (tests shorten them).
    void SetReplyLimits(std::chrono::milliseconds recvTimeout, std::chrono::milliseconds timeLimit,
                        size_t sizeLimit);

    // Called before every wait of the exchange, which then waits at most CANCEL_STEP at a
    // time; it throws to end the exchange (the owner's cancel). With a non-blocking socket
    // the connect waits in the same steps.
    void SetCancelCheck(std::function<void()> check) { cancelCheck_ = std::move(check); }
    static constexpr std::chrono::milliseconds CANCEL_STEP{200};

    // The request body.
    virtual void BuildBody(std::string& body) = 0;
    // Reads the whole reply (status line, header, blank line and the decoded body).
    virtual void ParseBody(const std::string& reply) = 0;

protected:
    std::string host_;
    std::string path_;
    std::string account_;
    std::string password_;
    std::string serverAddress_;
    std::vector<uint16_t> serverPorts_;

private:
    std::string BuildRequest();
    void SendRequest(const std::string& request);
    std::string ReadReply();
    // Waits for the socket up to the time, in steps with the cancel check; false when the
    // time passed without an event.
    bool WaitFor(int events, std::chrono::milliseconds time);

    std::shared_ptr<Net::CSocketInterface> socket_;
    std::chrono::milliseconds recvTimeout_ = RECV_TIMEOUT;
    std::chrono::milliseconds timeLimit_ = REPLY_TIME_LIMIT;
    size_t sizeLimit_ = REPLY_SIZE_LIMIT;
    std::function<void()> cancelCheck_;
};

// The parts of a reply the variants read.
namespace broker {

// The body after the first blank line; throws the variant's "(no body)" error.
std::string_view BodyOf(const std::string& reply, const std::string& variant);
// Throws the variant's response error when the body reports one with "error=".
void CheckErrorItem(std::string_view body, const std::string& variant);
// The value of a required item; throws the variant's "(no item)", "(no crlf)" or
// "(no value)" error.
std::string RequireItem(std::string_view body, std::string_view key, std::string_view endMark, bool trimCr,
                        const std::string& variant);
// A port of the reply; throws the variant's "(bad port)" error.
uint16_t RequirePort(std::string_view text, const std::string& variant);

}  // namespace broker

}  // namespace Kvor::ZR::Protocol
