/*
 * Carries out one HTTP POST to a broker and hands the decoded reply on for parsing. Exchange
 * drives the round: it checks host and path, connects, sends the request around the body from
 * BuildBody, reads the reply, closes the socket, judges status and framing, and calls ParseBody.
 * Sending and reading share WaitFor, which also polls the cancel check, and failures leave as
 * exceptions. The functions in the broker namespace pick items out of a reply and turn a missing
 * or bad one into an exception naming the variant.
 */
#include "net/protocol/broker_client.h"

#include <fcntl.h>

#include <algorithm>
#include <climits>

#include "net/protocol/broker_reply.h"
#include "net/socket/proxy_dialogue.h"
#include "net/socket/socket_exception.h"
#include "net/socket/socket_factory.h"
#include "net/socket/socket_selector.h"

namespace Kvor::ZR::Protocol {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRecvTimeoutText = "CBrokerClient Recv Timeout";

// A path that can stand in a request line: no blank or control character.
bool IsValidRequestPath(const std::string& path) {
    if (path.empty()) return false;
    return std::none_of(path.begin(), path.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control
        // characters; the cast lets UTF-8 paths through.
        auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

[[noreturn]] void ThrowAnalysis(const std::string& variant, const char* what) {
    throw CBrokerResponseErrorException(variant + " Response Analysis Error occurred (" + what + ")");
}

}  // namespace

CBrokerClient::CBrokerClient(const std::string& host, uint16_t port, bool useSSL, const std::string& path,
                             const std::string& account, const std::string& password)
    : host_(host), path_(path), account_(account), password_(password), socket_(Net::CreateSocket(useSSL)) {
    socket_->setHostPort(host, port);
}

CBrokerClient::~CBrokerClient() {
    try {
        socket_->close();
    } catch (...) {
        // a destructor throws nothing
    }
}

// recvTimeout bounds a single wait, including those for connecting and sending; timeLimit counts
// from the start of reading the reply; sizeLimit counts raw reply bytes, headers included. An
// exchange already reading keeps the deadline it started with.
void CBrokerClient::SetReplyLimits(std::chrono::milliseconds recvTimeout, std::chrono::milliseconds timeLimit,
                                   size_t sizeLimit) {
    recvTimeout_ = recvTimeout;
    timeLimit_ = timeLimit;
    sizeLimit_ = sizeLimit;
}

std::string CBrokerClient::BuildRequest() {
    // The body comes first because Content-Length needs its size in bytes.
    std::string body;
    BuildBody(body);
    return "POST " + path_ + " HTTP/1.1\r\n" + "Host: " + Net::FormatConnectHost(host_) + "\r\n" +
           "Connection: close\r\n" + "Content-Type: text/plain\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n" + "\r\n" + body;
}

void CBrokerClient::Exchange() {
    // Host and path go into the request text as they are, so they are checked before the socket is
    // touched; a line break in the path would end the request line early.
    if (!IsValidRequestPath(path_) || !Net::IsValidConnectHost(host_))
        throw CBrokerException("CBrokerClient : Host or path is not valid in a request");
    // Closes the socket however the function is left, also when cancelCheck_ throws or the
    // connection fails.
    struct CloseAtEnd {
        Net::CSocketInterface& socket;
        ~CloseAtEnd() {
            try {
                socket.close();
            } catch (...) {
                // closing after a failure must not hide it
            }
        }
    } closeAtEnd{*socket_};

    // A connection left from an earlier use is dropped, so each exchange starts on a new one.
    socket_->close();
    if (cancelCheck_) cancelCheck_();
    if (!socket_->connect()) {
        // Only a socket its owner made non-blocking gets here.
        auto deadline = Clock::now() + recvTimeout_;
        // Waits in slices of CANCEL_STEP so that cancelCheck_, which stops the exchange by
        // throwing, is asked between them.
        while (socket_->waitConnect(static_cast<int>(CANCEL_STEP.count())) != 1) {
            if (cancelCheck_) cancelCheck_();
            if (Clock::now() > deadline) throw CBrokerTimeoutException(kRecvTimeoutText);
        }
    }
    SendRequest(BuildRequest());
    std::string reply = ReadReply();
    // Nothing more is read, so the connection is not held open while the reply is parsed.
    socket_->close();

    BrokerReplyText decoded = DecodeBrokerReply(reply);
    std::optional<int> status = ParseBrokerStatus(reply);
    if (!status)
        throw CBrokerHTTPResponseErrorException(
            "CBrokerClient Response Analysis Error occurred (no http status code)");
    // The status is judged before the framing, so a 404 with a malformed body is reported with its
    // status code.
    if (*status != 200)
        throw CBrokerHTTPResponseErrorException("HTTP Response Status Code Error occurred", *status);
    if (decoded.state == BrokerReplyText::State::kMalformed)
        throw CBrokerHTTPResponseErrorException(
            "CBrokerClient Response Analysis Error occurred (bad body framing)");
    ParseBody(decoded.text);
}

void CBrokerClient::SendRequest(const std::string& request) {
    size_t sent = 0;
    while (sent < request.size()) {
        // send takes an int, hence the cap at INT_MAX. It may accept only part of the data, and
        // the loop goes on from there.
        int n = socket_->send(request.data() + sent,
                              static_cast<int>(std::min<size_t>(request.size() - sent, INT_MAX)));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        // A result of zero or less is taken as "not ready yet". Each wait gets the full
        // recvTimeout_, so this bounds a stall and not the whole sending.
        if (!WaitFor(Net::CSocketSelector::EVENT_WRITE, recvTimeout_))
            throw CBrokerTimeoutException("CBrokerClient Send Timeout");
    }
}

std::string CBrokerClient::ReadReply() {
    // Reads do not block: a TLS record that never completes cannot hold a read past the
    // limits. The socket is closed after the reply, so the mode is not given back.
    Net::SocketHandle fd = socket_->getSocket();
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);

    std::string reply;
    char buffer[RECV_PIECE];
    auto deadline = Clock::now() + timeLimit_;
    while (true) {
        int n = -1;
        try {
            n = socket_->recv(buffer, sizeof buffer);
        } catch (const Net::CTcpClosedException&) {
            return reply;  // the broker's close ends the reply
        }
        if (n > 0) {
            reply.append(buffer, static_cast<size_t>(n));
            if (reply.size() > sizeLimit_)
                throw CBrokerHTTPResponseErrorException(
                    "CBrokerClient Response Analysis Error occurred (reply too long)");
            // The whole text so far is decoded again after each piece, because any piece may
            // complete the framing; sizeLimit_ keeps that work bounded.
            BrokerReplyText::State state = DecodeBrokerReply(reply).state;
            // A broker that keeps the connection open has still said all it had to say.
            if (state == BrokerReplyText::State::kComplete) return reply;
            // More data cannot mend bad framing. Exchange decodes the text again and raises the
            // error there, after looking at the status.
            if (state == BrokerReplyText::State::kMalformed) return reply;
            continue;
        }
        // Nothing was ready, so wait for the smaller of the time left and recvTimeout_: with 3 s
        // left and a 10 s recvTimeout_ a silent broker fails after 3 s.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !WaitFor(Net::CSocketSelector::EVENT_READ, std::min(left, recvTimeout_)))
            throw CBrokerTimeoutException(kRecvTimeoutText);
    }
}

// Returns true once the socket is ready and false when the time has run out; cancelCheck_ may
// leave it by throwing. With a cancel check the wait is cut into slices of at most CANCEL_STEP,
// without one it is a single long wait.
bool CBrokerClient::WaitFor(int events, std::chrono::milliseconds time) {
    auto deadline = Clock::now() + time;
    while (true) {
        if (cancelCheck_) cancelCheck_();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left can already be negative here; raised to 0 it makes Wait a plain poll, so
        // even a zero time looks at the socket once.
        auto step = std::max<std::chrono::milliseconds::rep>(
            cancelCheck_ ? std::min(left, CANCEL_STEP).count() : left.count(), 0);
        Net::CSocketSelector selector;
        selector.Add(socket_.get(), events);
        int event = 0;
        // Wait takes seconds and microseconds: 2500 ms become 2 and 500000.
        if (selector.Wait(static_cast<long>(step / 1000), static_cast<long>(step % 1000) * 1000L, &event))
            return true;
        if (Clock::now() >= deadline) return false;
    }
}

namespace broker {

// The view points into reply, so the string must outlive it; passing a temporary would leave the
// view dangling. The 4 skips the blank line's "\r\n\r\n".
std::string_view BodyOf(const std::string& reply, const std::string& variant) {
    size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) ThrowAnalysis(variant, "no body");
    return std::string_view(reply).substr(end + 4);
}

// Returns only when the body has no "error=" at all. For "error=12\r\n" the text from at + 6 up to
// the line end, "12", becomes the exception's number. Called before RequireItem, it lets the
// broker's own error be reported instead of a missing item.
void CheckErrorItem(std::string_view body, const std::string& variant) {
    size_t at = body.find("error=");
    if (at == std::string_view::npos) return;
    size_t start = at + 6;
    size_t end = body.find("\r\n", start);
    if (end == std::string_view::npos) ThrowAnalysis(variant, "no crlf");
    throw CBrokerResponseErrorException(variant + " Response Error occurred",
                                        ParseBrokerErrorNumber(body.substr(start, end - start)));
}

std::string RequireItem(std::string_view body, std::string_view key, std::string_view endMark, bool trimCr,
                        const std::string& variant) {
    std::string value;
    // ThrowAnalysis does not return, so the cases that call it cannot fall through; kNoValue alone
    // breaks out to the throw after the switch.
    switch (FindBrokerItem(body, key, endMark, trimCr, &value)) {
        case BrokerItem::kFound:
            return value;
        case BrokerItem::kNoItem:
            ThrowAnalysis(variant, "no item");
        case BrokerItem::kNoEnd:
            ThrowAnalysis(variant, "no crlf");
        case BrokerItem::kNoValue:
            break;
    }
    ThrowAnalysis(variant, "no value");
}

// Turns a port that ParseBrokerPort refuses into the same kind of exception as a missing item, so
// callers handle one type.
uint16_t RequirePort(std::string_view text, const std::string& variant) {
    std::optional<uint16_t> port = ParseBrokerPort(text);
    if (!port) ThrowAnalysis(variant, "bad port");
    return *port;
}

}  // namespace broker

}  // namespace Kvor::ZR::Protocol
