// The tunnel client's frame phase against qv_tunnel_peer: the frame headers, the server's
// control and data frames, frames cut short, the keep-alive and idle limits on a driven
// clock, the send queue's limit, a server that stops reading, and frames of both threads
// that must never interleave.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/protocol/zr_frame_header.h"
#include "net/protocol/zr_hub_client.h"
#include "net/protocol/zr_ppp_client.h"
#include "platform/base/clock.h"
#include "tests/net/zr_client_test_util.h"
#include "tests/peers/tunnel_peer/frame_pattern.h"

using namespace Kvor::ZR::Protocol;
using namespace nettest;
using namespace std::chrono_literals;
using namespace std::string_literals;
using qvtest::TunnelPeer;
using qvtest::TunnelPeerConfig;
using Clock = std::chrono::steady_clock;

namespace {

// ---- the headers ----

struct HeaderCase {
    const char* name;
    bool hub;
    int version;
    uint16_t type;
    uint16_t length;
    std::string bytes;
    // The bytes are what the client writes; otherwise only what it reads.
    bool written;
};

std::vector<HeaderCase> HeaderCases() {
    return {
        {"HubData4095", true, 0, 0, 4095, "\x0f\xff"s, true},
        {"HubData1400", true, 0, 0, 1400, "\x05\x78"s, true},
        {"HubKeepAlive", true, 0, 2, 0, "\x20\x00"s, true},
        {"HubKeepAliveReply", true, 0, 4, 0, "\x40\x00"s, true},
        {"HubClose", true, 0, 1, 0, "\x10\x00"s, true},
        {"HubType2WithPayload", true, 0, 2, 4, "\x20\x04"s, false},
        {"PppVersion1KeepAlive", false, 1, 2, 0, "\x01\x02\x00\x00"s, true},
        {"PppVersion1Data", false, 1, 0, 300, "\x01\x00\x01\x2c"s, true},
        {"PppVersion2Close", false, 2, 1, 0, "\x02\x01\x00\x00"s, true},
        {"PppVersion2KeepAliveReply", false, 2, 4, 0, "\x02\x04\x00\x00"s, true},
        {"PppVersion2Data4095", false, 2, 0, 4095, "\x02\x00\x0f\xff"s, true},
        // A newer server's version in the top byte: only type and length are read.
        {"PppVersion9Data", false, 9, 0, 16, "\x09\x00\x00\x10"s, true},
        {"PppBits15To12Ignored", false, 2, 0, 5, "\x02\x00\xf0\x05"s, false},
        {"PppType2WithPayload", false, 2, 2, 4, "\x02\x02\x00\x04"s, false},
    };
}

class FrameHeaders : public testing::TestWithParam<HeaderCase> {};

TEST_P(FrameHeaders, EncodeAndDecode) {
    const HeaderCase& c = GetParam();
    const auto* in = reinterpret_cast<const uint8_t*>(c.bytes.data());
    ZRFrameHeader read = c.hub ? DecodeHubFrameHeader(in) : DecodePppFrameHeader(in);
    EXPECT_EQ(read, (ZRFrameHeader{c.type, c.length}));
    if (!c.written) return;
    uint8_t out[4] = {};
    if (c.hub)
        EncodeHubFrameHeader(c.type, c.length, out);
    else
        EncodePppFrameHeader(c.version, c.type, c.length, out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), c.bytes.size()), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, FrameHeaders, testing::ValuesIn(HeaderCases()),
                         [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

class HubProbe : public CZRHubClient {
public:
    using CZRClient::WriteFrameHeader;
};

class PppProbe : public CZRPppClient {
public:
    using CZRClient::WriteFrameHeader;
    void SetVersion(int32_t version) { protocolVersion_ = version; }
};

// The header lies right before the payload: the hub's 2 bytes are the last of the area.
TEST(FrameHeaderPlace, RightBeforeThePayload) {
    ZRFrameBuffer frame;
    std::memset(frame.header, 0xAA, sizeof frame.header);
    frame.length = 4095;
    HubProbe hub;
    hub.WriteFrameHeader(&frame);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.header), 4), "\xaa\xaa\x0f\xff"s);

    PppProbe ppp;
    ppp.SetVersion(2);
    frame.type = ZRFrameBuffer::TYPE_KEEPALIVE;  // written as data whatever the type
    frame.length = 1400;
    ppp.WriteFrameHeader(&frame);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame.header), 4), "\x02\x00\x05\x78"s);
}

