#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/base/wait.h"

namespace qv::platform {

// One end of a Unix seqpacket connection: datagrams with their boundaries kept, in
// order, on a connection whose end both sides see. Each side accepts only a peer that
// runs as root or as its own user.
class SeqPacketSocket {
public:
    SeqPacketSocket() = default;

    // kFileNotFound when nothing listens at the path, kAccessDenied when the listener
    // runs as another user, kFilenameExcedRange for a path too long for a socket.
    static Result<SeqPacketSocket> Connect(const std::string& path);

    // One datagram of header and data. With wait false a full socket gives kIoPending
    // and nothing is sent. kBrokenPipe once the peer has gone.
    Status Send(std::span<const uint8_t> header, std::span<const uint8_t> data, bool wait) const;
    // Several datagrams, each its own, in as few system calls as the socket allows,
    // waiting for room. kBrokenPipe once the peer has gone; how many went before a
    // failure is lost with it (the connection is of no more use then).
    Status SendEach(std::span<const std::span<const uint8_t>> datagrams) const;
    // Takes one datagram without waiting: its length, 0 at the end of the stream.
    // kIoPending when none is there; kMoreData when it did not fit the buffer (it is
    // dropped).
    Result<size_t> Receive(std::span<uint8_t> buffer) const;

    // No more sends from this side; the peer reads the end of the stream.
    void ShutdownWrite() const;
    // Both directions; a thread waiting on the socket wakes up.
    void Shutdown() const;

    WaitItem Readable() const { return {fd_.Get(), WaitItem::Kind::kReadable}; }
    WaitItem Writable() const { return {fd_.Get(), WaitItem::Kind::kWritable}; }
    bool Valid() const { return fd_.Valid(); }

private:
    friend class SeqPacketListener;
    explicit SeqPacketSocket(UniqueFd fd) : fd_(std::move(fd)) {}

    UniqueFd fd_;
};

// A listening seqpacket socket file; the file goes away with the object.
class SeqPacketListener {
public:
    SeqPacketListener() = default;
    ~SeqPacketListener();
    SeqPacketListener(SeqPacketListener&& other) noexcept;
    SeqPacketListener& operator=(SeqPacketListener&& other) noexcept;

    // Binds the socket file with the given mode in a folder that PreparePrivateFolder
    // made; a file left there by an earlier run is replaced.
    static Result<SeqPacketListener> Bind(const std::string& path, unsigned mode);

    // Takes one waiting connection without waiting: kIoPending when none waits.
    // kAccessDenied for a peer of another user (it is closed at once).
    Result<SeqPacketSocket> Accept() const;

    WaitItem Readable() const { return {fd_.Get(), WaitItem::Kind::kReadable}; }
    const std::string& path() const { return path_; }

private:
    SeqPacketListener(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    void Remove();

    UniqueFd fd_;
    std::string path_;
};

// Makes the folder (and its parents) and keeps it to this user alone (mode 0700);
// kAccessDenied when it exists as something else or belongs to another user.
Status PreparePrivateFolder(const std::string& path);

}  // namespace qv::platform
