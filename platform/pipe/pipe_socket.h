#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/file.h"
#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"

namespace qv::platform {

// A named pipe "\\.\pipe\NAME" is a Unix stream socket RuntimeDir()/pipe/NAME. The
// byte stream carries whatever the pipe's owner frames on it, with one exception: when
// a server admits a client it first sends it one byte (kPipeAdmitted), or kPipeRefused
// before closing; Connect takes that byte, so the stream the owners see starts after it.
// That byte is what lets a client tell a server that is busy with another client (no
// answer yet) from one that is absent (no socket, or nothing listening on it).

using PipeDeadline = std::chrono::steady_clock::time_point;

inline constexpr char kPipeAdmitted = 0x01;
inline constexpr char kPipeRefused = 0x02;
// Members of this group may use the service's pipes besides root.
inline constexpr const char* kPipeUsersGroup = kControlGroup;

// The folder of the pipe sockets: RuntimeDir()/pipe.
std::string PipeDirectory();

// The socket path for a full pipe name. The prefix "\\.\pipe\" is required (in any
// letter case); NAME must be non-empty, must not start with '.', and may hold neither
// '/' nor NUL. kInvalidName otherwise; kFilenameExcedRange when the path is too long
// for a socket address.
Result<std::string> PipeSocketPath(std::string_view pipeName);

// Who the peer of a connection is, as the kernel recorded it at connect (or listen).
struct PeerCredentials {
    uint32_t pid = 0;
    uint32_t uid = 0xFFFFFFFF;
    uint32_t gid = 0xFFFFFFFF;
    std::vector<uint32_t> groups;  // supplementary groups
};

// Which clients a server admits: root, its own user, and the members of one group.
struct PipeAccessPolicy {
    uint32_t ownerUid = 0;
    std::optional<uint32_t> groupId;

    bool Admits(const PeerCredentials& peer) const;
    // The service's policy: its own effective user and the group kPipeUsersGroup when
    // that group exists (without it only root and the service's own user).
    static PipeAccessPolicy ForService();
};

// One connected end. Every operation but ReadExact/WriteAll without a deadline returns
// without blocking for ever; Cancel may be called from another thread while the
// owner's thread reads or writes, and makes that and every later operation fail.
class PipeConnection {
public:
    // Connects to a server, waiting up to `wait` while the pipe is busy. kFileNotFound
    // when no server has the pipe (at once), kSemTimeout when the server stayed busy,
    // kAccessDenied when the server refused us or does not run as root or as our own user.
    static Result<PipeConnection> Connect(std::string_view pipeName, std::chrono::milliseconds wait);

    PipeConnection(PipeConnection&&) = default;
    PipeConnection& operator=(PipeConnection&&) = default;

    // Writes all of bytes; kTimeout when the deadline passes first (the peer stopped
    // reading), kBrokenPipe when the peer has gone. written (if given) gets the count.
    Status WriteAll(std::string_view bytes, std::optional<PipeDeadline> deadline,
                    size_t* written = nullptr) const;
    // Reads what is there, at most buffer.size() bytes, without waiting: 0 when nothing
    // waits; kBrokenPipe at the end of the stream.
    Result<size_t> ReadAvailable(std::span<char> buffer) const;
    // Reads exactly buffer.size() bytes; kTimeout when the deadline passes first.
    Status ReadExact(std::span<char> buffer, std::optional<PipeDeadline> deadline) const;
    // Waits until something can be read (or the stream ended); false on time-out.
    bool WaitReadable(std::optional<PipeDeadline> deadline) const;
    // The number of bytes waiting; kBrokenPipe when the peer has gone.
    Result<size_t> Peek() const;
    // Ends the connection for both sides (shutdown); the descriptor stays until destruction.
    void Cancel() const;

    WaitItem ReadableItem() const { return WaitItem{fd_.Get(), WaitItem::Kind::kReadable}; }
    const PeerCredentials& Peer() const { return peer_; }
    int fd() const { return fd_.Get(); }

private:
    friend class PipeListener;
    PipeConnection(UniqueFd fd, PeerCredentials peer) : fd_(std::move(fd)), peer_(std::move(peer)) {}

    UniqueFd fd_;
    PeerCredentials peer_;
};

// The server's listening socket of one pipe. It stays listening while a client is
// connected, so further clients wait (busy) instead of finding no pipe; the owner
// re-creates it to serve the next client. Creating it replaces an older socket of the
// same name atomically; destroying it removes its socket file unless another
// listener has replaced it.
class PipeListener {
public:
    // Creates the pipe folder when needed (it must belong to this process's user and be
    // writable by nobody else) and listens. The socket file is mode 0660 with the
    // policy's group, or 0600 without one.
    static Result<PipeListener> Create(std::string_view pipeName, const PipeAccessPolicy& policy);

    PipeListener(PipeListener&& other) noexcept;
    PipeListener& operator=(PipeListener&& other) noexcept;
    ~PipeListener();

    // Takes a waiting client without blocking: kIoPending when none waits, kAccessDenied
    // when the one that waited is not admitted (it is told so and closed; refused, if
    // given, gets who it was).
    Result<PipeConnection> Accept(PeerCredentials* refused = nullptr);
    // Waits for an admitted client (refused ones are turned away and the wait goes on):
    // kSemTimeout on time-out, kOperationAborted after Cancel.
    Result<PipeConnection> AcceptWait(std::optional<std::chrono::milliseconds> timeout);
    // Ends a waiting AcceptWait from another thread; the listener accepts nobody after it.
    void Cancel() const;

    WaitItem ReadableItem() const { return WaitItem{fd_.Get(), WaitItem::Kind::kReadable}; }
    const std::string& Path() const { return path_; }
    int fd() const { return fd_.Get(); }

private:
    PipeListener(UniqueFd fd, std::string path, uint64_t dev, uint64_t ino, PipeAccessPolicy policy)
        : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino), policy_(policy) {}
    void Release();

    UniqueFd fd_;
    std::string path_;
    uint64_t dev_ = 0;
    uint64_t ino_ = 0;
    PipeAccessPolicy policy_;
};

}  // namespace qv::platform