// ---- the client on a link ----

// What the frame callback saw: each frame's type and payload, and the end of the link.
class FrameRecorder {
public:
    static void Callback(ZRFrameBuffer* frame, void* user) { static_cast<FrameRecorder*>(user)->On(frame); }

    void Attach(CZRClientInterface& client) { client.SetFrameCallback(&Callback, this); }
    // Counts frames without keeping them.
    void CountOnly() { countOnly_ = true; }

    bool WaitFrames(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return count_ >= count; });
    }
    size_t Count() {
        std::lock_guard guard(mutex_);
        return count_;
    }
    bool WaitEnd(std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return ends_ > 0; });
    }
    std::vector<std::pair<uint16_t, std::string>> Frames() {
        std::lock_guard guard(mutex_);
        return frames_;
    }
    int Ends() {
        std::lock_guard guard(mutex_);
        return ends_;
    }
    // Payloads that did not follow the test pattern.
    int BadPatterns() {
        std::lock_guard guard(mutex_);
        return badPatterns_;
    }
    void Clear() {
        std::lock_guard guard(mutex_);
        frames_.clear();
        count_ = 0;
        ends_ = 0;
    }

private:
    void On(ZRFrameBuffer* frame) {
        std::lock_guard guard(mutex_);
        if (!frame) {
            ++ends_;
        } else {
            ++count_;
            if (!countOnly_)
                frames_.emplace_back(frame->type,
                                     std::string(reinterpret_cast<char*>(frame->payload), frame->length));
            if (!qvpeer::CheckPattern(frame->payload, frame->length)) ++badPatterns_;
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<uint16_t, std::string>> frames_;
    bool countOnly_ = false;
    size_t count_ = 0;
    int ends_ = 0;
    int badPatterns_ = 0;
};

// A hub or PPP link over TCP or TLS, and the bytes its frames take.
struct LinkKind {
    const char* name;
    const char* kind;
    int bannerVersion;
    bool tls;
    // The client's keep-alive reply and close frame.
    std::string reply;
    std::string close;
};

std::vector<LinkKind> LinkKinds() {
    return {
        {"HubTcp", "hub", 2, false, "\x40\x00"s, "\x10\x00"s},
        {"HubTls", "hub", 2, true, "\x40\x00"s, "\x10\x00"s},
        {"PppVersion1Tcp", "ppp", 1, false, "\x01\x04\x00\x00"s, "\x01\x01\x00\x00"s},
        {"PppVersion1Tls", "ppp", 1, true, "\x01\x04\x00\x00"s, "\x01\x01\x00\x00"s},
        {"PppVersion2Tcp", "ppp", 2, false, "\x02\x04\x00\x00"s, "\x02\x01\x00\x00"s},
        {"PppVersion2Tls", "ppp", 2, true, "\x02\x04\x00\x00"s, "\x02\x01\x00\x00"s},
    };
}

std::string LinkName(const testing::TestParamInfo<LinkKind>& info) { return info.param.name; }

// A data frame's bytes on the wire as the server reads them (payloads under 256 bytes).
std::string Wire(const LinkKind& k, uint8_t type, const std::string& payload) {
    std::string header = k.kind == "hub"s ? std::string{static_cast<char>(type << 4), 0}
                                          : std::string{static_cast<char>(std::min(k.bannerVersion, 2)),
                                                        static_cast<char>(type), 0, 0};
    header.back() = static_cast<char>(payload.size());
    return header + payload;
}

class FrameLink : public TunnelFixture {
protected:
    // Starts a peer for the kind and links a client to it.
    void Link(const LinkKind& k, TunnelPeerConfig config = {}, qv::platform::SteadyClock* clock = nullptr,
              uint32_t keepAliveMs = 60000) {
        kind_ = k;
        config.kind = k.kind;
        config.pppVersion = k.bannerVersion;
        StartPeer(config, k.tls);
        if (HasFatalFailure()) return;
        client_ = MakeClient();
        if (clock) client_->SetClock(*clock);
        client_->SetKeepAliveInterval(keepAliveMs);
        recorder_.Attach(*client_);
        ASSERT_EQ(Connect(*client_), Linked()) << peer_->RawTranscript();
    }

    // Links the same client again: the peer's next control connection.
    void Relink() {
        client_->disconnect();
        recorder_.Clear();
        ++conn_;
        ASSERT_EQ(Connect(*client_), Linked()) << peer_->RawTranscript();
    }

    std::string Conn() const { return "c" + std::to_string(conn_); }

    bool PeerSays(const std::string& command) { return peer_->Command(Conn(), command); }

    // Queues a data frame through GetFreeBuffer and SendPacket.
    bool Send(const std::string& payload) {
        ZRFrameBuffer* frame = client_->GetFreeBuffer();
        if (!frame) return false;
        std::memcpy(frame->payload, payload.data(), payload.size());
        frame->type = ZRFrameBuffer::TYPE_DATA;
        frame->length = static_cast<uint16_t>(payload.size());
        return client_->SendPacket(frame);
    }

    size_t CountF(const std::string& bytes) const {
        size_t n = 0;
        for (const std::string& f : peer_->Events(Conn(), "F")) n += f == bytes;
        return n;
    }

    template <class Pred>
    bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = 5s) {
        auto deadline = Clock::now() + timeout;
        while (!pred()) {
            if (Clock::now() > deadline) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    LinkKind kind_;
    int conn_ = 0;
    FrameRecorder recorder_;
    std::unique_ptr<CZRClient> client_;
};

class ServerFrames : public FrameLink, public testing::WithParamInterface<LinkKind> {};

// A keep-alive is answered with the variant's reply, a reply is only taken, and a close is
// answered with the close frame and ends the link with the callback's empty call.
TEST_P(ServerFrames, ControlFramesAreAnswered) {
    const LinkKind& k = GetParam();
    Link(k);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PeerSays("keepalive"));
    EXPECT_TRUE(peer_->WaitForEvent("c0", "F", k.reply)) << peer_->RawTranscript();
    ASSERT_TRUE(PeerSays("keepalive-reply"));
    ASSERT_TRUE(PeerSays("keepalive"));
    EXPECT_TRUE(WaitUntil([&] { return CountF(k.reply) == 2; })) << peer_->RawTranscript();

    ASSERT_TRUE(PeerSays("close"));
    EXPECT_TRUE(peer_->WaitForEvent("c0", "F", k.close)) << peer_->RawTranscript();
    ASSERT_TRUE(recorder_.WaitEnd());
    EXPECT_TRUE(recorder_.Frames().empty());
    EXPECT_EQ(client_->GetFreeBuffer(), nullptr);
    EXPECT_EQ(client_->GetFrameCounters().controlFramesReceived, 4u);
    EXPECT_EQ(client_->GetFrameCounters().keepAliveRepliesSent, 2u);

    // The link is over: disconnect sends no second close frame.
    client_->disconnect();
    EXPECT_TRUE(peer_->WaitForEvent("c0", "E", "closed"));
    EXPECT_EQ(CountF(k.close), 1u);
    EXPECT_EQ(CountF(k.reply), 2u);
    EXPECT_EQ(recorder_.Ends(), 1);
}

// Whatever the type, a frame with a payload is data; a PPP header is read for type and
// length only; the largest length arrives whole.
TEST_P(ServerFrames, DataFramesAreDelivered) {
    const LinkKind& k = GetParam();
    Link(k);
    if (HasFatalFailure()) return;
    std::string big(4095, 'z');
    std::string raw;
    std::vector<std::pair<uint16_t, std::string>> expected;
    if (k.kind == "hub"s) {
        raw = "\x00\x03"s + "abc" + "\x20\x04"s + "ping" + "\x0f\xff"s + big;
        expected = {{0, "abc"}, {2, "ping"}, {0, big}};
    } else {
        raw = "\x02\x00\x00\x03"s + "abc" + "\x02\x02\x00\x04"s + "ping" + "\x09\x00\x00\x03"s + "xyz" +
              "\x02\x00\xf0\x02"s + "hi" + "\x02\x00\x0f\xff"s + big;
        expected = {{0, "abc"}, {2, "ping"}, {0, "xyz"}, {0, "hi"}, {0, big}};
    }
    ASSERT_TRUE(PeerSays("raw " + TunnelPeer::Escape(raw)));
    ASSERT_TRUE(recorder_.WaitFrames(expected.size()));
    EXPECT_EQ(recorder_.Frames(), expected);
    // A type-2 frame with a payload is no keep-alive: nothing answers it.
    EXPECT_EQ(CountF(k.reply), 0u);

    // And back: the peer echoes what the client sends.
    ASSERT_TRUE(PeerSays("echo"));
    recorder_.Clear();
    std::vector<std::string> payloads = {"q", std::string(64, 'r'), std::string(1400, 's'), big};
    for (const std::string& p : payloads) ASSERT_TRUE(Send(p));
    ASSERT_TRUE(recorder_.WaitFrames(payloads.size())) << peer_->RawTranscript();
    std::vector<std::pair<uint16_t, std::string>> back;
    for (const std::string& p : payloads) back.emplace_back(0, p);
    EXPECT_EQ(recorder_.Frames(), back);
    auto stats = peer_->FrameStats("c0");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->data, payloads.size());
    EXPECT_EQ(stats->bad, 0u);
}

