// The frame phase of CZRClient: the buffers, the send queue, the send and receive threads,
// the keep-alives and the close frame.

#include <algorithm>
#include <cstring>
#include <system_error>

#include "net/protocol/zr_client.h"
#include "net/protocol/zr_protocol_exception.h"
#include "platform/base/wait.h"

namespace Kvor::ZR::Protocol {
namespace {

using namespace std::chrono_literals;

// The longest that a wait of either thread lasts.
constexpr std::chrono::milliseconds kFrameWaitStep = 1000ms;
// The most frames the send thread writes in one go. The frames of a batch hold their
// places in the send queue until it is written, so a smaller batch leaves room for the
// next frames sooner and fewer are dropped at the full queue; 16 still make one write
// (and few TLS records) of many frames.
constexpr size_t kSendBatch = 16;
// How long the answer to a server's close frame may wait for the send thread and the socket.
constexpr std::chrono::milliseconds kServerCloseAnswerTime = 1000ms;

void Add(std::atomic<uint64_t>& counter, uint64_t n = 1) { counter.fetch_add(n, std::memory_order_relaxed); }

uint64_t Load(const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }

}  // namespace

int64_t CZRClient::Seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(clock_->Now().time_since_epoch()).count();
}

void CZRClient::SetClock(qv::platform::SteadyClock& clock) {
    clock_ = &clock;
    int64_t now = Seconds();
    lastReceived_ = now;
    lastKeepAliveSent_ = now;
}

// ---- what the user calls ----

ZRFrameBuffer* CZRClient::GetFreeBuffer() {
    while (running_.load(std::memory_order_acquire)) {
        ZRFrameBuffer* frame = pool_.Take(true);
        if (!frame) continue;
        if (!running_.load(std::memory_order_acquire)) {
            pool_.Release(frame);
            return nullptr;
        }
        frame->type = ZRFrameBuffer::TYPE_DATA;
        frame->length = 0;
        return frame;
    }
    return nullptr;
}

bool CZRClient::SendPacket(ZRFrameBuffer* frame) {
    if (!pool_.MarkQueued(frame)) {
        Add(counters_.framesRefused);
        return false;
    }
    // The 12-bit length field cannot carry more, and nothing may follow a close frame.
    if (frame->length > ZRFrameBuffer::MAX_LENGTH || !running_.load(std::memory_order_acquire) ||
        closing_.load(std::memory_order_acquire)) {
        pool_.ReleaseQueued(&frame, 1);
        Add(counters_.framesRefused);
        return false;
    }
    if (sendQueue_.Push(frame)) return true;
    // A full queue drops the frame rather than making the caller wait.
    pool_.ReleaseQueued(&frame, 1);
    Add(counters_.framesDropped);
    return true;
}

bool CZRClient::ReleaseBuffer(ZRFrameBuffer* frame) { return pool_.Release(frame); }

bool CZRClient::WaitForSendRoom(std::chrono::steady_clock::time_point deadline) {
    if (!running_.load(std::memory_order_acquire)) return false;
    return sendQueue_.WaitForRoom(deadline) && running_.load(std::memory_order_acquire);
}

ZRFrameCounters CZRClient::GetFrameCounters() const {
    ZRFrameCounters c;
    c.framesSent = Load(counters_.framesSent);
    c.bytesSent = Load(counters_.bytesSent);
    c.framesReceived = Load(counters_.framesReceived);
    c.bytesReceived = Load(counters_.bytesReceived);
    c.framesDropped = Load(counters_.framesDropped);
    c.framesRefused = Load(counters_.framesRefused);
    c.framesUnsent = Load(counters_.framesUnsent);
    c.keepAlivesSent = Load(counters_.keepAlivesSent);
    c.keepAliveRepliesSent = Load(counters_.keepAliveRepliesSent);
    c.controlFramesReceived = Load(counters_.controlFramesReceived);
    c.writeCalls = Load(counters_.writeCalls);
    c.readCalls = Load(counters_.readCalls);
    c.freeBuffers = pool_.FreeCount();
    c.queuedFrames = sendQueue_.Size();
    return c;
}

// ---- start and end ----

void CZRClient::StartThreads() {
    // A SendPacket that raced the end of the last link may have left a frame behind.
    DrainSendQueue();
    frameStop_.Reset();
    closing_ = false;
    {
        std::lock_guard lock(sendLock_);
        closeSent_ = false;
        streamBroken_ = false;
    }
    rxBegin_ = rxEnd_ = 0;
    rxSeconds_ = Seconds();
    frameTls_ = GetUseSSL();
    linkCallback_ = frameCallback_;
    linkUser_ = frameUser_;
    running_.store(true, std::memory_order_release);
    try {
        sendThread_ = std::thread(&CZRClient::SendThread, this);
        receiveThread_ = std::thread(&CZRClient::ReceiveThread, this);
    } catch (const std::system_error&) {
        StopThreads();
        throw CZRProtocolException("CZRClient::StartThreads : the frame threads could not start");
    }
}

