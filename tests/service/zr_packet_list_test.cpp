// The packet buffers and queues: pools, queues, room, signalling, the parsed view of a
// frame, and the producers and consumer on different threads.
#include "service/frame_path/zr_packet_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/base/wait.h"
#include "service/frame_path/zr_send_packet_list.h"

using namespace std::chrono_literals;
using qv::platform::WaitForOne;

namespace {

bool Signalled(qv::platform::WaitItem item) { return WaitForOne(item, 0ms) == 0; }

std::vector<CZRPacket*> TakeAll(CZRPacketList& list) {
    std::vector<CZRPacket*> taken;
    while (CZRPacket* packet = list.CreatePacket()) taken.push_back(packet);
    return taken;
}

TEST(PacketListTest, ANewListHasEveryPacketFreeAndRoom) {
    CZRPacketList recv(CZRPacketList::DEFAULT_POOL_SIZE);
    CZRSendPacketList send;
    for (CZRPacketList* list : {static_cast<CZRPacketList*>(&recv), static_cast<CZRPacketList*>(&send)}) {
        EXPECT_EQ(list->GetFreeCount(), 1024u);
        EXPECT_EQ(list->GetPoolSize(), 1024u);
        EXPECT_TRUE(list->IsEmpty());
        EXPECT_TRUE(list->HasRoom());
        EXPECT_EQ(list->GetHeadPacket(), nullptr);  // at once, without blocking
        EXPECT_FALSE(Signalled(list->GetEvent()));
    }
    EXPECT_EQ(recv.GetQueue().GetName(), "Recv");
    EXPECT_EQ(send.GetQueue().GetName(), "Send");
}

TEST(PacketListTest, ThePacketsOfThePoolHoldTheLargestFrame) {
    CZRSendPacketList send(1);
    CZRPacket* packet = send.CreatePacket();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->GetBufferCapacity(), 4110u);
    EXPECT_EQ(packet->GetStatus(), CZRPacket::STATUS_TAKEN);
    EXPECT_EQ(CZRPacket().GetBufferCapacity(), 4096u);
    EXPECT_EQ(CZRPacket(12).GetBufferCapacity(), 4110u);
    std::vector<uint8_t> payload(4096, 0xAB);
    EXPECT_TRUE(packet->SetPayload(payload.data(), 4096));
    EXPECT_EQ(packet->GetBufferSize(), 4096u);
    EXPECT_FALSE(packet->SetPayload(payload.data(), 4097));
    EXPECT_EQ(packet->GetBufferSize(), 4096u);
    packet->SetBufferSize(100000);
    EXPECT_EQ(packet->GetBufferSize(), 4110u);
}

// Every packet of a pool has a whole frame of its own, however the pool lays them out.
TEST(PacketListTest, EachPacketOfThePoolHasItsOwnBuffer) {
    CZRSendPacketList list(8);
    auto packets = TakeAll(list);
    ASSERT_EQ(packets.size(), 8u);
    std::vector<uint8_t> frame(CZRPacket::PACKET_BUFFER_SIZE);
    for (size_t i = 0; i < packets.size(); ++i) {
        std::memset(frame.data(), static_cast<int>(0x10 + i), frame.size());
        ASSERT_TRUE(packets[i]->SetFrame(frame.data(), static_cast<uint32_t>(frame.size())));
    }
    for (size_t i = 0; i < packets.size(); ++i) {
        std::memset(frame.data(), static_cast<int>(0x10 + i), frame.size());
        EXPECT_EQ(std::memcmp(packets[i]->GetBuffer(), frame.data(), frame.size()), 0) << "packet " << i;
    }
}

// The resident anonymous memory of this process, in bytes.
size_t ResidentAnonymousBytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    size_t kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "RssAnon: %zu kB", &kb) == 1) break;
    std::fclose(status);
    return kb * 1024;
}

// A session makes both lists of 1024 packets of 4110 bytes (8.4 MB) whether or not its link
// ever carries that much: a pool's buffers hold memory only once a frame is written to them.
TEST(PacketListTest, APoolHoldsMemoryOnlyForThePacketsUsed) {
    size_t before = ResidentAnonymousBytes();
    ASSERT_GT(before, 0u) << "no RssAnon in /proc/self/status";
    CZRPacketList recv(CZRPacketList::DEFAULT_POOL_SIZE);
    CZRSendPacketList send;
    std::vector<uint8_t> frame(CZRPacket::PACKET_BUFFER_SIZE, 0x77);
    for (CZRPacketList* list : {static_cast<CZRPacketList*>(&recv), static_cast<CZRPacketList*>(&send)}) {
        for (int i = 0; i < 4; ++i) {
            CZRPacket* packet = list->CreatePacket();
            ASSERT_NE(packet, nullptr);
            ASSERT_TRUE(packet->SetFrame(frame.data(), static_cast<uint32_t>(frame.size())));
            list->RemovePacket(packet);
        }
    }
    size_t grown = ResidentAnonymousBytes() - std::min(before, ResidentAnonymousBytes());
    // The packet objects themselves and a few written buffers (with a sanitizer's shadow of
    // them): well below the size of one pool, where filled pools would hold both.
    const size_t onePool = size_t{CZRPacketList::DEFAULT_POOL_SIZE} * CZRPacket::PACKET_BUFFER_SIZE;
    EXPECT_LT(grown, onePool) << "the pools grew the resident memory by " << grown << " bytes";
}

