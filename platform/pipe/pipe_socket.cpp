/*
 * Provides Windows-style named pipes over Unix stream sockets, with each pipe name mapped to a
 * socket file in a folder under the runtime folder. A connection opens with a one-byte handshake:
 * Accept reads the client's credentials, asks the policy and sends the verdict, while Connect
 * checks the server's credentials and then waits for that byte. Payload may flow only after it,
 * since the client takes the first byte as the answer. The sockets are non-blocking, and waits for
 * them go through PollOne with one absolute deadline. A listener remembers the device and inode of
 * its file, so that it deletes no other.
 */
#include "platform/pipe/pipe_socket.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace qv::platform {

namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
// When this queue is full, a non-blocking Unix connect fails with EAGAIN, which Connect takes as
// busy.
constexpr int kBacklog = 8;
constexpr auto kBusyRetry = 20ms;

Error Fail(uint32_t code) { return Error{code}; }

// No deadline becomes -1, poll's endless wait, and a past one becomes 0, which still checks once.
// Rounding up matters: 0.4 ms left gives 1, where rounding down would give 0 and a time-out before
// the deadline.
int PollMs(std::optional<PipeDeadline> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<int64_t>(left, INT32_MAX));
}

// Waits for events on one descriptor; the returned revents, 0 on time-out, -1 on failure.
int PollOne(int fd, short events, std::optional<PipeDeadline> deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        // The time left is worked out anew on each turn, so signals do not stretch the wait: with
        // 100 ms to go and a signal after 60, the next poll gets 40.
        int n = ::poll(&p, 1, PollMs(deadline));
        // poll reports POLLHUP and POLLERR unasked, so a positive result can also mean that the
        // other end is gone.
        if (n > 0) return p.revents;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // The limit leaves at least one byte of the zeroed sun_path behind the copied name, which ends
    // the string.
    if (path.size() >= sizeof(addr.sun_path)) return false;
    std::copy(path.begin(), path.end(), addr.sun_path);
    return true;
}

UniqueFd NewSocket() { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); }

PeerCredentials ReadPeer(int fd) {
    PeerCredentials peer;
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
        peer.pid = static_cast<uint32_t>(cred.pid);
        peer.uid = cred.uid;
        peer.gid = cred.gid;
    }
    // The peer's group count is not known beforehand. With 100 groups the first call fails with
    // ERANGE and sets len to 400 bytes, the list grows to 116 entries, and the second call fills
    // 100, to which it is trimmed. Four tries bound the loop.
    std::vector<gid_t> groups(64);
    for (int tries = 0; tries < 4; ++tries) {
        len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            peer.groups.assign(groups.begin(), groups.end());
            break;
        }
        if (errno != ERANGE) break;  // an older kernel: the primary group only
        groups.resize(len / sizeof(gid_t) + 16);
    }
    return peer;
}

// A folder the pipe sockets may live in: a real folder of this user (or root) that
// nobody else can write, so no other user can move our sockets or slip in their own.
Status CheckFolder(const std::string& path, bool rootOwnerAllowed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return ErrorFromErrno(errno);
    bool owner = st.st_uid == ::geteuid() || (rootOwnerAllowed && st.st_uid == 0);
    // lstat does not follow links, so a symbolic link fails the folder test. Mode 0755 passes;
    // 0775 does not.
    if (!S_ISDIR(st.st_mode) || !owner || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fail(win32::kAccessDenied);
    return {};
}

Status PreparePipeDirectory() {
    std::string runtime = RuntimeDir();
    if (auto made = CreateDirectories(runtime, 0755); !made) return made;
    // The parent is checked before the pipe folder is made in it, since whoever can write the
    // parent could swap the folder. The parent may be root's; the pipe folder itself must belong
    // to the effective user.
    if (auto checked = CheckFolder(runtime, true); !checked) return checked;
    std::string dir = PipeDirectory();
    // A folder that exists already is no error here, because CheckFolder judges it next.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return ErrorFromErrno(errno);
    return CheckFolder(dir, false);
}

bool ServerTrusted(const PeerCredentials& server) { return server.uid == 0 || server.uid == ::geteuid(); }

// What came of waiting for the verdict. Connect tries again after kGone and ends on the others.
enum class Answer { kAdmitted, kRefused, kGone, kTimedOut };

// The server's first byte on a fresh connection.
Answer ReadAnswer(int fd, PipeDeadline deadline) {
    for (;;) {
        int revents = PollOne(fd, POLLIN, deadline);
        if (revents == 0) return Answer::kTimedOut;
        if (revents < 0) return Answer::kGone;
        char byte = 0;
        ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        // Any byte other than kPipeAdmitted counts as a refusal.
        if (n == 1) return byte == kPipeAdmitted ? Answer::kAdmitted : Answer::kRefused;
        // Readiness can turn out false; the loop then polls again with the same deadline.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        return Answer::kGone;
    }
}

}  // namespace