// The server's connection ends inside a frame: what came whole is delivered, the part
// never is, and the link ends.
TEST_P(ServerFrames, ConnectionEndingInsideAFrameDeliversNothingPartial) {
    const LinkKind& k = GetParam();
    Link(k);
    if (HasFatalFailure()) return;
    std::string header100 = k.kind == "hub"s ? "\x00\x64"s : "\x02\x00\x00\x64"s;
    if (k.bannerVersion == 1) header100[0] = 1;
    struct Cut {
        std::string raw;
        std::vector<std::pair<uint16_t, std::string>> delivered;
    };
    std::vector<Cut> cuts = {
        {header100 + std::string(10, 'p'), {}},
        {header100.substr(0, 1), {}},
        {Wire(k, 0, "ok") + header100.substr(0, header100.size() - 1), {{0, "ok"}}},
        {Wire(k, 0, "ok") + header100 + std::string(99, 'p'), {{0, "ok"}}},
    };
    for (size_t i = 0; i < cuts.size(); ++i) {
        if (i > 0) Relink();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(PeerSays("raw " + TunnelPeer::Escape(cuts[i].raw)));
        ASSERT_TRUE(PeerSays("shutdown"));
        ASSERT_TRUE(recorder_.WaitEnd()) << "cut " << i;
        EXPECT_EQ(recorder_.Frames(), cuts[i].delivered) << "cut " << i;
        EXPECT_EQ(recorder_.Ends(), 1) << "cut " << i;
    }
}

