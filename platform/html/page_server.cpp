/*
 * Runs a small HTTP and WebSocket server on the loopback address, on a thread of its own. Start
 * binds the listener and queues the first accept; the constructor then starts the thread that runs
 * the io_context. An accepted socket becomes an HttpSession, which loops through reading, checking
 * and answering requests until it closes or hands its stream to a BridgeSocket that carries
 * messages for one BridgePage. The page table is shared with callers' threads under pagesMutex,
 * while the connection list belongs to the server's thread. The destructor therefore posts Stop to
 * that thread and joins it.
 */
#include "platform/html/page_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

// clang-format off
#include <utility>  // before Boost.Asio 1.74, whose coroutine header forgets it
// clang-format on

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/html/bridge_script.h"
#include "platform/html/page_request.h"
#include "platform/html/tcp_owner.h"

namespace qv::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Set when a read begins and not renewed for the answer, so waiting for a request, reading it and
// sending its response share these 60 seconds. An idle kept-alive connection ends by it too.
constexpr auto kRequestTimeout = std::chrono::seconds(60);
// A header longer than 16384 bytes makes the read fail, and the connection closes without a
// response.
constexpr size_t kHeaderLimit = 16 * 1024;
constexpr std::string_view kOpenFile = "open";
constexpr std::string_view kBridgeFile = "bridge";
constexpr std::string_view kBridgeScriptFile = "qvbridge.js";

// A connection the server closes when it stops.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void Close() = 0;
};

// Borrows the characters: the request they come from must outlive the view.
std::string_view View(boost::string_view text) { return {text.data(), text.size()}; }

// Keeps a program started by exec from inheriting the socket. The present flags are read first so
// that setting this one leaves the others alone.
void SetCloseOnExec(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Fails for a socket that is not IPv4, since the owner lookup reads the IPv4 table.
bool AddressOf(int fd, bool peer, sockaddr_in* address) {
    socklen_t length = sizeof *address;
    auto* raw = reinterpret_cast<sockaddr*>(address);
    int rc = peer ? ::getpeername(fd, raw, &length) : ::getsockname(fd, raw, &length);
    return rc == 0 && address->sin_family == AF_INET;
}

}  // namespace

// State shared by the server object, its thread and the posted Stop task, each holding a shared
// pointer. Pages get a weak one through their posting function, so a page may outlive the server.
struct PageServer::Core {
    explicit Core(const PageServerSettings& settings) : settings(settings), acceptor(io) {}

    PageServerSettings settings;
    // Declared before the acceptor, which is built on it and must be destroyed before it.
    asio::io_context io;
    tcp::acceptor acceptor;
    // Written in Start before the thread exists and not changed afterwards, so other threads read
    // it without a lock.
    uint16_t port = 0;

    std::mutex pagesMutex;
    // Weak, because the caller of AddPage owns the page. An entry whose page is gone or closed
    // stays until FindPage next looks for it, or until Stop.
    std::map<std::string, std::weak_ptr<BridgePage>> pages;

    // The server's thread only: the connections to close when the server stops.
    std::vector<std::weak_ptr<Closable>> connections;

    // Drops the entries of finished connections first, so the list does not grow with each
    // connection ever made.
    void Track(const std::shared_ptr<Closable>& connection) {
        std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
        connections.push_back(connection);
    }

    // The shared pointer returned keeps the page alive while a request is handled, even if its
    // owner lets go of it meanwhile.
    std::shared_ptr<BridgePage> FindPage(const std::string& token) {
        std::lock_guard lock(pagesMutex);
        auto it = pages.find(token);
        if (it == pages.end()) return nullptr;
        auto page = it->second.lock();
        if (!page || page->Closed()) {
            pages.erase(it);
            return nullptr;
        }
        return page;
    }

    void Accept();
    void Stop();
};

namespace {

// A page's live bridge connection: a WebSocket whose writes go out one at a time.
class BridgeSocket : public PageSocket, public Closable, public std::enable_shared_from_this<BridgeSocket> {
public:
    BridgeSocket(beast::tcp_stream stream, std::shared_ptr<BridgePage> page)
        : ws_(std::move(stream)), page_(page) {}

    void Accept(http::request<http::empty_body> request) {
        // The stream still carries the HTTP deadline set by HttpSession::Read, which would cut a
        // working bridge after a minute. The WebSocket layer's own timeouts, set next, take over.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        // A longer message fails the read, which detaches the socket from the page through OnRead.
        ws_.read_message_max(kMaxPageMessageBytes);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
    }