std::string PipeDirectory() { return JoinPath(RuntimeDir(), "pipe"); }

Result<std::string> PipeSocketPath(std::string_view pipeName) {
    if (pipeName.size() < kPipePrefix.size() ||
        !EqualsNoCase(pipeName.substr(0, kPipePrefix.size()), kPipePrefix))
        return Fail(win32::kInvalidName);
    std::string_view name = pipeName.substr(kPipePrefix.size());
    // A slash would lead out of the pipe folder, and a zero byte would cut the path short in
    // system calls. Names with a leading dot are kept for the temporary sockets of
    // PipeListener::Create. The explicit length 2 is needed, as the literal would otherwise end at
    // its zero.
    if (name.empty() || name.front() == '.' || name.find_first_of(std::string_view("/\0", 2)) != name.npos)
        return Fail(win32::kInvalidName);
    std::string path = JoinPath(PipeDirectory(), name);
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return Fail(win32::kFilenameExcedRange);
    return path;
}

bool PipeAccessPolicy::Admits(const PeerCredentials& peer) const {
    if (peer.uid == 0 || peer.uid == ownerUid) return true;
    // Without a group, only root and the owner get in.
    if (!groupId) return false;
    // The primary group is compared separately because the peer's group list holds the
    // supplementary groups, which need not include it.
    return peer.gid == *groupId ||
           std::find(peer.groups.begin(), peer.groups.end(), *groupId) != peer.groups.end();
}

PipeAccessPolicy PipeAccessPolicy::ForService() {
    PipeAccessPolicy policy;
    policy.ownerUid = ::geteuid();
    policy.groupId = FindGroupId(kPipeUsersGroup);
    return policy;
}

Result<PipeConnection> PipeConnection::Connect(std::string_view pipeName, std::chrono::milliseconds wait) {
    auto path = PipeSocketPath(pipeName);
    if (!path) return path.error();
    sockaddr_un addr;
    // The result can be ignored: PipeSocketPath already applied the same length limit.
    MakeAddress(*path, addr);
    // One deadline covers all tries and the wait for the answer. A retry is given up when its
    // pause would reach the deadline: if the server stays busy and wait is 50 ms, tries start at
    // about 0, 20 and 40 ms, and the last one fails since 40 + 20 passes 50. Even a wait of 0
    // makes one try.
    PipeDeadline deadline = SteadyClock::now() + wait;
    for (;;) {
        // Each try needs a new socket, since one whose connection has ended cannot be connected
        // again.
        UniqueFd fd = NewSocket();
        if (!fd.Valid()) return ErrorFromErrno(errno);
        if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
            int err = errno;
            if (err == ENOENT || err == ECONNREFUSED) return Fail(win32::kFileNotFound);
            if (err != EAGAIN) return ErrorFromErrno(err);
            // Every place in the server's queue is taken: busy.
            if (SteadyClock::now() + kBusyRetry >= deadline) return Fail(win32::kSemTimeout);
            std::this_thread::sleep_for(kBusyRetry);
            continue;
        }
        // The kernel recorded who listens; only root or our own user may serve us.
        PeerCredentials server = ReadPeer(fd.Get());
        // Checked before the answer is read, so a stranger listening at the path cannot admit us.
        if (!ServerTrusted(server)) return Fail(win32::kAccessDenied);
        switch (ReadAnswer(fd.Get(), deadline)) {
            case Answer::kAdmitted:
                return PipeConnection(std::move(fd), std::move(server));
            case Answer::kRefused:
                return Fail(win32::kAccessDenied);
            case Answer::kTimedOut:
                return Fail(win32::kSemTimeout);
            case Answer::kGone:
                break;  // the server re-created its pipe meanwhile: try the new one
        }
        if (SteadyClock::now() + kBusyRetry >= deadline) return Fail(win32::kSemTimeout);
        std::this_thread::sleep_for(kBusyRetry);
    }
}

