/*
 * Makes a window findable by its text through a listening abstract Unix socket whose name carries
 * a user id. Claim binds the name and gives the socket to a Listener, which accepts callers on the
 * event loop, reads one line from each and runs the close handler on a matching request. Lookups
 * and close requests go through ConnectToHolder, while WindowNameOwners reads the names from the
 * kernel's list. A process of another user can bind a name too, so both ends of a connection go by
 * the uid the kernel reports, not by the one in the name.
 */
#include "platform/ui/window_name.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace qv::platform {

namespace {

constexpr std::string_view kNamePrefix = "quvonet-window/";
constexpr std::string_view kCloseRequest = "CLOSE\n";
constexpr std::string_view kCloseAccepted = "OK\n";
constexpr size_t kMaxRequest = 64;
constexpr size_t kMaxConnections = 8;

struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
};

std::string AbstractName(std::string_view text, uint32_t uid) {
    return std::string(kNamePrefix) + std::to_string(uid) + "/" + std::string(text);
}

// The name with its leading NUL has to fit sun_path, 108 bytes on Linux. For uid 1000 the prefix,
// the id and the slash take 15 + 4 + 1 = 20 bytes, which leaves 87 for the text.
Result<SocketAddress> AddressOf(std::string_view text, uint32_t uid) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return Error{win32::kInvalidName};
    std::string name = AbstractName(text, uid);
    SocketAddress result;
    // The leading NUL of sun_path makes the name abstract: no file, gone with the socket.
    if (name.size() + 1 > sizeof(result.address.sun_path)) return Error{win32::kFilenameExcedRange};
    result.address.sun_family = AF_UNIX;
    std::memcpy(result.address.sun_path + 1, name.data(), name.size());
    // Exactly the bytes in use: in an abstract name every byte within the length counts, so
    // passing the full structure size would add trailing zeros and give a different name.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return result;
}

// For a connected client the kernel reports the credentials the holder had when it called listen;
// for an accepted socket, those the caller had when it connected.
std::optional<uint32_t> PeerUid(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
    return cred.uid;
}

// Splits into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The kernel reads an
// all-zero timeval as no limit, so a timeout below 1 ms waits indefinitely.
void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

// A connection to the holder of the name, checked to run as `uid`.
Result<UniqueFd> ConnectToHolder(std::string_view text, uint32_t uid, std::chrono::milliseconds timeout) {
    auto address = AddressOf(text, uid);
    if (!address) return address.error();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    // Set before connect, which on a Unix stream socket waits while the holder's backlog is full.
    // The send timeout bounds that wait, and running out shows up as EAGAIN.
    SetTimeouts(fd.Get(), timeout);
    int rc;
    do {
        rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address->address), address->length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (errno == ECONNREFUSED || errno == ENOENT) return Error{win32::kFileNotFound};
        if (errno == EAGAIN || errno == ETIMEDOUT) return Error{win32::kSemTimeout};
        return ErrorFromErrno(errno);
    }
    auto holder = PeerUid(fd.Get());
    // Credentials that cannot be read count as those of a stranger.
    if (!holder || *holder != uid) return Error{win32::kAccessDenied};
    return fd;
}

}  // namespace

// Lives on the heap at a fixed address, because the watch callbacks capture a plain pointer to it.
// Moving a WindowNameClaim moves just the owning pointer, so the callbacks stay valid.
struct WindowNameClaim::Listener {
    struct Connection {
        UniqueFd fd;
        EventLoop::WatchId watch = 0;
        std::string request;
    };

    EventLoop& loop;
    UniqueFd fd;
    EventLoop::WatchId watch = 0;
    CloseHandler onClose;
    uint32_t uid = ::geteuid();
    // Keyed by descriptor number, which stays unique as long as the Connection owns the open
    // descriptor.
    std::map<int, Connection> connections;

    Listener(EventLoop& l, UniqueFd socket, CloseHandler handler)
        : loop(l), fd(std::move(socket)), onClose(std::move(handler)) {}