    // The front of the queue is the message being written, so only a Send that finds the queue
    // empty starts a write. Three calls in a row make sizes 1, 2 and 3: the first writes, and
    // OnWrite takes up the other two in order. There is no lock here, so Send and Close belong on
    // the server's thread.
    void Send(std::string text) override {
        if (closing_) return;
        queue_.push_back(std::move(text));
        if (queue_.size() == 1) Write();
    }

    // Takes no further messages but lets those already queued go out; OnWrite closes after the
    // last one.
    void Close() override {
        if (closing_) return;
        closing_ = true;
        if (queue_.empty()) CloseNow();
    }

private:
    // The page gets the socket only once the handshake is done. If the page went away meanwhile,
    // returning here releases the last handler's reference and the connection goes with it.
    void OnAccept(beast::error_code ec) {
        auto page = page_.lock();
        if (ec || !page) return;
        page->Attach(shared_from_this());
        Read();
    }

    void Read() {
        ws_.async_read(buffer_,
                       [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    // An error, which includes an ordinary close by the browser, ends the read loop and detaches
    // the socket.
    void OnRead(beast::error_code ec) {
        auto page = page_.lock();
        if (ec) {
            if (page) page->Detach(this);
            return;
        }
        // Binary messages are dropped without ending the connection, as is text for a page that no
        // longer exists.
        if (page && ws_.got_text()) page->Receive(beast::buffers_to_string(buffer_.data()));
        // Without this the next message would be appended to the one just handled.
        buffer_.consume(buffer_.size());
        Read();
    }

    void Write() {
        ws_.text(true);
        // The buffer points into the queued string, so the string stays at the front until
        // OnWrite. Adding to the back of a deque does not move it.
        ws_.async_write(asio::buffer(queue_.front()),
                        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnWrite(ec); });
    }

    // After a failed write the remaining messages are discarded, and no further write is started
    // from here.
    void OnWrite(beast::error_code ec) {
        queue_.pop_front();
        if (ec) {
            queue_.clear();
            return;
        }
        if (!queue_.empty()) {
            Write();
        } else if (closing_) {
            CloseNow();
        }
    }

    void CloseNow() {
        // The empty handler is there to hold the socket alive until the closing handshake ends.
        ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
    }

    websocket::stream<beast::tcp_stream> ws_;
    std::weak_ptr<BridgePage> page_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    bool closing_ = false;
};

// One TCP connection: HTTP requests, until it becomes a bridge connection.
class HttpSession : public Closable, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(PageServer::Core* core, tcp::socket socket) : core_(core), stream_(std::move(socket)) {}

    // The owner is looked up once, before the first request, and the answer holds for the whole
    // connection. A peer that is not admitted still has its request read, so that Handle can
    // answer it with 403.
    void Run() {
        admitted_ = PeerAdmitted();
        Read();
    }

    // Pending operations on the stream finish with an error, and their handlers then release the
    // session. The shutdown error is ignored because the other end may already be gone.
    void Close() override {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
        stream_.close();
    }

private:
    using Request = http::request<http::empty_body>;
    using Response = http::response<http::string_body>;

    // Refuses when either address or the owner cannot be found, not just when the owner is another
    // user.
    bool PeerAdmitted() {
        sockaddr_in peer{}, self{};
        int fd = stream_.socket().native_handle();
        if (!AddressOf(fd, true, &peer) || !AddressOf(fd, false, &self)) return false;
        auto owner = TcpPeerOwner(peer, self);
        return owner && *owner == core_->settings.admittedUid;
    }

    void Read() {
        // A parser serves for one message, so each request gets a new one. buffer_ is kept, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        stream_.expires_after(kRequestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

    void OnRead(beast::error_code ec) {
        if (ec) {
            Close();
            return;
        }
        Handle(parser_->release());
    }

    // The checks run from the connection down to the file, and the order matters: the opening
    // address must come before the cookie check, because it is what hands out the cookie. Refusals
    // with 403 also end the connection; 404 and 405 leave it open if the client asked for that.
    void Handle(Request request) {
        const bool keepAlive = request.keep_alive();
        if (!admitted_) return Refuse(http::status::forbidden, false);
        if (request.method() != http::verb::get) return Refuse(http::status::method_not_allowed, keepAlive);
        if (View(request[http::field::host]) != ExpectedHost(core_->port))
            return Refuse(http::status::forbidden, false);
        // Browsers leave Origin out of ordinary navigation, so its absence is accepted here; the
        // bridge branch below insists on it.
        auto origin = request.find(http::field::origin);
        if (origin != request.end() && View(origin->value()) != ExpectedOrigin(core_->port)) {
            return Refuse(http::status::forbidden, false);
        }
        auto target = ParsePageTarget(View(request.target()));
        // A malformed target and an unknown page get the same 404.
        auto page = target ? core_->FindPage(target->page) : nullptr;
        if (!page) return Refuse(http::status::not_found, keepAlive);
        if (target->file == kOpenFile) return Open(*page, *target, keepAlive);
        auto cookie = CookieValue(View(request[http::field::cookie]), page->cookieName());
        if (!cookie || !page->SessionMatches(*cookie)) return Refuse(http::status::forbidden, false);
        if (websocket::is_upgrade(request)) {
            if (target->file != kBridgeFile || origin == request.end()) {
                return Refuse(http::status::forbidden, false);
            }
            return Upgrade(std::move(request), std::move(page));
        }
        Serve(*page, target->file, keepAlive);
    }

    // The opening address: its one-time code buys the session cookie, and the browser
    // goes on to the page itself, so a reload no longer needs the code.
    void Open(BridgePage& page, const PageTarget& target, bool keepAlive) {
        auto code = QueryValue(target.query, "code");
        if (!code || !page.TakeOpeningCode(*code)) return Refuse(http::status::forbidden, false);
        // 303 makes the browser fetch the new location with GET.
        Response response = Base(http::status::see_other, keepAlive);
        // Used as the cookie's path as well, so the browser sends the cookie back only for
        // addresses below this page's folder.
        const std::string folder = "/d/" + page.token() + "/";
        response.set(http::field::location, folder + page.startFile());
        response.set(http::field::set_cookie, page.cookieName() + "=" + page.session() + "; Path=" + folder +
                                                  "; HttpOnly; SameSite=Strict");
        Write(std::move(response));
    }

    void Serve(const BridgePage& page, const std::string& file, bool keepAlive) {
        std::optional<std::string> body;
        std::optional<std::string_view> type;
        // The bridge script comes from the program at whatever depth it is asked for,
        // "qvbridge.js" or "lib/qvbridge.js", so a source's own file of that name is not used.
        if (file == kBridgeScriptFile || file.ends_with("/" + std::string(kBridgeScriptFile))) {
            body = std::string(BridgeScript());
            type = PageContentType(file);
        } else if ((type = PageContentType(file))) {
            // Reached only for an extension that has a content type; other files are refused
            // without asking the source.
            body = page.source().Read(file);
        }
        if (!body) return Refuse(http::status::not_found, keepAlive);
        Response response = Base(http::status::ok, keepAlive);
        // Read without a check: a body implies a type, which for the script requires
        // PageContentType to know ".js".
        response.set(http::field::content_type, std::string(*type));
        response.body() = std::move(*body);
        Write(std::move(response));
    }

    void Upgrade(Request request, std::shared_ptr<BridgePage> page) {
        // The stream is moved out, so the session must not use it again. No new handler holds the
        // session, which ends when OnRead returns.
        auto socket = std::make_shared<BridgeSocket>(std::move(stream_), std::move(page));
        // Tracked before the handshake, so that Stop can reach a connection still in it.
        core_->Track(socket);
        socket->Accept(std::move(request));
    }

    // Open, Serve and Refuse all build on this, so refusals carry the same headers as pages. 11
    // means HTTP/1.1.
    Response Base(http::status status, bool keepAlive) {
        Response response{status, 11};
        const std::string self = ExpectedOrigin(core_->port);
        response.set("Content-Security-Policy",
                     "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
                     "img-src 'self' data:; font-src 'self'; connect-src 'self' ws://" +
                         ExpectedHost(core_->port) +
                         "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        response.set(http::field::cache_control, "no-store");
        response.set("X-Content-Type-Options", "nosniff");
        response.set("X-Frame-Options", "DENY");
        response.set("Referrer-Policy", "no-referrer");
        response.set("Cross-Origin-Resource-Policy", "same-origin");
        response.set("Cross-Origin-Opener-Policy", "same-origin");
        response.keep_alive(keepAlive);
        return response;
    }

    void Refuse(http::status status, bool keepAlive) {
        Response response = Base(status, keepAlive);
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = std::string(http::obsolete_reason(status)) + "\n";
        Write(std::move(response));
    }

    void Write(Response response) {
        // Sets the Content-Length, by which the client finds the end of the response on a
        // connection that stays open.
        response.prepare_payload();
        // async_write only refers to the message, so the handler shares ownership of it until the
        // write is done.
        auto shared = std::make_shared<Response>(std::move(response));
        http::async_write(stream_, *shared,
                          [self = shared_from_this(), shared](beast::error_code ec, size_t) {
                              if (ec || !shared->keep_alive()) {
                                  self->Close();
                                  return;
                              }
                              self->Read();
                          });
    }

    // The core owns the server's io_context and with it every pending handler of a
    // session, so it outlives them; a shared pointer here would keep it alive for ever.
    PageServer::Core* core_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    bool admitted_ = false;
};

}  // namespace

void PageServer::Core::Accept() {
    // One accept is pending at a time, and the handler queues the next, even after a failed one.
    // The chain ends when Stop closes the acceptor.
    acceptor.async_accept([self = this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        if (!ec) {
            // An accepted socket does not inherit this flag from the listener.
            SetCloseOnExec(socket.native_handle());
            auto session = std::make_shared<HttpSession>(self, std::move(socket));
            self->Track(session);
            session->Run();
        }
        self->Accept();
    });
}

// Runs on the server's thread. New connections are shut out first, then the present ones are
// closed, then the pages are told.
void PageServer::Core::Stop() {
    beast::error_code ec;
    acceptor.close(ec);
    for (auto& weak : connections) {
        if (auto connection = weak.lock()) connection->Close();
    }
    connections.clear();
    // Pages are collected under the lock but told after it is released, so whatever ServerStopped
    // sets off may take pagesMutex.
    std::vector<std::shared_ptr<BridgePage>> live;
    {
        std::lock_guard lock(pagesMutex);
        for (auto& [token, weak] : pages) {
            if (auto page = weak.lock()) live.push_back(page);
        }
        pages.clear();
    }
    for (auto& page : live) page->ServerStopped();
    // Last, because it makes run() return in spite of the work guard, leaving remaining handlers
    // unrun.
    io.stop();
}

Result<std::unique_ptr<PageServer>> PageServer::Start(const PageServerSettings& settings) {
    auto core = std::make_shared<Core>(settings);
    beast::error_code ec;
    // Port 0 lets the kernel choose; the number is read back below, once bind has succeeded.
    tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
    core->acceptor.open(endpoint.protocol(), ec);
    if (!ec) core->acceptor.bind(endpoint, ec);
    if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return Error{Win32FromErrno(ec.value())};
    SetCloseOnExec(core->acceptor.native_handle());
    core->port = core->acceptor.local_endpoint().port();
    // Only queues the accept: no handler runs until the constructor's thread calls run().
    core->Accept();
    return std::unique_ptr<PageServer>(new PageServer(std::move(core)));
}

PageServer::PageServer(std::shared_ptr<Core> core) : core_(std::move(core)) {
    thread_ = std::thread([core = core_] {
        auto guard = asio::make_work_guard(core->io);
        core->io.run();
    });
}

// Must not run on the server's own thread, which cannot join itself.
PageServer::~PageServer() {
    asio::post(core_->io, [core = core_] { core->Stop(); });
    thread_.join();
}

uint16_t PageServer::Port() const { return core_->port; }

uid_t PageServer::AdmittedUid() const { return core_->settings.admittedUid; }

std::shared_ptr<BridgePage> PageServer::AddPage(std::shared_ptr<const PageSource> source,
                                                std::string startFile, PageDispatcher dispatcher,
                                                PageListener* listener) {
    std::weak_ptr<Core> weak = core_;
    // With the server gone, tasks from a page that outlived it are dropped.
    auto ioPost = [weak](std::function<void()> task) {
        if (auto core = weak.lock()) asio::post(core->io, std::move(task));
    };
    auto page = std::make_shared<BridgePage>(std::move(source), std::move(startFile), core_->port,
                                             std::move(ioPost), std::move(dispatcher), listener);
    std::lock_guard lock(core_->pagesMutex);
    core_->pages[page->token()] = page;
    return page;
}

}  // namespace qv::platform
