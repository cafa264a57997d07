// Seqpacket connections: datagrams keep their boundaries and order, one at a time or
// several in one call, and the end of the peer is seen.
#include "platform/netdev/seqpacket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

class SeqPacketTest : public ::testing::Test {
protected:
    // The order matters: the folder has to be there for Bind, and the listener has to be bound
    // before the client connects. Accept runs once the listener turns readable, and WaitForOne
    // answers 0 for that.
    void SetUp() override {
        ASSERT_TRUE(PreparePrivateFolder(folders_.runtime() + "/dev").ok());
        auto bound = SeqPacketListener::Bind(folders_.runtime() + "/dev/sock", 0600);
        ASSERT_TRUE(bound.ok());
        listener_ = std::move(bound).value();
        auto connected = SeqPacketSocket::Connect(listener_.path());
        ASSERT_TRUE(connected.ok());
        client_ = std::move(connected).value();
        ASSERT_EQ(WaitForOne(listener_.Readable(), 2s), 0);
        auto accepted = listener_.Accept();
        ASSERT_TRUE(accepted.ok());
        server_ = std::move(accepted).value();
    }

    // The next datagram, waited for.
    std::vector<uint8_t> Next() {
        std::vector<uint8_t> buffer(256);
        // A timeout and a failed receive both come back as an empty vector. No datagram sent here
        // is empty, so neither can pass for an expected one.
        if (WaitForOne(server_.Readable(), 2s) != 0) return {};
        auto received = server_.Receive(buffer);
        if (!received) return {};
        buffer.resize(*received);
        return buffer;
    }

    qvtest::IsolatedFolders folders_;
    SeqPacketListener listener_;
    SeqPacketSocket client_;
    SeqPacketSocket server_;
};

TEST_F(SeqPacketTest, SendEachKeepsEveryDatagramWholeAndInOrder) {
    std::vector<std::vector<uint8_t>> sent;
    // Sizes run from 1 byte to 1 + 39 * 3 = 118, which fits the 256 bytes of Next(). Each datagram
    // is filled with its index, so a swap shows.
    for (uint8_t i = 0; i < 40; ++i) sent.push_back(std::vector<uint8_t>(1 + i * 3u, i));
    // The spans only view the vectors in sent, which must stay unchanged until SendEach returns.
    std::vector<std::span<const uint8_t>> datagrams(sent.begin(), sent.end());
    ASSERT_TRUE(client_.SendEach(datagrams).ok());
    for (const auto& expected : sent) EXPECT_EQ(Next(), expected);
    // After the forty reads nothing may be left over, and a receive with nothing queued answers
    // kIoPending.
    std::vector<uint8_t> none(16);
    EXPECT_EQ(server_.Receive(none).error().win32, win32::kIoPending);
}

TEST_F(SeqPacketTest, SendEachToAPeerThatHasGoneIsABrokenPipe) {
    // The server's end goes before anything is sent, so already the first datagram has no
    // receiver.
    server_.Shutdown();
    server_ = SeqPacketSocket();
    const uint8_t one[] = {1};
    std::vector<std::span<const uint8_t>> datagrams = {one, one};
    auto sent = client_.SendEach(datagrams);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error().win32, win32::kBrokenPipe);
}

}  // namespace
}  // namespace qv::platform