Status PipeConnection::WriteAll(std::string_view bytes, std::optional<PipeDeadline> deadline,
                                size_t* written) const {
    size_t done = 0;
    Status status;
    while (done < bytes.size()) {
        // Sending is tried first and the deadline counts only once the socket is full. If 60000 of
        // 100000 bytes fit, the loop waits for room and goes on at offset 60000.
        ssize_t n = ::send(fd_.Get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            status = ErrorFromErrno(errno);
            break;
        }
        // A peer that leaves during the wait also ends it, and the next send then reports the
        // actual error.
        int revents = PollOne(fd_.Get(), POLLOUT, deadline);
        if (revents == 0) {
            status = Fail(win32::kTimeout);
            break;
        }
        if (revents < 0) {
            status = ErrorFromErrno(errno);
            break;
        }
    }
    // Set on failure as well, so the caller learns how much of the message went out before a
    // time-out or error.
    if (written) *written = done;
    return status;
}

Result<size_t> PipeConnection::ReadAvailable(std::span<char> buffer) const {
    // A recv of length 0 returns 0, which would be taken for the end of the stream below.
    if (buffer.empty()) return size_t{0};
    for (;;) {
        ssize_t n = ::recv(fd_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0) return static_cast<size_t>(n);
        // The end of the stream is an error here, because a count of 0 already means that nothing
        // has arrived yet.
        if (n == 0) return Fail(win32::kBrokenPipe);
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return size_t{0};
        return ErrorFromErrno(errno);
    }
}

Status PipeConnection::ReadExact(std::span<char> buffer, std::optional<PipeDeadline> deadline) const {
    size_t done = 0;
    while (done < buffer.size()) {
        auto n = ReadAvailable(buffer.subspan(done));
        if (!n) return n.error();
        done += *n;
        // Waits only while bytes are missing. On a time-out those already read are gone from the
        // stream, and their number is not reported.
        if (done < buffer.size() && !WaitReadable(deadline)) return Fail(win32::kTimeout);
    }
    return {};
}

bool PipeConnection::WaitReadable(std::optional<PipeDeadline> deadline) const {
    // A hang-up or a failed poll counts as readable, so that the read that follows finds the real
    // cause.
    return PollOne(fd_.Get(), POLLIN, deadline) != 0;
}

Result<size_t> PipeConnection::Peek() const {
    char byte;
    for (;;) {
        // FIONREAD gives 0 both for an empty stream and for an ended one; peeking at one byte
        // tells them apart without taking it.
        ssize_t n = ::recv(fd_.Get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 0) return Fail(win32::kBrokenPipe);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return size_t{0};
        if (n < 0) return ErrorFromErrno(errno);
        int waiting = 0;
        // One byte is known to be waiting, so the result never drops to 0, which stands for
        // nothing there.
        if (::ioctl(fd_.Get(), FIONREAD, &waiting) != 0 || waiting < 1) waiting = 1;
        return static_cast<size_t>(waiting);
    }
}

void PipeConnection::Cancel() const { ::shutdown(fd_.Get(), SHUT_RDWR); }