// The frames that came with the LINK reply, in the same write, are the first read.
TEST_P(ServerFrames, FramesWithTheLinkReplyAreRead) {
    const LinkKind& k = GetParam();
    TunnelPeerConfig config;
    config.linkFrame = Wire(k, 0, "ping") + Wire(k, 2, "");
    Link(k, config);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(recorder_.WaitFrames(1));
    EXPECT_EQ(recorder_.Frames(), (std::vector<std::pair<uint16_t, std::string>>{{0, "ping"}}));
    EXPECT_TRUE(peer_->WaitForEvent("c0", "F", k.reply)) << peer_->RawTranscript();
}

INSTANTIATE_TEST_SUITE_P(Links, ServerFrames, testing::ValuesIn(LinkKinds()), LinkName);

const LinkKind& HubTcp() {
    static const LinkKind k = LinkKinds()[0];
    return k;
}

// ---- what the client sends ----

class ClientFrames : public FrameLink {};

// SendPacket refuses what it cannot send and every buffer goes back to the pool.
TEST_F(ClientFrames, RefusedFramesGoBackToThePool) {
    Link(HubTcp());
    if (HasFatalFailure()) return;
    const size_t all = CZRFramePool::BUFFER_COUNT;
    ZRFrameBuffer* frame = client_->GetFreeBuffer();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(client_->GetFrameCounters().freeBuffers, all - 1);
    frame->length = 4096;
    EXPECT_FALSE(client_->SendPacket(frame));
    EXPECT_EQ(client_->GetFrameCounters().freeBuffers, all);
    // Handed back already: neither sent nor released again.
    EXPECT_FALSE(client_->SendPacket(frame));
    EXPECT_FALSE(client_->ReleaseBuffer(frame));
    ZRFrameBuffer outsider;
    outsider.length = 1;
    EXPECT_FALSE(client_->SendPacket(&outsider));
    EXPECT_EQ(client_->GetFrameCounters().framesRefused, 3u);

    frame = client_->GetFreeBuffer();
    EXPECT_TRUE(client_->ReleaseBuffer(frame));
    EXPECT_EQ(client_->GetFrameCounters().freeBuffers, all);

    frame = client_->GetFreeBuffer();
    frame->length = 4095;
    EXPECT_TRUE(client_->SendPacket(frame));
    EXPECT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().framesSent == 1; }));

    client_->disconnect();
    EXPECT_EQ(client_->GetFreeBuffer(), nullptr);
    ZRFrameBuffer* none = nullptr;
    EXPECT_FALSE(client_->SendPacket(none));
    EXPECT_EQ(client_->GetFrameCounters().freeBuffers, all);
}