    // The body runs before the members are destroyed, so the loop stops watching the descriptors
    // before they close.
    ~Listener() {
        for (auto& [key, connection] : connections) loop.Unwatch(connection.watch);
        if (watch != 0) loop.Unwatch(watch);
    }

    bool Permitted(int client) const {
        auto peer = PeerUid(client);
        return peer && (*peer == uid || *peer == 0);
    }

    void Accept() {
        // One wake-up may stand for several waiting callers, so it accepts until the non-blocking
        // socket has none left.
        for (;;) {
            UniqueFd client(::accept4(fd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!client.Valid()) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // EAGAIN: all taken; anything else: try again on the next wake-up
            }
            // Leaving the iteration closes `client`; the caller sees the hang-up and takes it as a
            // refusal. This also turns away a ninth caller while eight connections are open.
            if (!Permitted(client.Get()) || connections.size() >= kMaxConnections) continue;
            int key = client.Get();
            auto watched = loop.WatchFd(key, FdInterest::kReadable, [this, key](short) { Read(key); });
            if (!watched) continue;
            connections.emplace(key, Connection{std::move(client), *watched, {}});
        }
    }

    void Drop(int key) {
        auto it = connections.find(key);
        if (it == connections.end()) return;
        // Unwatched before the erase closes the descriptor; otherwise its number could be reused
        // while the loop still watches it.
        loop.Unwatch(it->second.watch);
        connections.erase(it);
    }

    void Read(int key) {
        auto& connection = connections.at(key);
        char buffer[kMaxRequest];
        ssize_t n = ::recv(key, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        if (n <= 0) return Drop(key);  // a lookup only connects and goes again
        connection.request.append(buffer, static_cast<size_t>(n));
        auto end = connection.request.find('\n');
        if (end == std::string::npos) {
            // 64 bytes without a line feed end the connection, which limits what a caller can make
            // the listener store; with 63 it still waits for more.
            if (connection.request.size() >= kMaxRequest) Drop(key);
            return;
        }
        // Compared up to and including the line feed, so "CLOSED\n" and "close\n" do not match.
        // Bytes after the line feed are ignored.
        bool close = connection.request.compare(0, end + 1, kCloseRequest) == 0;
        if (close)
            (void)::send(key, kCloseAccepted.data(), kCloseAccepted.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        // `connection` refers into the map and dangles from here on, which is why the outcome was
        // put in a local first.
        Drop(key);
        // Last: the handler may end the claim and with it this listener.
        if (close && onClose) onClose();
    }
};

Result<WindowNameClaim> WindowNameClaim::Claim(EventLoop& loop, std::string_view text, CloseHandler onClose) {
    uint32_t uid = ::geteuid();
    auto address = AddressOf(text, uid);
    if (!address) return address.error();
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    // Bind decides the race: of two programs claiming at the same moment, one succeeds and the
    // other gets EADDRINUSE.
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address->address), address->length) != 0) {
        if (errno != EADDRINUSE) return ErrorFromErrno(errno);
        // The connection shows whose program has the name. A holder that has bound but does not
        // listen yet, or does not take the connection within a second, still counts as
        // kAlreadyExists.
        auto holder = ConnectToHolder(text, uid, std::chrono::seconds(1));
        if (!holder && holder.error().win32 == win32::kAccessDenied) return holder.error();
        return Error{win32::kAlreadyExists};
    }
    if (::listen(fd.Get(), static_cast<int>(kMaxConnections)) != 0) return ErrorFromErrno(errno);

    auto listener = std::make_unique<Listener>(loop, std::move(fd), std::move(onClose));
    auto* raw = listener.get();
    auto watch = loop.WatchFd(raw->fd.Get(), FdInterest::kReadable, [raw](short) { raw->Accept(); });
    // On this path the listener is destroyed with `watch` still 0, so its destructor does not
    // unwatch anything.
    if (!watch) return watch.error();
    raw->watch = *watch;
    return WindowNameClaim(std::move(listener));
}