// After a minute with (almost) no take, the pages of the free packets' buffers go back to the
// system (read with mincore on the list's own block); the packets in use keep theirs.
TEST(PacketListTest, AListIdleForAMinuteGivesBackTheMemoryOfItsFreePackets) {
    CZRPacketList recv(CZRPacketList::DEFAULT_POOL_SIZE);
    CZRSendPacketList send;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<uint8_t> frame(CZRPacket::PACKET_BUFFER_SIZE, 0x77);
    for (CZRPacketList* list : {static_cast<CZRPacketList*>(&recv), static_cast<CZRPacketList*>(&send)}) {
        EXPECT_EQ(list->GetResidentBytes(), 0u);
        // A burst that fills 300 packets, of which the queue keeps one through the idle period.
        std::vector<CZRPacket*> burst;
        for (int i = 0; i < 300; ++i) {
            CZRPacket* packet = list->CreatePacket();
            ASSERT_NE(packet, nullptr);
            ASSERT_TRUE(packet->SetFrame(frame.data(), static_cast<uint32_t>(frame.size())));
            burst.push_back(packet);
        }
        const size_t used = list->GetResidentBytes();
        EXPECT_GE(used, 300 * CZRPacket::PACKET_BUFFER_SIZE / page * page);
        ASSERT_TRUE(list->AddPacket(burst.back()));
        burst.pop_back();
        for (CZRPacket* packet : burst) list->RemovePacket(packet);

        const auto t0 = std::chrono::steady_clock::time_point() + 1h;
        EXPECT_FALSE(list->GiveBackIfIdle(t0));
        EXPECT_FALSE(list->GiveBackIfIdle(t0 + 59s));
        EXPECT_EQ(list->GetResidentBytes(), used);
        EXPECT_TRUE(list->GiveBackIfIdle(t0 + 61s));
        EXPECT_FALSE(list->GiveBackIfIdle(t0 + 200s));
        // The queued packet's pages remain, and its frame with them.
        EXPECT_GE(list->GetResidentBytes(), page);
        EXPECT_LE(list->GetResidentBytes(), 3 * page);
        CZRPacket* queued = list->GetHeadPacket();
        ASSERT_NE(queued, nullptr);
        EXPECT_EQ(queued->GetBufferSize(), CZRPacket::PACKET_BUFFER_SIZE);
        EXPECT_EQ(queued->GetBuffer()[CZRPacket::PACKET_BUFFER_SIZE - 1], 0x77);
        list->RemovePacket(queued);

        // A stray frame in a quiet minute does not keep the memory; a busy minute does.
        CZRPacket* packet = list->CreatePacket();
        ASSERT_NE(packet, nullptr);
        ASSERT_TRUE(packet->SetFrame(frame.data(), 100));
        list->RemovePacket(packet);
        EXPECT_TRUE(list->GiveBackIfIdle(t0 + 300s));
        EXPECT_EQ(list->GetResidentBytes(), 0u);
        for (uint64_t i = 0; i <= CZRPacketList::IDLE_FEW_TAKES; ++i) {
            packet = list->CreatePacket();
            ASSERT_NE(packet, nullptr);
            ASSERT_TRUE(packet->SetFrame(frame.data(), 100));
            list->RemovePacket(packet);
        }
        EXPECT_FALSE(list->GiveBackIfIdle(t0 + 400s));
        EXPECT_FALSE(list->GiveBackIfIdle(t0 + 459s));
        EXPECT_GT(list->GetResidentBytes(), 0u);
        EXPECT_TRUE(list->GiveBackIfIdle(t0 + 461s));
        EXPECT_EQ(list->GetResidentBytes(), 0u);
        EXPECT_EQ(list->GetFreeCount(), list->GetPoolSize());
    }
}

