/*
 * Drives the framed part of a linked connection. The poll loop in Run reads the client's frames,
 * runs posted commands, sends keep-alives and, while no source thread is running, serves the
 * endpoint's own descriptor. ReadFrames cuts the byte stream with the codec, handles control
 * frames itself and hands the data frames of one read to the endpoint as a batch. Sending goes
 * through SendWire, whose mutex lets the source thread and the loop share the outgoing stream.
 * Commands arrive from another thread through CommandBox, whose eventfd wakes the poll.
 */
#include "tests/peers/tunnel_peer/frame_phase.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "tests/peers/tunnel_peer/frame_pattern.h"
#include "tests/peers/tunnel_peer/tunnel_server.h"

namespace qvpeer {
namespace {

// The read buffer: many frames per read, and room for a TLS record behind a partial frame.
constexpr size_t kBufferSize = 256 * 1024;

// Caps the version at 2: an option of 3 gives 2, while 1 stays 1.
int NegotiatedVersion(const Options& o) { return o.pppVersion < 2 ? o.pppVersion : 2; }

// The first word of text, and the rest after one blank.
std::pair<std::string, std::string> SplitWord(const std::string& text) {
    // Splitting at the first blank leaves later ones alone, so "frame 0 a b" gives "frame" and "0
    // a b", and a payload keeps its blanks.
    size_t blank = text.find(' ');
    if (blank == std::string::npos) return {text, ""};
    return {text.substr(0, blank), text.substr(blank + 1)};
}

}  // namespace

// Non-blocking, so that Take returns at once even when nothing has been posted.
CommandBox::CommandBox() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CommandBox::~CommandBox() {
    if (fd_ >= 0) ::close(fd_);
}

void CommandBox::Post(std::string command) {
    {
        // The command is queued before the eventfd is raised, so the woken thread finds it.
        std::lock_guard guard(mutex_);
        commands_.push_back(std::move(command));
    }
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

std::vector<std::string> CommandBox::Take() {
    // The read resets the counter and must come before the swap. A Post in between is then either
    // in this batch or leaves the descriptor readable; the other way round its wake-up could be
    // swallowed while the command stays queued.
    uint64_t count;
    [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    std::lock_guard guard(mutex_);
    std::vector<std::string> out;
    out.swap(commands_);
    return out;
}

void CommandBox::Close() {
    // Set before the wake-up, so that the loop sees the flag when its poll returns.
    closed_ = true;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

// MakeEndpoint uses tun_ and codec_, so both must stay declared ahead of endpoint_ in the class:
// members are initialised in that order.
FramePhase::FramePhase(const Options& options, Transcript& transcript, std::string name, PeerStream& in,
                       PeerStream* out, CommandBox& box, TunDevice* tun)
    : o_(options),
      t_(transcript),
      name_(std::move(name)),
      in_(in),
      out_(out),
      box_(box),
      tun_(tun),
      codec_(options.kind == "hub", NegotiatedVersion(options)),
      endpoint_(MakeEndpoint(options.frames)),
      buffer_(kBufferSize),
      sourceStop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FramePhase::~FramePhase() {
    // The thread uses the endpoint and the eventfd, so it is joined before either goes away.
    StopSourceThread();
    if (sourceStop_ >= 0) ::close(sourceStop_);
}

void FramePhase::StartSourceThread() {
    // One SSL object may not be read and written from two threads: only with frames
    // toward the client on a connection of their own.
    if (sourceThread_.joinable() || sourceStop_ < 0 || !tun_ || !out_ || out_ == &in_) return;
    if (endpoint_->SourceFd() < 0) return;
    // Clears the signal left by an earlier StopSourceThread, which would otherwise end the new
    // thread at once.
    uint64_t drained;
    [[maybe_unused]] ssize_t n = ::read(sourceStop_, &drained, sizeof drained);
    sourceThread_ = std::thread([this] { SourceLoop(); });
}

void FramePhase::StopSourceThread() {
    if (!sourceThread_.joinable()) return;
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(sourceStop_, &one, sizeof one);
    sourceThread_.join();
}

void FramePhase::SourceLoop() {
    for (;;) {
        // The device may go to a connection that linked since: then only the stop is awaited.
        int source = endpoint_->SourceFd();
        // Without a source only the stop descriptor is polled, for 100 ms at a time, so that a
        // descriptor appearing later is picked up. With one, the wait has no limit.
        pollfd fds[2] = {{sourceStop_, POLLIN, 0}, {source, POLLIN, 0}};
        if (::poll(fds, source >= 0 ? 2 : 1, source >= 0 ? -1 : 100) < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        if (source >= 0 && fds[1].revents && !idle_) endpoint_->OnSourceReadable(*this);
    }
}

void FramePhase::SetEndpoint(const std::string& kind) {
    // The endpoint may be replaced only while no source thread is calling it; a new thread starts
    // if the new endpoint has a source.
    StopSourceThread();
    endpoint_ = MakeEndpoint(kind);
    StartSourceThread();
}

void FramePhase::Run() {
    using Clock = std::chrono::steady_clock;
    t_.Add(name_, "E", "linked");
    auto keepAliveStep = std::chrono::milliseconds(o_.keepAliveMs);
    auto nextKeepAlive = Clock::now() + keepAliveStep;
    StartSourceThread();
    while (!done_ && !box_.closed()) {
        // With reading stopped no input is asked for, yet poll still reports a hang-up or an
        // error, so the end of the connection is noticed.
        pollfd fds[3] = {{in_.fd(), static_cast<short>(reading_ ? POLLIN : 0), 0}, {box_.fd(), POLLIN, 0}};
        nfds_t count = 2;
        // While the source thread runs, the device is its business and this loop leaves it out of
        // the poll.
        int source = sourceThread_.joinable() ? -1 : endpoint_->SourceFd();
        if (source >= 0) fds[count++] = {source, POLLIN, 0};
        int timeout = -1;
        // Rounded up, since 0.4 ms cut down to 0 would make the loop spin until the time is
        // reached. An overdue keep-alive gives 0, not a negative number, which would mean waiting
        // forever.
        if (o_.keepAliveMs > 0 && !idle_)
            timeout = static_cast<int>(std::max<long long>(
                0, std::chrono::ceil<std::chrono::milliseconds>(nextKeepAlive - Clock::now()).count()));
        // Bytes already held by the stream need not make the descriptor readable, so the poll must
        // not wait for it.
        if (reading_ && in_.Pending()) timeout = 0;
        if (::poll(fds, count, timeout) < 0 && errno != EINTR) break;

        // Commands go first, so a shutdown or a stop-reading holds before another read. The check
        // that follows keeps the loop off streams that a shutdown has just closed.
        if (fds[1].revents) RunCommands();
        if (done_ || box_.closed()) break;
        if (reading_ && ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) || in_.Pending())) {
            if (!ReadFrames()) break;
        } else if (!reading_ && (fds[0].revents & (POLLHUP | POLLERR))) {
            break;
        }
        if (source >= 0 && fds[2].revents && !idle_) endpoint_->OnSourceReadable(*this);
        if (o_.keepAliveMs > 0 && !idle_ && Clock::now() >= nextKeepAlive) {
            SendFrame(PeerFrameCodec::TYPE_KEEPALIVE, {});
            // Counted from now, not from the missed time, so a stall brings no burst: with a step
            // of 1000 ms, one due at 1000 but sent at 3500 is followed by one at 4500.
            nextKeepAlive = Clock::now() + keepAliveStep;
        }
    }
    // Joined before the last events, so that none of the thread's frames is recorded after
    // "closed".
    StopSourceThread();
    // What the client sent, for tests that ask after it closed.
    t_.Add(name_, "E", Stats());
    t_.Add(name_, "E", "closed");
}

bool FramePhase::ReadFrames() {
    if (used_ == buffer_.size()) {
        // Cannot happen with frames of at most 4099 bytes; a reader out of step forgets.
        used_ = 0;
    }
    // New bytes go behind the partial frame that the last read left at the front of the buffer.
    size_t n = in_.ReadInto(buffer_.data() + used_, buffer_.size() - used_);
    if (n == 0) return false;
    // Once out of step, frame borders are unknown: input is still drained, so the end of the
    // connection is noticed, but no longer parsed.
    if (outOfStep_) return true;
    used_ += n;
    frames_.clear();
    size_t at = 0;
    while (true) {
        PeerFrame frame;
        std::string why;
        auto result = codec_.Next(std::string_view(buffer_.data() + at, used_ - at), &frame, &why);
        if (result == PeerFrameCodec::Result::kNeedMore) break;
        if (result == PeerFrameCodec::Result::kBad) {
            outOfStep_ = true;
            ++badFrames_;
            t_.Add(name_, "E", "out of step: " + why);
            break;
        }
        at += frame.wire.size();
        // A data frame without payload takes this path too: it is recorded even when frames are
        // quiet, is not counted as data and never reaches the endpoint.
        if (frame.type != PeerFrameCodec::TYPE_DATA || frame.payload.empty()) {
            t_.Add(name_, "F", frame.wire);
            OnControlFrame(frame);
            continue;
        }
        ++dataFrames_;
        dataBytes_ += frame.payload.size();
        if (!o_.quietFrames) t_.Add(name_, "F", frame.wire);
        // A payload that fails the check is counted and recorded, but the frame still goes to the
        // endpoint.
        if (o_.checkPayload &&
            !CheckPattern(reinterpret_cast<const uint8_t*>(frame.payload.data()), frame.payload.size())) {
            ++badFrames_;
            t_.Add(name_, "E", "bad payload: " + std::string(frame.wire.substr(0, 16)));
        }
        frames_.push_back(frame);
    }
    // The frames are views into buffer_, so the endpoint has to be done with them before the bytes
    // are moved below.
    if (!frames_.empty() && !idle_) endpoint_->OnFrames(frames_, *this);
    if (outOfStep_) {
        used_ = 0;
        return true;
    }
    // Moves the unfinished tail to the front: with 10000 bytes used and whole frames up to 9000,
    // the last 1000 are kept. The ranges may overlap, hence memmove.
    std::memmove(buffer_.data(), buffer_.data() + at, used_ - at);
    used_ -= at;
    return true;
}

void FramePhase::OnControlFrame(const PeerFrame& frame) {
    switch (frame.type) {
        case PeerFrameCodec::TYPE_KEEPALIVE:
            ++keepAlives_;
            // An idle peer counts the keep-alive but leaves it unanswered.
            if (!idle_) SendFrame(PeerFrameCodec::TYPE_KEEPALIVE_REPLY, {});
            break;
        case PeerFrameCodec::TYPE_KEEPALIVE_REPLY:
            ++replies_;
            break;
        case PeerFrameCodec::TYPE_CLOSE:
            ++closes_;
            break;
        default:
            break;
    }
}

bool FramePhase::SendWire(std::string_view bytes, bool data) {
    // Held over both the transcript entry and the write, so frames from the two threads cannot mix
    // and the transcript keeps the order of sending. The entry comes first, so a failed write is
    // recorded too.
    std::lock_guard guard(sendMutex_);
    if (writeFailed_ || !out_) return false;
    if (!data || !o_.quietFrames) t_.Add(name_, "S", bytes);
    if (out_->Write(bytes)) return true;
    writeFailed_ = true;
    t_.Add(name_, "E", "closed while sending");
    return false;
}

bool FramePhase::SendFrame(uint8_t type, std::string_view payload) {
    return SendWire(codec_.Encode(type, payload), type == PeerFrameCodec::TYPE_DATA && !payload.empty());
}

void FramePhase::RunCommands() {
    for (const std::string& line : box_.Take()) {
        RunCommand(line);
        // Added after the command has run, so whoever waits for it can rely on the effect. An
        // unknown command is acknowledged as well.
        t_.Add(name_, "E", "done " + line);
    }
}

void FramePhase::RunCommand(const std::string& line) {
    auto [command, rest] = SplitWord(line);
    if (command == "keepalive") {
        SendFrame(PeerFrameCodec::TYPE_KEEPALIVE, {});
    } else if (command == "keepalive-reply") {
        SendFrame(PeerFrameCodec::TYPE_KEEPALIVE_REPLY, {});
    } else if (command == "close") {
        SendFrame(PeerFrameCodec::TYPE_CLOSE, {});
    } else if (command == "data") {
        SendFrame(PeerFrameCodec::TYPE_DATA, Unescape(rest));
    } else if (command == "frame") {
        auto [type, payload] = SplitWord(rest);
        // The type is not checked, so unknown ones can be sent. A hub header keeps only its low
        // four bits: 18 goes out as 2.
        SendFrame(static_cast<uint8_t>(std::atoi(type.c_str())), Unescape(payload));
    } else if (command == "raw") {
        SendWire(Unescape(rest), false);
    } else if (command == "pattern") {
        auto [countText, sizeText] = SplitWord(rest);
        long count = std::atol(countText.c_str());
        // Sizes are capped at what the length field holds: "pattern 2 5000" sends two frames of
        // 4095 bytes.
        size_t size =
            std::min<size_t>(std::strtoul(sizeText.c_str(), nullptr, 10), PeerFrameCodec::LENGTH_MAX);
        std::string payload(size, '\0');
        for (long i = 0; i < count; ++i) {
            // The sequence runs on across commands: "pattern 3 100" given twice sends numbers 0 to
            // 2, then 3 to 5.
            FillPattern(reinterpret_cast<uint8_t*>(payload.data()), size, patternSequence_++);
            if (!SendFrame(PeerFrameCodec::TYPE_DATA, payload)) break;
        }
    } else if (command == "stop-reading" || command == "read") {
        reading_ = command == "read";
    } else if (command == "idle" || command == "active") {
        idle_ = command == "idle";
    } else if (command == "echo" || command == "sink" || (command == "tun" && tun_)) {
        SetEndpoint(command);
    } else if (command == "shutdown") {
        // The source thread writes to out_, so it must have ended before the streams are closed.
        StopSourceThread();
        in_.Close();
        if (out_ && out_ != &in_) out_->Close();
        done_ = true;
    } else if (command == "stats") {
        t_.Add(name_, "E", Stats());
    } else {
        t_.Add(name_, "E", "unknown command " + line);
    }
}

std::unique_ptr<FrameEndpoint> FramePhase::MakeEndpoint(const std::string& kind) {
    if (kind == "echo") return MakeEchoEndpoint();
    if (kind == "tun" && tun_) return MakeTunEndpoint(*tun_, codec_);
    // An unknown kind, or "tun" without a device, ends up as a sink.
    return MakeSinkEndpoint();
}

std::string FramePhase::Stats() const {
    return "stats data=" + std::to_string(dataFrames_) + " bytes=" + std::to_string(dataBytes_) +
           " keepalive=" + std::to_string(keepAlives_) + " reply=" + std::to_string(replies_) +
           " close=" + std::to_string(closes_) + " bad=" + std::to_string(badFrames_) +
           " out-of-step=" + (outOfStep_ ? "1" : "0");
}

}  // namespace qvpeer