Result<PipeListener> PipeListener::Create(std::string_view pipeName, const PipeAccessPolicy& policy) {
    auto path = PipeSocketPath(pipeName);
    if (!path) return path.error();
    if (auto ready = PreparePipeDirectory(); !ready) return ready.error();

    // Bound under a hidden name and renamed into place once it listens, so a client
    // never finds the name missing or unanswered while an older socket is replaced.
    std::string temp = JoinPath(
        PipeDirectory(), "." + std::to_string(::getpid()) + "." + std::string(LastPathComponent(*path)));
    sockaddr_un addr;
    // The temporary name is longer than the final one by two dots and the process id, so it can
    // exceed the limit although PipeSocketPath accepted the pipe name.
    if (!MakeAddress(temp, addr)) return Fail(win32::kFilenameExcedRange);
    UniqueFd fd = NewSocket();
    if (!fd.Valid()) return ErrorFromErrno(errno);
    ::unlink(temp.c_str());
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return ErrorFromErrno(errno);
    // Takes errno as an argument, because the unlink could overwrite it.
    auto fail = [&](int err) {
        ::unlink(temp.c_str());
        return ErrorFromErrno(err);
    };
    mode_t mode = 0600;
    // Connecting needs write permission on the socket file, so 0660 opens it to the group. It is
    // used only when the file really got that group; otherwise the mode stays 0600. The -1 leaves
    // the owner as it is.
    if (policy.groupId && ::chown(temp.c_str(), static_cast<uid_t>(-1), *policy.groupId) == 0) mode = 0660;
    if (::chmod(temp.c_str(), mode) != 0) return fail(errno);
    if (::listen(fd.Get(), kBacklog) != 0) return fail(errno);
    struct stat st;
    // A rename keeps device and inode, so they can be read now; afterwards another listener might
    // already have replaced the name.
    if (::stat(temp.c_str(), &st) != 0) return fail(errno);
    if (::rename(temp.c_str(), path->c_str()) != 0) return fail(errno);
    return PipeListener(std::move(fd), std::move(path).value(), st.st_dev, st.st_ino, policy);
}

PipeListener::PipeListener(PipeListener&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::move(other.path_)),
      dev_(other.dev_),
      ino_(other.ino_),
      policy_(other.policy_) {
    other.path_.clear();
}

PipeListener& PipeListener::operator=(PipeListener&& other) noexcept {
    if (this != &other) {
        // The old socket and its file go first, while path_, dev_ and ino_ still describe them.
        Release();
        fd_ = std::move(other.fd_);
        path_ = std::move(other.path_);
        other.path_.clear();
        dev_ = other.dev_;
        ino_ = other.ino_;
        policy_ = other.policy_;
    }
    return *this;
}

PipeListener::~PipeListener() { Release(); }

void PipeListener::Release() {
    // A moved-from or already released listener stops here, so calling this twice does no harm.
    if (!fd_.Valid()) return;
    fd_.Reset();
    // The name may belong to a newer listener by now; only our own socket goes.
    struct stat st;
    if (!path_.empty() && ::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_)
        ::unlink(path_.c_str());
    path_.clear();
}

Result<PipeConnection> PipeListener::Accept(PeerCredentials* refused) {
    int fd;
    do {
        fd = ::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A client that gave up while queued is treated as if none had waited.
        if (errno == EAGAIN || errno == ECONNABORTED) return Fail(win32::kIoPending);
        return ErrorFromErrno(errno);
    }
    UniqueFd client(fd);
    PeerCredentials peer = ReadPeer(fd);
    // A fresh connection's buffer is empty, so this one byte never waits; a client
    // that left already is found out by the owner's first read.
    char answer = policy_.Admits(peer) ? kPipeAdmitted : kPipeRefused;
    ssize_t sent;
    do {
        sent = ::send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // The refused connection closes on return, but the byte already sent stays readable, so
    // Connect sees a refusal and not a vanished server.
    if (answer == kPipeRefused) {
        if (refused) *refused = std::move(peer);
        return Fail(win32::kAccessDenied);
    }
    return PipeConnection(std::move(client), std::move(peer));
}

Result<PipeConnection> PipeListener::AcceptWait(std::optional<std::chrono::milliseconds> timeout) {
    std::optional<PipeDeadline> deadline;
    if (timeout) deadline = SteadyClock::now() + *timeout;
    for (;;) {
        int revents = PollOne(fd_.Get(), POLLIN, deadline);
        if (revents == 0) return Fail(win32::kSemTimeout);
        if (revents < 0) return ErrorFromErrno(errno);
        // Cancel shuts the listening socket down, which poll reports as a hang-up; this ends the
        // wait.
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) return Fail(win32::kOperationAborted);
        auto client = Accept();
        // A client that vanished or was refused does not end the wait, nor does it extend it, as
        // the deadline stays the same.
        if (client ||
            (client.error().win32 != win32::kIoPending && client.error().win32 != win32::kAccessDenied))
            return client;
    }
}

void PipeListener::Cancel() const { ::shutdown(fd_.Get(), SHUT_RDWR); }

}  // namespace qv::platform