void CZRClient::StopThreads() {
    running_.store(false, std::memory_order_release);
    frameStop_.Set();
    sendQueue_.Wake();
    pool_.Wake();
    if (sendThread_.joinable()) sendThread_.join();
    if (receiveThread_.joinable()) receiveThread_.join();
    DrainSendQueue();
}

void CZRClient::DrainSendQueue() {
    ZRFrameBuffer* frames[SEND_QUEUE_LIMIT];
    while (size_t n = sendQueue_.PopAll(frames, SEND_QUEUE_LIMIT, false)) {
        Add(counters_.framesUnsent, n);
        pool_.ReleaseQueued(frames, n);
    }
}

void CZRClient::WaitFrameSocket(Net::CSocketInterface& socket, bool write, std::chrono::milliseconds time) {
    using qv::platform::WaitItem;
    WaitItem items[] = {{socket.getSocket(), write ? WaitItem::Kind::kWritable : WaitItem::Kind::kReadable},
                        frameStop_.AsWaitItem()};
    qv::platform::WaitForAny(items, time);
}

// ---- writing ----

size_t CZRClient::WriteFramesLocked(Net::SendPiece* pieces, size_t count,
                                    std::optional<Clock::time_point> deadline) {
    size_t done = 0;
    // Part of pieces[done] went out already.
    bool started = false;
    while (done < count) {
        int n = control_->sendGather(pieces + done, static_cast<int>(count - done));
        if (n > 0) {
            Add(counters_.writeCalls);
            size_t left = static_cast<size_t>(n);
            while (left > 0 && done < count) {
                size_t take = std::min(left, pieces[done].size);
                pieces[done].data += take;
                pieces[done].size -= take;
                left -= take;
                started = pieces[done].size != 0;
                if (!started) ++done;
            }
            continue;
        }
        auto now = Clock::now();
        if (!running_.load(std::memory_order_acquire) || (deadline && now >= *deadline)) {
            // A frame cut short, or a TLS record that OpenSSL wants repeated, leaves the
            // server's reader out of step: nothing more may go out on this connection.
            if (started || frameTls_) streamBroken_ = true;
            return done;
        }
        auto wait = kFrameWaitStep;
        if (deadline) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
        WaitFrameSocket(*control_, true, wait);
    }
    return done;
}

bool CZRClient::WriteControlFrameLocked(const std::array<uint8_t, ZRFrameBuffer::HEADER_SIZE>& frame,
                                        std::optional<Clock::time_point> deadline) {
    if (closeSent_ || streamBroken_) return false;
    Net::SendPiece piece{reinterpret_cast<const char*>(frame.data()), FrameHeaderSize()};
    return WriteFramesLocked(&piece, 1, deadline) == 1;
}

void CZRClient::WriteDataFrames(ZRFrameBuffer* const* frames, size_t count) {
    Net::SendPiece pieces[SEND_QUEUE_LIMIT];
    size_t headerSize = FrameHeaderSize();
    for (size_t i = 0; i < count; ++i) {
        WriteFrameHeader(frames[i]);
        const uint8_t* start = frames[i]->header + ZRFrameBuffer::HEADER_SIZE - headerSize;
        pieces[i] = {reinterpret_cast<const char*>(start), headerSize + frames[i]->length};
    }
    size_t whole = 0;
    {
        std::lock_guard lock(sendLock_);
        if (!closeSent_ && !streamBroken_) whole = WriteFramesLocked(pieces, count, std::nullopt);
    }
    uint64_t bytes = 0;
    for (size_t i = 0; i < whole; ++i) bytes += frames[i]->length;
    Add(counters_.framesSent, whole);
    Add(counters_.bytesSent, bytes);
    Add(counters_.framesUnsent, count - whole);
}

void CZRClient::WriteCloseFrameLocked(std::optional<Clock::time_point> deadline) {
    if (closeSent_) return;
    // Nothing follows the close frame, also when it fails.
    struct MarkSent {
        bool& flag;
        ~MarkSent() { flag = true; }
    } mark{closeSent_};
    WriteControlFrameLocked(closeFrame_, deadline);
}

void CZRClient::SendCloseFrame(Clock::time_point deadline) {
    closing_.store(true, std::memory_order_release);
    // A send thread stuck on a server that reads nothing holds the lock until the link ends:
    // then the close frame stays unsent.
    std::unique_lock lock(sendLock_, std::defer_lock);
    // On the system clock: a timed lock on the steady clock is a call that the thread
    // sanitizer does not see, which then reports every unlock of this mutex.
    if (!lock.try_lock_until(std::chrono::system_clock::now() + (deadline - Clock::now()))) return;
    try {
        WriteCloseFrameLocked(deadline);
    } catch (...) {
        // the server may be gone already
    }
}