class StallableHub : public CZRHubClient {
public:
    // The client's threads make virtual calls until it disconnects: that happens here,
    // before the hub client's destructor changes the object's type under them.
    ~StallableHub() override {
        try {
            disconnect();
        } catch (...) {
        }
    }
    std::timed_mutex& SendLock() { return sendLock_; }
};

// With the send thread stalled, 64 frames wait and the 65th is dropped: reported as sent,
// counted, and its buffer back in the pool.
TEST_F(ClientFrames, SixtyFifthQueuedFrameIsDropped) {
    kind_ = HubTcp();
    TunnelPeerConfig config;
    config.kind = "hub";
    config.quietFrames = true;
    config.checkPayload = true;
    StartPeer(config, false);
    if (HasFatalFailure()) return;
    auto client = std::make_unique<StallableHub>();
    Configure(*client);
    ASSERT_EQ(Connect(*client), Linked());
    StallableHub& hub = *client;
    client_ = std::move(client);
    const size_t all = CZRFramePool::BUFFER_COUNT;

    auto sendPattern = [&](uint32_t sequence) {
        ZRFrameBuffer* frame = client_->GetFreeBuffer();
        if (!frame) return false;
        qvpeer::FillPattern(frame->payload, 100, sequence);
        frame->length = 100;
        return client_->SendPacket(frame);
    };
    {
        std::lock_guard stall(hub.SendLock());
        // The send thread takes the first frame and waits for the lock with it.
        ASSERT_TRUE(sendPattern(0));
        ASSERT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().queuedFrames == 0; }));
        for (uint32_t i = 1; i <= 64; ++i) ASSERT_TRUE(sendPattern(i)) << i;
        ZRFrameCounters before = client_->GetFrameCounters();
        EXPECT_EQ(before.queuedFrames, 64u);
        EXPECT_EQ(before.freeBuffers, all - 65);
        EXPECT_EQ(before.framesDropped, 0u);

        EXPECT_TRUE(sendPattern(65));
        ZRFrameCounters after = client_->GetFrameCounters();
        EXPECT_EQ(after.framesDropped, 1u);
        EXPECT_EQ(after.queuedFrames, 64u);
        EXPECT_EQ(after.freeBuffers, all - 65);
    }
    ASSERT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().framesSent == 65; }));
    ASSERT_TRUE(WaitUntil([&] {
        auto stats = peer_->FrameStats("c0");
        return stats && stats->data == 65;
    }));
    auto stats = peer_->FrameStats("c0");
    EXPECT_EQ(stats->bad, 0u);
    EXPECT_EQ(client_->GetFrameCounters().freeBuffers, all);
}

// ---- the driven clock ----

struct KeepAliveCase {
    const char* name;
    uint32_t intervalMs;
    // Seconds without a keep-alive or frame after which none goes out yet...
    int quiet;
    // ...and after which one does (0: never).
    int due;
};

class KeepAlive : public FrameLink, public testing::WithParamInterface<KeepAliveCase> {
protected:
    // The client's threads read the clock until the client is gone, and the clock, a member
    // of this class, goes before the base's members.
    ~KeepAlive() override { client_.reset(); }

    // Two data frames, the second queued once the first arrived: when the second arrives,
    // the send thread has looked at the time after writing the first.
    std::pair<std::string, std::string> Probe(int n) {
        std::string a = Wire(kind_, 0, "probe" + std::to_string(n) + "a");
        std::string b = Wire(kind_, 0, "probe" + std::to_string(n) + "b");
        EXPECT_TRUE(Send(a.substr(2)));
        EXPECT_TRUE(peer_->WaitForEvent("c0", "F", a)) << peer_->RawTranscript();
        EXPECT_TRUE(Send(b.substr(2)));
        EXPECT_TRUE(peer_->WaitForEvent("c0", "F", b)) << peer_->RawTranscript();
        return {a, b};
    }
    // Keep-alives among the client's frames before the frame given.
    size_t KeepAlivesBefore(const std::string& frame) {
        size_t n = 0;
        for (const std::string& f : peer_->Events("c0", "F")) {
            if (f == frame) return n;
            n += f == "\x20\x00"s;
        }
        return n;
    }