TEST(PacketListTest, TheReceiveListHasRoomUpTo512AndTheSendListUpToItsPool) {
    CZRPacketList recv(1024);
    CZRSendPacketList send;
    for (int i = 0; i < 512; ++i) {
        EXPECT_TRUE(recv.HasRoom());
        EXPECT_TRUE(send.HasRoom());
        ASSERT_TRUE(recv.AddPacket(recv.CreatePacket()));
        ASSERT_TRUE(send.AddPacket(send.CreatePacket()));
    }
    EXPECT_FALSE(recv.HasRoom());
    EXPECT_TRUE(send.HasRoom());
    for (int i = 512; i < 1024; ++i) ASSERT_TRUE(send.AddPacket(send.CreatePacket()));
    EXPECT_FALSE(send.HasRoom());
    EXPECT_EQ(send.CreatePacket(), nullptr);

    // The take that gives a full list its room back sets the space event, once.
    EXPECT_FALSE(Signalled(send.GetSpaceEvent()));
    send.RemovePacket(send.GetHeadPacket());
    EXPECT_TRUE(send.HasRoom());
    EXPECT_TRUE(Signalled(send.GetSpaceEvent()));
    send.RemovePacket(send.GetHeadPacket());
    EXPECT_FALSE(Signalled(send.GetSpaceEvent()));
    // Full again and emptied again: signalled again.
    ASSERT_TRUE(send.AddPacket(send.CreatePacket()));
    ASSERT_TRUE(send.AddPacket(send.CreatePacket()));
    send.RemovePacket(send.GetHeadPacket());
    EXPECT_TRUE(Signalled(send.GetSpaceEvent()));

    recv.RemovePacket(recv.GetHeadPacket());
    EXPECT_TRUE(recv.HasRoom());
    EXPECT_TRUE(Signalled(recv.GetSpaceEvent()));
}

TEST(PacketListTest, QueueAndPoolAreFirstInFirstOut) {
    CZRSendPacketList list(3);
    auto packets = TakeAll(list);
    ASSERT_EQ(packets.size(), 3u);
    for (CZRPacket* packet : packets) ASSERT_TRUE(list.AddPacket(packet));
    for (CZRPacket* packet : packets) EXPECT_EQ(list.GetHeadPacket(), packet);
    EXPECT_EQ(list.GetHeadPacket(), nullptr);
    // Back in the order 2, 0, 1: out of the pool in that order.
    for (int i : {2, 0, 1}) list.RemovePacket(packets[static_cast<size_t>(i)]);
    for (int i : {2, 0, 1}) EXPECT_EQ(list.CreatePacket(), packets[static_cast<size_t>(i)]);
}

TEST(PacketListTest, APacketIsInOnePlaceAtATime) {
    CZRSendPacketList list(2);
    CZRSendPacketList other(1);
    CZRPacket* packet = list.CreatePacket();
    ASSERT_TRUE(list.AddPacket(packet));
    // Queued twice would link the queue into a ring; given back while queued would put
    // it in two lists.
    EXPECT_FALSE(list.AddPacket(packet));
    list.RemovePacket(packet);
    EXPECT_EQ(list.GetFreeCount(), 1u);
    EXPECT_EQ(list.GetPacketCount(), 1u);
    EXPECT_EQ(list.GetHeadPacket(), packet);
    list.RemovePacket(packet);
    list.RemovePacket(packet);  // a second return is ignored
    EXPECT_EQ(list.GetFreeCount(), 2u);
    other.RemovePacket(list.CreatePacket());  // a packet of another list is not taken
    EXPECT_EQ(other.GetFreeCount(), 1u);
    list.RemovePacket(nullptr);
    EXPECT_FALSE(list.AddPacket(nullptr));
    CZRPacket spare;
    list.RemovePacket(&spare);
    EXPECT_EQ(list.GetFreeCount(), 1u);
}

TEST(PacketListTest, ATakenPacketForgetsItsLastFrame) {
    CZRPacketList list(1);
    CZRPacket* packet = list.CreatePacket();
    packet->SetDataLinkProtocol(CZRPacket::ETHERTYPE_ARP);
    packet->SetBufferSize(60);
    list.RemovePacket(packet);
    packet = list.CreatePacket();
    EXPECT_EQ(packet->GetEtherType(), 0);
    EXPECT_EQ(packet->GetBufferSize(), 0u);
}