void CZRClient::SendKeepAliveIfDue() {
    uint32_t interval = keepAliveInterval_.load(std::memory_order_relaxed);
    if (interval == 0) return;
    // Whole seconds: an interval of 1500 ms waits for more than 1 second.
    int64_t threshold = interval / 1000;
    int64_t now = Seconds();
    if (now - lastKeepAliveSent_.load() <= threshold || now - lastReceived_.load() <= threshold) return;
    std::lock_guard lock(sendLock_);
    if (!WriteControlFrameLocked(keepAliveFrame_, std::nullopt)) return;
    lastKeepAliveSent_ = now;
    Add(counters_.keepAlivesSent);
}

void CZRClient::SendKeepAliveRepliesDue() {
    uint32_t due = keepAliveRepliesDue_.exchange(0, std::memory_order_relaxed);
    if (due == 0) return;
    std::lock_guard lock(sendLock_);
    for (; due > 0; --due) {
        if (!WriteControlFrameLocked(keepAliveReplyFrame_, std::nullopt)) return;
        Add(counters_.keepAliveRepliesSent);
    }
}

// ---- the threads ----

void CZRClient::SendThread() {
    ZRFrameBuffer* batch[kSendBatch];
    size_t held = 0;
    try {
        while (running_.load(std::memory_order_acquire)) {
            held = sendQueue_.PopBatch(batch, kSendBatch, true);
            if (held > 0) {
                WriteDataFrames(batch, held);
                // The batch stops counting before its buffers can be queued again.
                sendQueue_.EndBatch();
                pool_.ReleaseQueued(batch, held);
                held = 0;
                // Plain TCP costs little per write: others get the processor between writes.
                if (!frameTls_) std::this_thread::yield();
            } else {
                // A wait that found nothing: a quiet link, whose pool may give its memory back.
                pool_.GiveBackIfIdle(std::chrono::steady_clock::now());
            }
            SendKeepAliveRepliesDue();
            SendKeepAliveIfDue();
        }
    } catch (...) {
        // A failed connection ends this thread alone; the receive thread ends the link.
    }
    sendQueue_.EndBatch();
    if (held > 0) {
        Add(counters_.framesUnsent, held);
        pool_.ReleaseQueued(batch, held);
    }
    DrainSendQueue();
    try {
        control_->Cleanup();
    } catch (...) {
        // nothing is left to release
    }
}

bool CZRClient::ReadFrame(ZRFrameBuffer* frame, ZRFrameProgress& progress) {
    if (!progress.inPayload) {
        if (!ReadFrameHeader(frame, progress.header)) return false;
        lastReceived_.store(rxSeconds_, std::memory_order_relaxed);
        progress.inPayload = true;
        progress.payload = 0;
    }
    while (progress.payload < frame->length) {
        int n = RecvSession(reinterpret_cast<char*>(frame->payload) + progress.payload,
                            static_cast<int>(frame->length - progress.payload));
        if (n <= 0) return false;
        progress.payload += static_cast<size_t>(n);
        lastReceived_.store(rxSeconds_, std::memory_order_relaxed);
    }
    progress.inPayload = false;
    return true;
}

bool CZRClient::OnControlFrame(const ZRFrameBuffer& frame) {
    Add(counters_.controlFramesReceived);
    if (frame.type == ZRFrameBuffer::TYPE_CLOSE) {
        SendCloseFrame(Clock::now() + kServerCloseAnswerTime);
        return false;
    }
    if (frame.type == ZRFrameBuffer::TYPE_KEEPALIVE) {
        keepAliveRepliesDue_.fetch_add(1, std::memory_order_relaxed);
        sendQueue_.Wake();
    }
    return true;
}

void CZRClient::ReceiveThread() {
    ZRFrameBuffer* frame = receiveFrame_.get();
    ZRFrameProgress progress;
    try {
        while (running_.load(std::memory_order_acquire)) {
            if (!ReadFrame(frame, progress)) {
                if (Seconds() - lastReceived_.load() > RECEIVE_IDLE_LIMIT) break;
                // Nothing is left inside a TLS session here: the last read found none.
                WaitFrameSocket(*session_, false, kFrameWaitStep);
                continue;
            }
            if (frame->length == 0) {
                if (!OnControlFrame(*frame)) break;
                continue;
            }
            Add(counters_.framesReceived);
            Add(counters_.bytesReceived, frame->length);
            if (linkCallback_) linkCallback_(frame, linkUser_);
            if (!frameTls_ && rxBegin_ == rxEnd_) std::this_thread::yield();
        }
    } catch (...) {
        // The server closed the connection, or the socket or TLS failed: the link ends.
    }
    running_.store(false, std::memory_order_release);
    frameStop_.Set();
    sendQueue_.Wake();
    pool_.Wake();
    if (linkCallback_) linkCallback_(nullptr, linkUser_);
    try {
        session_->Cleanup();
    } catch (...) {
        // nothing is left to release
    }
}

}  // namespace Kvor::ZR::Protocol