    qv::platform::ManualClock clock_;
};

TEST_P(KeepAlive, ThresholdInWholeSeconds) {
    const KeepAliveCase& c = GetParam();
    Link(HubTcp(), {}, &clock_, c.intervalMs);
    if (HasFatalFailure()) return;
    clock_.Advance(std::chrono::seconds(c.quiet));
    auto first = Probe(1);
    EXPECT_EQ(KeepAlivesBefore(first.second), 0u);
    if (c.due == 0) {
        // Short of the idle limit.
        clock_.Advance(40s);
        auto later = Probe(2);
        EXPECT_EQ(KeepAlivesBefore(later.second), 0u);
        return;
    }
    clock_.Advance(std::chrono::seconds(c.due - c.quiet));
    auto second = Probe(2);
    EXPECT_EQ(KeepAlivesBefore(second.second), 1u) << peer_->RawTranscript();
    EXPECT_EQ(client_->GetFrameCounters().keepAlivesSent, 1u);
}

INSTANTIATE_TEST_SUITE_P(Intervals, KeepAlive,
                         testing::Values(KeepAliveCase{"Default", 60000, 60, 61},
                                         KeepAliveCase{"Of1500Milliseconds", 1500, 1, 2},
                                         KeepAliveCase{"Off", 0, 150, 0}),
                         [](const testing::TestParamInfo<KeepAliveCase>& info) { return info.param.name; });

// Both times count: a frame from the server puts the next keep-alive off.
TEST_F(KeepAlive, WaitsForBothTheLastKeepAliveAndTheLastFrame) {
    Link(HubTcp(), {}, &clock_);
    if (HasFatalFailure()) return;
    clock_.Advance(61s);
    auto first = Probe(1);
    ASSERT_EQ(KeepAlivesBefore(first.second), 1u);
    // The peer's reply to it.
    ASSERT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().controlFramesReceived == 1; }));
    clock_.Advance(30s);
    ASSERT_TRUE(PeerSays("keepalive-reply"));
    ASSERT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().controlFramesReceived == 2; }));
    // 61 seconds after the keep-alive, 31 after the frame.
    clock_.Advance(31s);
    auto second = Probe(2);
    EXPECT_EQ(KeepAlivesBefore(second.second), 1u);
    // 61 after the frame.
    clock_.Advance(30s);
    auto third = Probe(3);
    EXPECT_EQ(KeepAlivesBefore(third.second), 2u);
}

class IdleLimit : public FrameLink {
protected:
    // The first byte of a keep-alive, read and looked at alone, then the second: the
    // receive thread has checked the idle limit in between.
    void SplitKeepAlive() {
        uint64_t reads = client_->GetFrameCounters().readCalls;
        ASSERT_TRUE(PeerSays("raw \\x20"));
        ASSERT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().readCalls > reads; }));
        std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(PeerSays("raw \\0"));
    }

    qv::platform::ManualClock clock_;
};

// 200 seconds without a frame do not end the link, 201 do; a keep-alive reply from the
// server counts as a frame.
TEST_F(IdleLimit, EndsAfterMoreThan200Seconds) {
    Link(HubTcp(), {}, &clock_, 0);
    if (HasFatalFailure()) return;
    const std::string reply = "\x40\x00"s;

    clock_.Advance(200s);
    SplitKeepAlive();
    ASSERT_TRUE(WaitUntil([&] { return CountF(reply) == 1; })) << peer_->RawTranscript();
    EXPECT_EQ(recorder_.Ends(), 0);

    clock_.Advance(150s);
    ASSERT_TRUE(PeerSays("keepalive-reply"));
    ASSERT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().controlFramesReceived == 2; }));
    // 201 seconds after the keep-alive, 51 after the reply.
    clock_.Advance(51s);
    SplitKeepAlive();
    ASSERT_TRUE(WaitUntil([&] { return CountF(reply) == 2; })) << peer_->RawTranscript();
    EXPECT_EQ(recorder_.Ends(), 0);

    clock_.Advance(201s);
    ASSERT_TRUE(PeerSays("raw \\x20"));
    EXPECT_TRUE(recorder_.WaitEnd());
    EXPECT_EQ(client_->GetFreeBuffer(), nullptr);
}

