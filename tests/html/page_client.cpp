#include "tests/html/page_client.h"

// clang-format off
#include <utility>  // before Boost.Asio 1.74, whose coroutine header forgets it
// clang-format on

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

namespace qvtest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// tv_usec must stay below one million, so the time is split: 1500 ms becomes 1 second and 500000
// microseconds. The socket option takes zero as no limit.
void SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

std::string Lower(std::string text) {
    // The cast to unsigned char matters because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

qv::platform::UniqueFd ListenOnLoopback(uint16_t* port, bool nonBlocking) {
    qv::platform::UniqueFd listener(
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
    // The port stays 0 here, which makes bind pick a free one; getsockname then writes the picked
    // port over it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The calls depend on each other in this order, and the chain stops at the first failure,
    // leaving *port untouched.
    if (!listener.Valid() ||
        ::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.Get(), 8) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    *port = ntohs(address.sin_port);
    return listener;
}

std::string HttpReply::Header(const std::string& name) const {
    // SendHttp stores the names in lower case, so the lookup has to lower its name too. A missing
    // header and an empty one both give "".
    auto it = headers.find(Lower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpReply SendHttp(uint16_t port, const HttpRequest& request) {
    HttpReply reply;
    asio::io_context io;
    tcp::socket socket(io);
    beast::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return reply;
    SetReceiveTimeout(socket.native_handle(), std::chrono::seconds(20));
    std::string text = request.method + " " + request.target + " HTTP/1.1\r\n";
    std::string host = request.host.value_or("127.0.0.1:" + std::to_string(port));
    if (!host.empty()) text += "Host: " + host + "\r\n";
    if (request.origin) text += "Origin: " + *request.origin + "\r\n";
    if (request.cookie) text += "Cookie: " + *request.cookie + "\r\n";
    if (request.upgrade) {
        text +=
            "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    } else {
        // Asking the server to close lets the read below end even when a body comes without a
        // length.
        text += "Connection: close\r\n\r\n";
    }
    asio::write(socket, asio::buffer(text), ec);
    if (ec) return reply;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    if (request.upgrade) {
        http::read_header(socket, buffer, parser, ec);
    } else {
        http::read(socket, buffer, parser, ec);
    }
    // An answer cut off halfway counts as none: status is still 0, since it is set only after this
    // check.
    if (ec) return reply;
    const auto& response = parser.get();
    reply.status = static_cast<int>(response.result_int());
    // When a header comes more than once, the last value replaces the earlier ones.
    for (const auto& field : response) {
        reply.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    }
    reply.body = response.body();
    return reply;
}

std::string TargetOf(const std::string& url) {
    size_t scheme = url.find("://");
    size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return slash == std::string::npos ? "/" : url.substr(slash);
}

std::string OpenPage(uint16_t port, const std::string& openingUrl) {
    HttpReply reply = SendHttp(port, {.target = TargetOf(openingUrl)});
    if (reply.status != 303) return {};
    std::string cookie = reply.Header("set-cookie");
    // Keeps the part before the first semicolon, "name=value", and drops the attributes, as a
    // browser does when it sends the cookie back.
    return cookie.substr(0, cookie.find(';'));
}

// The context must be declared before the stream, which is built on it and has to be destroyed
// first.
struct BridgeClient::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
};

std::unique_ptr<BridgeClient> BridgeClient::Connect(uint16_t port, const std::string& pageFolder,
                                                    const std::optional<std::string>& cookie,
                                                    const std::optional<std::string>& origin) {
    auto impl = std::make_unique<Impl>();
    beast::error_code ec;
    impl->ws.next_layer().connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    if (ec) return nullptr;
    // The decorator has to be set before the handshake, which applies it to the upgrade request.
    // An absent cookie or origin adds no header, so tests can try the refusals.
    impl->ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
        if (cookie) request.set(http::field::cookie, *cookie);
        if (origin) request.set(http::field::origin, *origin);
    }));
    SetReceiveTimeout(impl->ws.next_layer().native_handle(), std::chrono::seconds(20));
    websocket::response_type response;
    // The folder must end with a slash: "/d/0a1b/" becomes "/d/0a1b/bridge".
    impl->ws.handshake(response, "127.0.0.1:" + std::to_string(port), pageFolder + "bridge", ec);
    if (ec) return nullptr;
    return std::unique_ptr<BridgeClient>(new BridgeClient(std::move(impl)));
}

BridgeClient::BridgeClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
BridgeClient::~BridgeClient() = default;

bool BridgeClient::Send(const std::string& text) {
    beast::error_code ec;
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(text), ec);
    return !ec;
}

std::optional<std::string> BridgeClient::Receive(std::chrono::milliseconds timeout) {
    SetReceiveTimeout(impl_->ws.next_layer().native_handle(), timeout);
    beast::flat_buffer buffer;
    beast::error_code ec;
    impl_->ws.read(buffer, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
}

// Sends a normal close and waits for the other side's; the error is dropped because the connection
// may already be gone.
void BridgeClient::Close() {
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
}

std::function<void(std::function<void()>)> TaskQueue::Dispatcher() {
    // The function keeps a bare pointer to the queue, so the queue must outlive whoever holds it.
    return [this](std::function<void()> task) {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
        posted_.notify_all();
    };
}

// Runs the tasks on the calling thread, one at a time, and asks the condition again after each. A
// condition that turns true without a task is noticed at the next task or at the deadline. Tasks
// already queued still run after the deadline, since the time counts only while the queue is
// empty.
bool TaskQueue::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        std::unique_lock lock(mutex_);
        // The last question is asked with the mutex held, so the condition must not post to this
        // queue.
        if (!posted_.wait_until(lock, deadline, [&] { return !tasks_.empty(); })) return done();
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        // Unlocked before the run, so that the task can post further tasks without a deadlock.
        lock.unlock();
        task();
    }
}

}  // namespace qvtest