TEST(PacketListTest, TheConsumerIsSignalledOncePerLook) {
    CZRPacketList list(4);
    ASSERT_TRUE(list.AddPacket(list.CreatePacket()));
    ASSERT_TRUE(list.AddPacket(list.CreatePacket()));
    EXPECT_TRUE(Signalled(list.GetEvent()));
    EXPECT_FALSE(Signalled(list.GetEvent()));  // the second add found the consumer due to look
    EXPECT_EQ(list.GetPacketCount(), 2u);
    ASSERT_TRUE(list.AddPacket(list.CreatePacket()));  // after the look: signalled again
    EXPECT_TRUE(Signalled(list.GetEvent()));
    list.SignalEvent();
    EXPECT_TRUE(Signalled(list.GetEvent()));
}

// With no descriptor left for its events the list still works as a pool, and a packet it
// cannot queue is not queued: the send list takes it back into its pool.
TEST(PacketListTest, AListWithoutItsEventQueuesNothingAndKeepsThePacket) {
    // UndefinedBehaviorSanitizer checks an object's type the first time it meets it with a
    // pipe of its own; once it has met these types it needs no descriptor for them.
    {
        CZRSendPacketList warm(2);
        warm.AddPacket(warm.CreatePacket());
        (void)warm.GetQueue().GetErrorCode();
    }
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    // New descriptors take the lowest free number: a limit at it leaves none.
    int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    auto list = std::make_unique<CZRSendPacketList>(2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_FALSE(list->GetQueue().HasEvent());

    CZRPacket* packet = list->CreatePacket();
    ASSERT_NE(packet, nullptr);
    EXPECT_FALSE(list->AddPacket(packet));
    EXPECT_TRUE(list->IsEmpty());
    EXPECT_EQ(list->GetFreeCount(), 2u);
    EXPECT_NE(list->GetQueue().GetErrorCode(), 0u);
    EXPECT_FALSE(Signalled(list->GetEvent()));
}

// --- the parsed view of a frame ---

std::vector<uint8_t> IPv6Frame(uint8_t nextHeader, uint8_t icmpType, size_t length) {
    std::vector<uint8_t> frame(86, 0);
    frame[12] = 0x86;
    frame[13] = 0xDD;
    frame[14] = 0x6A;  // version 6, traffic class 0xAB
    frame[15] = 0xB0;
    frame[18] = 0x00;
    frame[19] = 0x20;
    frame[20] = nextHeader;
    frame[21] = 255;
    for (int i = 0; i < 16; ++i) frame[22 + i] = static_cast<uint8_t>(0x10 + i);
    for (int i = 0; i < 16; ++i) frame[38 + i] = static_cast<uint8_t>(0x30 + i);
    frame[54] = icmpType;
    frame[56] = 0x12;
    frame[57] = 0x34;
    for (size_t i = 62; i < 78; ++i) frame[i] = static_cast<uint8_t>(0x50 + i - 62);
    frame.resize(length);
    return frame;
}

TEST(PacketParseTest, TheIPv6AndICMPv6FieldsAreReadAsFarAsTheFrameHoldsThem) {
    struct Case {
        const char* name;
        uint8_t nextHeader;
        uint8_t type;
        size_t length;
        bool ipv6;
        bool icmp;
        bool target;
    } cases[] = {
        {"neighbor solicitation", 58, 135, 86, true, true, true},
        {"neighbor advertisement", 58, 136, 86, true, true, true},
        {"echo request: no target", 58, 128, 86, true, true, false},
        {"solicitation cut before its target", 58, 135, 70, true, true, false},
        {"ICMPv6 header cut", 58, 135, 56, true, false, false},
        {"IPv6 header cut", 58, 135, 40, false, false, false},
        {"TCP", 6, 135, 86, true, false, false},
    };
    CZRSendPacketList list(1);
    CZRPacket* packet = list.CreatePacket();
    for (const Case& c : cases) {
        // Whatever the previous frame left is cleared first.
        auto first = IPv6Frame(58, 135, 86);
        ASSERT_TRUE(packet->SetFrame(first.data(), 86));
        packet->GetDataLinkProtocol();
        auto frame = IPv6Frame(c.nextHeader, c.type, c.length);
        ASSERT_TRUE(packet->SetFrame(frame.data(), static_cast<uint32_t>(frame.size())));
        EXPECT_EQ(packet->GetDataLinkProtocol(), 0x86DD) << c.name;
        EXPECT_EQ(packet->GetVersion(), c.ipv6 ? 6 : 0) << c.name;
        EXPECT_EQ(packet->GetTrafficClass(), c.ipv6 ? 0xAB : 0) << c.name;
        EXPECT_EQ(packet->GetPayloadLength(), c.ipv6 ? 32 : 0) << c.name;
        EXPECT_EQ(packet->GetNextHeader(), c.ipv6 ? c.nextHeader : 0) << c.name;
        EXPECT_EQ(packet->GetHopLimit(), c.ipv6 ? 255 : 0) << c.name;
        EXPECT_EQ(packet->GetSourceAddress()[15], c.ipv6 ? 0x1F : 0) << c.name;
        EXPECT_EQ(packet->GetDestinationAddress()[0], c.ipv6 ? 0x30 : 0) << c.name;
        EXPECT_EQ(packet->GetICMPv6Type(), c.icmp ? c.type : 0) << c.name;
        EXPECT_EQ(packet->GetICMPv6Checksum(), c.icmp ? 0x1234 : 0) << c.name;
        EXPECT_EQ(packet->GetTargetAddress()[0], c.target ? 0x50 : 0) << c.name;
        EXPECT_EQ(packet->GetTargetAddress()[15], c.target ? 0x5F : 0) << c.name;
    }
}

TEST(PacketParseTest, TheHeaderGrowsTheSizeExceptForARP) {
    CZRPacket packet(1);
    const uint8_t to[6] = {2, 0, 0x5E, 0, 0x53, 1};
    const uint8_t from[6] = {0, 0, 0x5E, 0, 0x53, 2};
    packet.SetBufferSize(100);
    packet.SetEthernetHeader(to, from, CZRPacket::ETHERTYPE_IPV4);
    EXPECT_EQ(packet.GetBufferSize(), 114u);
    EXPECT_EQ(std::memcmp(packet.GetBuffer(), to, 6), 0);
    EXPECT_EQ(std::memcmp(packet.GetBuffer() + 6, from, 6), 0);
    EXPECT_EQ(packet.GetDataLinkProtocol(), 0x0800);
    EXPECT_FALSE(packet.IsMulticastFrame());
    packet.SetEthernetHeader(from, to, CZRPacket::ETHERTYPE_ARP);
    EXPECT_EQ(packet.GetBufferSize(), 114u);
    const uint8_t group[6] = {0x01, 0x00, 0x5E, 0, 0, 0xFB};
    packet.SetEthernetHeader(group, to, CZRPacket::ETHERTYPE_ARP);
    EXPECT_TRUE(packet.IsMulticastFrame());
}

// --- producers and a consumer on their own threads ---

struct Stamp {
    uint32_t producer;
    uint32_t sequence;
};

// Two producers queue numbered packets (waiting for a free one when the pool is empty),
// one consumer drains the queue on its event; every packet arrives once, in each
// producer's order, and every packet is back in the pool at the end.
void RunTwoProducersOneConsumer(bool countOnce) {
    constexpr uint32_t kPerProducer = 20000;
    CZRSendPacketList list(64);
    auto produce = [&](uint32_t id) {
        for (uint32_t sequence = 0; sequence < kPerProducer;) {
            CZRPacket* packet = list.CreatePacket();
            if (!packet) {
                std::this_thread::yield();
                continue;
            }
            Stamp stamp{id, sequence};
            ASSERT_TRUE(packet->SetPayload(reinterpret_cast<const uint8_t*>(&stamp), sizeof(stamp)));
            ASSERT_TRUE(list.AddPacket(packet));
            ++sequence;
        }
    };
    std::vector<uint32_t> next(2, 0);
    uint32_t received = 0;
    std::thread consumer([&] {
        while (received < 2 * kPerProducer) {
            if (WaitForOne(list.GetEvent(), 5s) != 0) {
                ADD_FAILURE() << "no signal while packets were due; received " << received;
                return;
            }
            uint32_t budget = countOnce ? list.GetPacketCount() : UINT32_MAX;
            for (uint32_t taken = 0; taken < budget; ++taken) {
                CZRPacket* packet = list.GetHeadPacket();
                if (!packet) {
                    if (countOnce) ADD_FAILURE() << "fewer packets than counted";
                    break;
                }
                Stamp stamp;
                std::memcpy(&stamp, packet->GetPayloadData(), sizeof(stamp));
                list.RemovePacket(packet);
                ASSERT_LT(stamp.producer, 2u);
                ASSERT_EQ(stamp.sequence, next[stamp.producer]) << "producer " << stamp.producer;
                ++next[stamp.producer];
                ++received;
            }
        }
    });
    std::thread first(produce, 0), second(produce, 1);
    first.join();
    second.join();
    consumer.join();
    EXPECT_EQ(next[0], kPerProducer);
    EXPECT_EQ(next[1], kPerProducer);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(list.GetFreeCount(), 64u);
}

TEST(PacketListStressTest, AConsumerThatDrainsLosesNothing) { RunTwoProducersOneConsumer(false); }

TEST(PacketListStressTest, AConsumerThatTakesTheCountItReadLosesNothing) { RunTwoProducersOneConsumer(true); }

}  // namespace