// These are defined here rather than in the header because destroying the unique_ptr needs the
// complete Listener type. A moved-from claim holds no listener, so its end does not release the
// name.
WindowNameClaim::WindowNameClaim(std::unique_ptr<Listener> listener) : listener_(std::move(listener)) {}
WindowNameClaim::WindowNameClaim(WindowNameClaim&& other) noexcept = default;
WindowNameClaim::~WindowNameClaim() = default;

bool WindowNameExists(std::string_view text, uint32_t uid) {
    // Every failure counts as absent, including a timeout or a holder running as another user. The
    // connection closes at once, and the listener meets the end of the stream.
    return ConnectToHolder(text, uid, std::chrono::seconds(1)).ok();
}

bool WindowNameExists(std::string_view text) { return WindowNameExists(text, ::geteuid()); }

Status RequestWindowClose(std::string_view text, uint32_t uid, std::chrono::milliseconds timeout) {
    auto fd = ConnectToHolder(text, uid, timeout);
    if (!fd) return fd.error();
    // The holder hangs up on a caller it does not admit: the request then fails to go
    // out or meets the end of the stream, and both mean refused.
    if (::send(fd->Get(), kCloseRequest.data(), kCloseRequest.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kCloseRequest.size())) {
        return errno == EAGAIN ? Error{win32::kSemTimeout} : Error{win32::kAccessDenied};
    }
    std::string answer;
    char buffer[16];
    // The stream may deliver the acknowledgement in pieces, so it reads until three bytes are in.
    // An end of stream before that is a refusal.
    while (answer.size() < kCloseAccepted.size()) {
        ssize_t n = ::recv(fd->Get(), buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Error{win32::kSemTimeout};
        if (n <= 0) return Error{win32::kAccessDenied};
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer.compare(0, kCloseAccepted.size(), kCloseAccepted) == 0
               ? Status{}
               : Status{Error{win32::kAccessDenied}};
}

Status RequestWindowClose(std::string_view text, std::chrono::milliseconds timeout) {
    return RequestWindowClose(text, ::geteuid(), timeout);
}

std::vector<uint32_t> WindowNameOwners(std::string_view text) {
    // A name can be listed more than once, since accepted connections carry the listener's name
    // too. The set keeps one entry per user and returns them in ascending order.
    std::set<uint32_t> owners;
    std::ifstream sockets("/proc/net/unix");
    std::string line;
    std::getline(sockets, line);  // the header
    // The kernel prints the leading NUL of an abstract name as '@'.
    std::string prefix = "@" + std::string(kNamePrefix);
    std::string suffix = "/" + std::string(text);
    while (std::getline(sockets, line)) {
        // Num RefCount Protocol Flags Type St Inode Path: the path is what follows the
        // seventh field.
        std::istringstream fields(line);
        std::string skip;
        for (int i = 0; i < 7; ++i) fields >> skip;
        std::string path;
        // Takes the rest of the line, so a window text with spaces stays whole. An unnamed socket
        // leaves the path empty and fails the length test below.
        std::getline(fields >> std::ws, path);
        if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        // From "@quvonet-window/1000/QVApplication" this cuts "1000". The length test above has
        // made sure that prefix and suffix do not overlap and that something stands between them.
        std::string uid = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
        // The digit test also rejects a longer text that merely ends the same way: for "b", the
        // path ".../1000/a/b" leaves "1000/a". Ten digits always fit 64 bits, so stoull cannot
        // overflow, and values beyond 32 bits are dropped below.
        if (uid.empty() || uid.size() > 10 || !std::all_of(uid.begin(), uid.end(), ::isdigit)) continue;
        uint64_t value = std::stoull(uid);
        if (value <= UINT32_MAX) owners.insert(static_cast<uint32_t>(value));
    }
    return {owners.begin(), owners.end()};
}

}  // namespace qv::platform