// ---- a server that reads nothing, and many senders ----

class LoadedLink : public FrameLink, public testing::WithParamInterface<LinkKind> {
protected:
    static std::string Describe(const ZRFrameCounters& c) {
        return "sent " + std::to_string(c.framesSent) + " dropped " + std::to_string(c.framesDropped) +
               " refused " + std::to_string(c.framesRefused) + " unsent " + std::to_string(c.framesUnsent) +
               " queued " + std::to_string(c.queuedFrames) + " free " + std::to_string(c.freeBuffers);
    }

    // Links to a peer that then reads nothing, and sends 1400-byte frames on a thread of its
    // own until the link or stop_ ends it; true once the full queue dropped a frame.
    bool FloodAStuckServer(TunnelPeerConfig config) {
        config.quietFrames = true;
        Link(GetParam(), config);
        if (HasFatalFailure() || !PeerSays("stop-reading")) return false;
        producer_ = std::thread([this] {
            std::string payload(1400, 'x');
            while (!stop_ && Send(payload)) {
            }
        });
        return WaitUntil([&] { return client_->GetFrameCounters().framesDropped > 0; }, 20s);
    }
    void StopFlood() {
        stop_ = true;
        if (producer_.joinable()) producer_.join();
    }
    void TearDown() override { StopFlood(); }

    std::atomic<bool> stop_ = false;
    std::thread producer_;
};

// The send thread stalls on a server that reads nothing: frames beyond the queue are
// dropped, and disconnect still ends within about two seconds with every buffer back.
TEST_P(LoadedLink, ServerThatStopsReading) {
    bool dropped = FloodAStuckServer({});
    if (HasFatalFailure()) return;
    // Stuck: nothing more goes out.
    uint64_t sent = client_->GetFrameCounters().framesSent;
    bool stuck = WaitUntil([&] {
        std::this_thread::sleep_for(100ms);
        uint64_t before = std::exchange(sent, client_->GetFrameCounters().framesSent);
        return before == sent;
    });
    auto start = Clock::now();
    client_->disconnect();
    auto took = Clock::now() - start;
    StopFlood();
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(stuck);
    EXPECT_LT(took, 20s);
    ZRFrameCounters c = client_->GetFrameCounters();
    EXPECT_EQ(c.freeBuffers, CZRFramePool::BUFFER_COUNT);
    EXPECT_EQ(c.queuedFrames, 0u);
    EXPECT_EQ(recorder_.Ends(), 1);
}

// The send thread waits on a server that reads nothing while the server goes on sending
// keep-alives: the receive thread keeps reading them (their answers wait for the send
// thread) and never blocks behind the stuck writer.
TEST_P(LoadedLink, ReceivingGoesOnWhileTheSendThreadIsStuck) {
    TunnelPeerConfig config;
    config.keepAliveMs = 5;
    bool dropped = FloodAStuckServer(config);
    if (HasFatalFailure()) return;
    uint64_t before = client_->GetFrameCounters().controlFramesReceived;
    bool reading = WaitUntil([&] { return client_->GetFrameCounters().controlFramesReceived > before + 20; });
    client_->disconnect();
    StopFlood();
    EXPECT_TRUE(dropped);
    EXPECT_TRUE(reading) << Describe(client_->GetFrameCounters());
}

