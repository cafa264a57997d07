/*
 * Opens and runs Unix SOCK_SEQPACKET connections, where one send is one datagram, and turns errno
 * values into the Win32-style codes of Error. Connect and Accept both pass a new descriptor
 * through CheckPeer before wrapping it, so nothing is sent or read on a connection to another
 * user. Bind ties the socket file to the listener object, whose Remove unlinks it on destruction
 * or assignment. Bind does not create the folder; PreparePrivateFolder has to run first.
 */
#include "platform/netdev/seqpacket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/paths.h"

namespace qv::platform {
namespace {

bool TrustedUid(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// The kernel records these credentials when the connection is made (for the connecting side, those
// of the listener), so they do not follow later changes of user in the peer.
Status CheckPeer(int fd) {
    ucred cred{};
    socklen_t length = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return ErrorFromErrno(errno);
    if (!TrustedUid(cred.uid)) return Error{win32::kAccessDenied};
    return {};
}

Result<sockaddr_un> SocketAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its closing zero: with the 108 bytes Linux gives sun_path, 107
    // characters fit. An empty path is refused because a leading zero byte means an abstract name,
    // not a file.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) return Error{win32::kFilenameExcedRange};
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

Result<SeqPacketSocket> SeqPacketSocket::Connect(const std::string& path) {
    auto address = SocketAddress(path);
    if (!address) return address.error();
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    int rc;
    do {
        rc = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // A socket file without a listener is a device that is gone.
        if (errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR) return Error{win32::kFileNotFound};
        return ErrorFromErrno(errno);
    }
    if (auto peer = CheckPeer(fd.Get()); !peer) return peer.error();
    return SeqPacketSocket(std::move(fd));
}

Status SeqPacketSocket::Send(std::span<const uint8_t> header, std::span<const uint8_t> data,
                             bool wait) const {
    iovec parts[2] = {{const_cast<uint8_t*>(header.data()), header.size()},
                      {const_cast<uint8_t*>(data.data()), data.size()}};
    msghdr message{};
    message.msg_iov = parts;
    // Both parts leave as one datagram: a header of 14 bytes and data of 1500 arrive as 1514.
    message.msg_iovlen = data.empty() ? 1 : 2;
    const int flags = MSG_NOSIGNAL | (wait ? 0 : MSG_DONTWAIT);
    for (;;) {
        // A seqpacket send takes the whole datagram or none of it, so there is no partial count to
        // resume from.
        if (::sendmsg(fd_.Get(), &message, flags) >= 0) return {};
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return Error{win32::kIoPending};
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return Error{win32::kBrokenPipe};
        return ErrorFromErrno(errno);
    }
}

Status SeqPacketSocket::SendEach(std::span<const std::span<const uint8_t>> datagrams) const {
    // Both vectors get their full size here and never grow, because messages keeps pointers into
    // parts.
    std::vector<iovec> parts(datagrams.size());
    std::vector<mmsghdr> messages(datagrams.size());
    for (size_t i = 0; i < datagrams.size(); ++i) {
        parts[i] = {const_cast<uint8_t*>(datagrams[i].data()), datagrams[i].size()};
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    size_t sent = 0;
    // The kernel may take fewer messages than offered: if it takes 6 of 10, the next call starts
    // at messages[6] with 4 left.
    while (sent < messages.size()) {
        int n = ::sendmmsg(fd_.Get(), messages.data() + sent, static_cast<unsigned>(messages.size() - sent),
                           MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN))
            return Error{win32::kBrokenPipe};
        // A return of 0 sets no errno, so EIO stands in for it and the loop cannot spin.
        return ErrorFromErrno(n < 0 ? errno : EIO);
    }
    return {};
}

Result<size_t> SeqPacketSocket::Receive(std::span<uint8_t> buffer) const {
    for (;;) {
        // MSG_TRUNC makes recv return the datagram's real length: 2000 bytes into a buffer of 1500
        // give 2000, which is how the overflow is noticed.
        ssize_t n = ::recv(fd_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (n >= 0) {
            if (static_cast<size_t>(n) > buffer.size()) return Error{win32::kMoreData};
            return static_cast<size_t>(n);
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return Error{win32::kIoPending};
        // A connection reset by a peer that died is its end.
        if (errno == ECONNRESET) return size_t{0};
        return ErrorFromErrno(errno);
    }
}

void SeqPacketSocket::ShutdownWrite() const {
    if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_WR);
}

void SeqPacketSocket::Shutdown() const {
    // The descriptor stays open, so its number cannot be reused under a thread still waiting on
    // it.
    if (fd_.Valid()) ::shutdown(fd_.Get(), SHUT_RDWR);
}

SeqPacketListener::~SeqPacketListener() { Remove(); }

SeqPacketListener::SeqPacketListener(SeqPacketListener&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)) {
    // A moved-from string has no guaranteed content; clearing it leaves the file with one owner.
    other.path_.clear();
}

SeqPacketListener& SeqPacketListener::operator=(SeqPacketListener&& other) noexcept {
    if (this != &other) {
        Remove();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

void SeqPacketListener::Remove() {
    if (fd_.Valid() && !path_.empty()) ::unlink(path_.c_str());
    fd_.Reset();
    path_.clear();
}

Result<SeqPacketListener> SeqPacketListener::Bind(const std::string& path, unsigned mode) {
    auto address = SocketAddress(path);
    if (!address) return address.error();
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    // Only a socket file may be replaced; anything else at the path is kept.
    struct stat st {};
    // lstat judges a symbolic link as itself, so a link to a socket gives kAlreadyExists too.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Error{win32::kAlreadyExists};
        ::unlink(path.c_str());
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0)
        return ErrorFromErrno(errno);
    // From here the listener owns the file, so a failure below unlinks it in the destructor, after
    // the error was built from errno.
    SeqPacketListener listener(std::move(fd), path);
    // Clients are refused until listen, so the mode is in force before the first one can connect.
    if (::chmod(path.c_str(), mode) != 0 || ::listen(listener.fd_.Get(), 8) != 0)
        return ErrorFromErrno(errno);
    return listener;
}

Result<SeqPacketSocket> SeqPacketListener::Accept() const {
    for (;;) {
        // The listener is non-blocking, but on Linux the accepted socket does not inherit that;
        // Send with wait and SendEach rely on it to block.
        int fd = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            UniqueFd owned(fd);
            if (auto peer = CheckPeer(fd); !peer) return peer.error();
            return SeqPacketSocket(std::move(owned));
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN) return Error{win32::kIoPending};
        return ErrorFromErrno(errno);
    }
}

Status PreparePrivateFolder(const std::string& path) {
    // Only the folder itself is private: the runtime folder above it holds what others share.
    auto slash = path.rfind('/');
    // For "/run/a/b" the parent is "/run/a"; "b" and "/b" have no parent to make.
    if (slash != std::string::npos && slash > 0) {
        if (auto made = CreateDirectories(path.substr(0, slash), 0755); !made) return made;
    }
    if (auto made = CreateDirectories(path, 0700); !made) return made;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
    // Checked after creation, so a folder that was there before is judged as well; lstat makes a
    // symbolic link fail here.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return Error{win32::kAccessDenied};
    // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset just like 0755.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return ErrorFromErrno(errno);
    return {};
}

}  // namespace qv::platform
