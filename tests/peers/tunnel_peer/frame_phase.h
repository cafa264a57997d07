#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/peers/tunnel_peer/peer_frames.h"
#include "tests/peers/tunnel_peer/peer_options.h"
#include "tests/peers/tunnel_peer/peer_stream.h"
#include "tests/peers/tunnel_peer/tun_bridge.h"

namespace qvpeer {

class Transcript;

// Commands for the frame phase of one control connection, posted by the peer's command
// reader (standard input) and taken by the connection's thread.
class CommandBox {
public:
    CommandBox();
    ~CommandBox();
    CommandBox(const CommandBox&) = delete;
    CommandBox& operator=(const CommandBox&) = delete;

    void Post(std::string command);
    // The commands posted so far, in order.
    std::vector<std::string> Take();
    // The peer stops: the frame phase ends.
    void Close();
    bool closed() const { return closed_.load(); }
    // Readable while commands wait or once closed.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::mutex mutex_;
    std::vector<std::string> commands_;
    std::atomic<bool> closed_{false};
};

// The frames of one linked control connection, until the client closes it: the client's
// frames are read and checked (see PeerFrameCodec), its keep-alives answered and its data
// frames handed to the endpoint (echo, sink or the TUN bridge); commands make the peer send frames of its
// own, stop reading, go idle or close. Frames toward the client go on out (the session
// connection of PPP version 2, else the control connection).
//
// With a TUN device and frames toward the client on a connection of their own (PPP
// version 2), the device is read on a thread of its own, so each direction has one.
//
// Commands (arguments C-escaped): keepalive, keepalive-reply, close, data PAYLOAD,
// frame TYPE PAYLOAD, raw BYTES, pattern COUNT SIZE, stop-reading, read, idle, active, echo,
// sink, tun (with a TUN device), shutdown, stats. Each is acknowledged with the event "done <command>".
class FramePhase : private FrameOut {
public:
    FramePhase(const Options& options, Transcript& transcript, std::string name, PeerStream& in,
               PeerStream* out, CommandBox& box, TunDevice* tun);
    ~FramePhase();
    void Run();

private:
    bool SendWire(std::string_view bytes, bool data) override;
    bool SendFrame(uint8_t type, std::string_view payload) override;

    // One read and the frames it completes; false at the end of the connection.
    bool ReadFrames();
    void OnControlFrame(const PeerFrame& frame);
    void RunCommands();
    void RunCommand(const std::string& line);
    std::string Stats() const;
    std::unique_ptr<FrameEndpoint> MakeEndpoint(const std::string& kind);
    void SetEndpoint(const std::string& kind);
    // The endpoint's own frames read on a thread of their own (see above).
    void StartSourceThread();
    void StopSourceThread();
    void SourceLoop();

    const Options& o_;
    Transcript& t_;
    std::string name_;
    PeerStream& in_;
    PeerStream* out_;
    CommandBox& box_;
    TunDevice* tun_;
    PeerFrameCodec codec_;
    std::unique_ptr<FrameEndpoint> endpoint_;

    std::vector<char> buffer_;
    size_t used_ = 0;
    std::vector<PeerFrame> frames_;
    bool reading_ = true;
    std::atomic<bool> idle_{false};
    bool done_ = false;
    bool outOfStep_ = false;
    std::mutex sendMutex_;  // frames toward the client come from both threads
    bool writeFailed_ = false;
    std::thread sourceThread_;
    int sourceStop_ = -1;  // eventfd: the source thread ends
    uint32_t patternSequence_ = 0;

    uint64_t dataFrames_ = 0;
    uint64_t dataBytes_ = 0;
    uint64_t keepAlives_ = 0;
    uint64_t replies_ = 0;
    uint64_t closes_ = 0;
    uint64_t badFrames_ = 0;
};

}  // namespace qvpeer