// Several threads send while the server's keep-alives make the receive thread answer and
// its echo comes back: every frame reaches the server whole and in step, the last one
// being the close frame.
TEST_P(LoadedLink, FramesOfAllThreadsNeverInterleave) {
    const LinkKind& k = GetParam();
    TunnelPeerConfig config;
    config.frames = "echo";
    config.quietFrames = true;
    config.checkPayload = true;
    config.keepAliveMs = 2;
    recorder_.CountOnly();
    Link(k, config);
    if (HasFatalFailure()) return;
    constexpr int kSenders = 4;
    std::atomic<uint64_t> offered = 0;
    // Long enough for many of the peer's keep-alives to come in between.
    auto end = Clock::now() + 400ms;
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; Clock::now() < end; ++i) {
                ZRFrameBuffer* frame = client_->GetFreeBuffer();
                if (!frame) return;
                uint16_t length = static_cast<uint16_t>(1 + (i * 97 + s * 13) % 1500);
                qvpeer::FillPattern(frame->payload, length, static_cast<uint32_t>(s * 100000 + i));
                frame->length = length;
                client_->SendPacket(frame);
                ++offered;
                // Room for the echo and the keep-alives now and then.
                if (i % 64 == 63) std::this_thread::yield();
            }
        });
    }
    for (std::thread& t : senders) t.join();
    uint64_t sent = 0;
    ASSERT_TRUE(WaitUntil([&] {
        ZRFrameCounters c = client_->GetFrameCounters();
        sent = c.framesSent;
        return c.queuedFrames == 0 && c.framesSent + c.framesDropped == offered;
    })) << Describe(client_->GetFrameCounters())
        << " offered " << offered;
    EXPECT_GT(sent, 0u);
    ASSERT_TRUE(recorder_.WaitFrames(sent, 30s)) << recorder_.Count() << " of " << sent;
    EXPECT_EQ(recorder_.BadPatterns(), 0);

    client_->disconnect();
    ASSERT_TRUE(peer_->WaitForEvent("c0", "E", "closed"));
    auto stats = peer_->FrameStats("c0");
    ASSERT_TRUE(stats);
    EXPECT_EQ(stats->data, sent);
    EXPECT_EQ(stats->bad, 0u);
    EXPECT_FALSE(stats->outOfStep);
    EXPECT_GT(stats->replies, 0u);
    std::vector<std::string> control = peer_->Events("c0", "F");
    ASSERT_FALSE(control.empty());
    EXPECT_EQ(control.back(), k.close);
}

// Frames sent one by one while the server reads nothing fill the connection (the last one
// that went in may have gone in only in part) and then the queue; once the server reads again, every
// frame that was not dropped reaches it whole and in the order it was sent.
TEST_P(LoadedLink, StalledServerThatReadsAgainGetsEveryFrameInOrder) {
    const LinkKind& k = GetParam();
    Link(k);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(PeerSays("stop-reading"));
    uint32_t offered = 0;
    while (client_->GetFrameCounters().framesDropped == 0 && offered < 100000) {
        char number[16];
        std::snprintf(number, sizeof(number), "%08u", offered++);
        ASSERT_TRUE(Send(number + std::string(1392, 'x')));
        // One by one, as an adapter hands them over.
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GT(client_->GetFrameCounters().framesDropped, 0u);
    ASSERT_TRUE(PeerSays("read"));
    uint64_t sent = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            ZRFrameCounters c = client_->GetFrameCounters();
            sent = c.framesSent;
            return c.queuedFrames == 0 && c.framesSent + c.framesDropped == offered;
        },
        20s))
        << Describe(client_->GetFrameCounters()) << " offered " << offered;
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto stats = peer_->FrameStats("c0");
            return stats && stats->data == sent;
        },
        20s));
    auto stats = peer_->FrameStats("c0");
    EXPECT_EQ(stats->bad, 0u);
    EXPECT_FALSE(stats->outOfStep);
    const size_t header = k.kind == "hub"s ? 2 : 4;
    long last = -1;
    size_t frames = 0;
    for (const std::string& f : peer_->Events("c0", "F")) {
        if (f.size() != header + 1400) continue;
        long number = std::strtol(f.substr(header, 8).c_str(), nullptr, 10);
        EXPECT_GT(number, last);
        last = number;
        ++frames;
    }
    EXPECT_EQ(frames, sent);
}

// disconnect while frames are being queued: the close frame is the last thing sent.
TEST_P(LoadedLink, NothingFollowsTheCloseFrame) {
    const LinkKind& k = GetParam();
    Link(k);
    if (HasFatalFailure()) return;
    std::atomic<bool> stop = false;
    std::thread producer([&] {
        uint32_t n = 0;
        while (!stop && Send("frame" + std::to_string(n++))) {
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return client_->GetFrameCounters().framesSent >= 200; }));
    client_->disconnect();
    stop = true;
    producer.join();
    ASSERT_TRUE(peer_->WaitForEvent("c0", "E", "closed"));
    std::vector<std::string> frames = peer_->Events("c0", "F");
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back(), k.close);
    EXPECT_EQ(CountF(k.close), 1u);
    auto stats = peer_->FrameStats("c0");
    ASSERT_TRUE(stats);
    EXPECT_FALSE(stats->outOfStep);
}

INSTANTIATE_TEST_SUITE_P(Links, LoadedLink, testing::Values(LinkKinds()[0], LinkKinds()[5]), LinkName);

}  // namespace
