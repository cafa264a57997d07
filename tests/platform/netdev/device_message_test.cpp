// The device channel's one parser: what it takes, and everything it refuses.
#include "platform/netdev/device_message.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/netdev/link_control.h"

using namespace qv::platform;

namespace {

// The defaults suit a message without data under a nonzero id. kOpened is the exception: it must
// carry id 0, so the valid cases pass that explicitly.
DeviceMessage Message(DeviceMessageType type, uint32_t code = 0, uint32_t aux = 0, uint64_t id = 7,
                      uint64_t information = 0, std::vector<uint8_t> data = {}) {
    return DeviceMessage{type, code, aux, id, information, std::move(data)};
}

std::vector<uint8_t> Bytes(size_t n, uint8_t fill = 0xAB) { return std::vector<uint8_t>(n, fill); }

// The values sit on the edges of what the parser takes: a read of 0 bytes, a write of exactly
// kMaxDeviceTransfer, the largest 64-bit id, and a completion whose information (6) equals its
// number of data bytes.
TEST(DeviceMessageTest, EveryKindOfMessageSurvivesTheRoundTrip) {
    const DeviceMessage messages[] = {
        Message(DeviceMessageType::kRead, 4114),
        Message(DeviceMessageType::kRead, 0),
        Message(DeviceMessageType::kWrite, 0, 0, 1, 0, Bytes(4115)),
        Message(DeviceMessageType::kWrite, 0, 0, UINT64_MAX, 0, Bytes(kMaxDeviceTransfer)),
        Message(DeviceMessageType::kDeviceControl, 0x00222004, 4, 3, 0, {1, 0, 0, 0}),
        Message(DeviceMessageType::kCancel, 0, 0, 9),
        Message(DeviceMessageType::kOpened, 0xC0000001, 0, 0),
        Message(DeviceMessageType::kCompleted, 0, 0, 5, 6, {2, 0x3C, 0xA9, 0, 3, 0}),
        Message(DeviceMessageType::kCompleted, 0xC000000D, 0, 5, 0),
        Message(DeviceMessageType::kControl, 2, 0, 1, 0, {'R', 'O', 'O', 'T'}),
        Message(DeviceMessageType::kControlReply, 0, 1, 1),
    };
    for (const DeviceMessage& message : messages) {
        // Goes through the bytes and back, so a field that either side drops, swaps or narrows
        // shows up in the comparison of whole messages.
        auto parsed = ParseDeviceMessage(EncodeDeviceMessage(message));
        ASSERT_TRUE(parsed.ok()) << "type " << int(message.type);
        EXPECT_EQ(*parsed, message);
    }
}

// Every case breaks one rule and must end in kInvalidData. The messages that break a rule by their
// fields are still given to the encoder, so the refusal is expected of the parser.
TEST(DeviceMessageTest, RefusesWhatTheOtherSideCannotHaveMeant) {
    struct Case {
        const char* what;
        // Called only in the loop at the end. The lambdas hold encoded and patched by reference,
        // which works because both live until the test returns.
        std::function<std::vector<uint8_t>()> bytes;
    };
    auto encoded = [](DeviceMessage m) { return EncodeDeviceMessage(m); };
    // Changes one byte of an otherwise valid message. The cases use offset 0 for the version, 1
    // for the type, 3 for the reserved bits and 12 for the data length. The offset is not checked
    // against the size.
    auto patched = [](DeviceMessage m, size_t offset, uint8_t value) {
        auto bytes = EncodeDeviceMessage(m);
        bytes[offset] = value;
        return bytes;
    };
    const Case cases[] = {
        {"empty", [] { return std::vector<uint8_t>{}; }},
        {"a header cut short",
         [&] {
             // A cancel has no data, so its encoding is the header alone and dropping one byte
             // leaves the header incomplete.
             auto b = encoded(Message(DeviceMessageType::kCancel));
             b.pop_back();
             return b;
         }},
        {"another version", [&] { return patched(Message(DeviceMessageType::kCancel), 0, 1); }},
        {"type 0", [&] { return patched(Message(DeviceMessageType::kCancel), 1, 0); }},
        {"type 9", [&] { return patched(Message(DeviceMessageType::kCancel), 1, 9); }},
        {"reserved bits", [&] { return patched(Message(DeviceMessageType::kCancel), 3, 1); }},
        {"a data length beyond the datagram",
         [&] {
             // Two data bytes follow the header while the length says three.
             return patched(Message(DeviceMessageType::kWrite, 0, 0, 7, 0, {1, 2}), 12, 3);
         }},
        {"a data length short of the datagram",
         [&] {
             // The length says one while two bytes follow. The byte left over must cause a refusal
             // and not be ignored.
             return patched(Message(DeviceMessageType::kWrite, 0, 0, 7, 0, {1, 2}), 12, 1);
         }},
        {"two messages where one is expected",
         [&] {
             // Both halves are valid alone. ParseDeviceMessage takes exactly one message per
             // datagram; several in a row are for ParseDeviceBatch.
             auto b = encoded(Message(DeviceMessageType::kCancel));
             auto second = encoded(Message(DeviceMessageType::kCancel, 0, 0, 8));
             b.insert(b.end(), second.begin(), second.end());
             return b;
         }},
        {"a read beyond the limit",
         [&] { return encoded(Message(DeviceMessageType::kRead, kMaxDeviceTransfer + 1)); }},
        {"a read with data", [&] { return encoded(Message(DeviceMessageType::kRead, 10, 0, 7, 0, {1})); }},
        {"a write beyond the limit",
         [&] {
             return encoded(Message(DeviceMessageType::kWrite, 0, 0, 7, 0, Bytes(kMaxDeviceTransfer + 1)));
         }},
        {"a write with a code", [&] { return encoded(Message(DeviceMessageType::kWrite, 1, 0, 7, 0, {1})); }},
        {"a control output beyond the limit",
         [&] { return encoded(Message(DeviceMessageType::kDeviceControl, 1, kMaxDeviceTransfer + 1)); }},
        {"a cancel with data", [&] { return encoded(Message(DeviceMessageType::kCancel, 0, 0, 7, 0, {1})); }},
        {"an opened message with an id",
         [&] { return encoded(Message(DeviceMessageType::kOpened, 0, 0, 1)); }},
        {"a completion with more data than bytes",
         [&] {
             // Information says 1 byte was transferred, yet 2 bytes of data come along. Data may
             // not exceed that count.
             return encoded(Message(DeviceMessageType::kCompleted, 0, 0, 1, 1, {1, 2}));
         }},
        {"a completion beyond the limit",
         [&] { return encoded(Message(DeviceMessageType::kCompleted, 0, 0, 1, kMaxDeviceTransfer + 1)); }},
        {"a control of no operation",
         [&] { return encoded(Message(DeviceMessageType::kControl, 4, 0, 1, 0, {'x'})); }},
        {"a control without a device", [&] { return encoded(Message(DeviceMessageType::kControl, 1)); }},
        {"a control with a line end",
         [&] {
             // The data of a control is a device's instance id; a line end inside it is refused.
             return encoded(Message(DeviceMessageType::kControl, 1, 0, 1, 0, {'x', '\n'}));
         }},
        {"a control with too long an id",
         [&] {
             // One character over the limit and otherwise harmless letters, so the length alone is
             // what gets it refused.
             return encoded(Message(DeviceMessageType::kControl, 1, 0, 1, 0,
                                    Bytes(kMaxDeviceInstanceIdLength + 1, 'a')));
         }},
        {"a reply of an unknown state",
         [&] { return encoded(Message(DeviceMessageType::kControlReply, 0, 2)); }},
    };
    for (const Case& c : cases) {
        auto parsed = ParseDeviceMessage(c.bytes());
        // Has to be an ASSERT: the next line reads the error, which a successful parse does not
        // have.
        ASSERT_FALSE(parsed.ok()) << c.what;
        EXPECT_EQ(parsed.error().win32, win32::kInvalidData) << c.what;
    }
}

// Many messages in one datagram: taken in order, without copies, or refused whole.
TEST(DeviceBatchTest, ABatchParsesIntoItsMessagesInOrder) {
    // Mixes messages with and without data, so each start position depends on the length of the
    // message before it. The write here has id 0 and is valid; a zero id is not reserved for
    // kOpened.
    const DeviceMessage messages[] = {
        Message(DeviceMessageType::kRead, 4114, 0, 1),
        Message(DeviceMessageType::kWrite, 0, 0, 0, 0, Bytes(1514, 0x11)),
        Message(DeviceMessageType::kCompleted, 0, 0, 3, 60, Bytes(60, 0x22)),
        Message(DeviceMessageType::kCompleted, 0xC0000001, 0, 0),
        Message(DeviceMessageType::kCancel, 0, 0, 4),
    };
    DeviceBatch batch;
    for (const DeviceMessage& m : messages)
        ASSERT_TRUE(batch.Add(DeviceMessageView{m.type, m.code, m.aux, m.id, m.information, m.data}));
    EXPECT_EQ(batch.Count(), std::size(messages));
    std::vector<DeviceMessageView> parsed;
    // The parsed views refer to the batch's bytes, so the batch must stay alive and unchanged
    // until the loop below is done.
    ASSERT_TRUE(ParseDeviceBatch(batch.Bytes(), parsed).ok());
    ASSERT_EQ(parsed.size(), std::size(messages));
    for (size_t i = 0; i < parsed.size(); ++i) {
        const DeviceMessageView& v = parsed[i];
        // Copies each view into an owning message, so the data is compared by content and not by
        // where it lies.
        EXPECT_EQ((DeviceMessage{v.type, v.code, v.aux, v.id, v.information, {v.data.begin(), v.data.end()}}),
                  messages[i])
            << i;
    }
}

// The bad message is tried in first, middle and last place. With it last, two good messages have
// already been passed, and still none may be handed out: a caller must not act on part of a
// refused datagram.
TEST(DeviceBatchTest, OneBadMessageRefusesTheWholeBatch) {
    const size_t positions[] = {0, 1, 2};
    for (size_t bad : positions) {
        std::vector<uint8_t> datagram;
        for (size_t i = 0; i < 3; ++i) {
            // Ids run from 1 to 3, and apart from the patched byte all three are valid reads.
            auto bytes = EncodeDeviceMessage(Message(DeviceMessageType::kRead, 100, 0, i + 1));
            if (i == bad) bytes[2] = 1;  // reserved bits
            datagram.insert(datagram.end(), bytes.begin(), bytes.end());
        }
        std::vector<DeviceMessageView> parsed;
        auto status = ParseDeviceBatch(datagram, parsed);
        EXPECT_FALSE(status.ok()) << bad;
        EXPECT_TRUE(parsed.empty()) << bad;
    }
    std::vector<DeviceMessageView> parsed;
    // An empty datagram is an error, not a batch of zero messages.
    EXPECT_FALSE(ParseDeviceBatch({}, parsed).ok());
    // A header whose data runs past the end of the datagram.
    auto cut = EncodeDeviceMessage(Message(DeviceMessageType::kWrite, 0, 0, 1, 0, Bytes(100)));
    // The header still announces 100 data bytes, but 99 are left.
    cut.resize(cut.size() - 1);
    EXPECT_FALSE(ParseDeviceBatch(cut, parsed).ok());
}

TEST(DeviceBatchTest, ABatchStopsAtTheLargestDatagramAndReusesItsMemory) {
    DeviceBatch batch;
    const auto frame = Bytes(1514);
    const DeviceMessageView write{DeviceMessageType::kWrite, 0, 0, 0, 0, frame};
    size_t taken = 0;
    while (batch.Add(write)) ++taken;
    // Whole messages only: the limit divided by header plus 1514 bytes, rounded down. The Add that
    // ends the loop must leave nothing behind, or the size below could pass the limit.
    EXPECT_EQ(taken, kMaxDeviceMessage / (kDeviceMessageHeaderSize + frame.size()));
    EXPECT_LE(batch.Bytes().size(), kMaxDeviceMessage);
    // An empty batch takes the largest message there is.
    batch.Clear();
    // Clear has to give back all the room, since header plus kMaxDeviceTransfer comes to exactly
    // kMaxDeviceMessage.
    const auto largest = Bytes(kMaxDeviceTransfer);
    EXPECT_TRUE(batch.Add(DeviceMessageView{DeviceMessageType::kWrite, 0, 0, 0, 0, largest}));
    // Even a message that is only a header no longer fits. The size checked next shows that a
    // refused Add leaves the batch as it was.
    EXPECT_FALSE(batch.Add(DeviceMessageView{DeviceMessageType::kCancel, 0, 0, 1, 0, {}}));
    EXPECT_EQ(batch.Bytes().size(), kMaxDeviceMessage);
}

TEST(NetlinkAckTest, TellsAnAcknowledgementFromAnythingElse) {
    // nlmsghdr (16 bytes) + nlmsgerr (error, then the request's header).
    auto ack = [](uint16_t type, uint32_t sequence, int32_t error, size_t length = 36) {
        // 36 bytes: the 16-byte nlmsghdr, the 4-byte error and the 16-byte header of the request
        // being answered.
        std::vector<uint8_t> bytes(36, 0);
        auto put32 = [&](size_t at, uint32_t v) {
            // Low byte first. Netlink uses the host's byte order, so these messages suit a
            // little-endian host.
            for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
        };
        // Sets just the length field; the buffer stays at 36 bytes. That lets a case claim 64
        // bytes, more than came, or 18, which leaves 2 bytes for the 4-byte error.
        put32(0, static_cast<uint32_t>(length));
        bytes[4] = uint8_t(type);
        bytes[5] = uint8_t(type >> 8);
        put32(8, sequence);
        put32(16, static_cast<uint32_t>(error));
        return bytes;
    };
    // Type 2 is NLMSG_ERROR, which also carries success: an error of 0 is the plain
    // acknowledgement.
    EXPECT_EQ(*ParseNetlinkAck(ack(2, 5, 0), 5), 0);
    // The kernel sends errno negated and the parser turns it back, so -1 on the wire is returned
    // as 1.
    EXPECT_EQ(*ParseNetlinkAck(ack(2, 5, -1), 5), 1);
    EXPECT_FALSE(ParseNetlinkAck(ack(2, 6, 0), 5).ok());          // another request's answer
    EXPECT_FALSE(ParseNetlinkAck(ack(16, 5, 0), 5).ok());         // not an error message
    EXPECT_FALSE(ParseNetlinkAck(ack(2, 5, 3), 5).ok());          // a positive error
    EXPECT_FALSE(ParseNetlinkAck(ack(2, 5, INT32_MIN), 5).ok());  // no errno the kernel has
    EXPECT_FALSE(ParseNetlinkAck(ack(2, 5, 0, 64), 5).ok());      // longer than what came
    EXPECT_FALSE(ParseNetlinkAck(ack(2, 5, 0, 18), 5).ok());      // too short for its error
    // Shorter than the 16-byte nlmsghdr, so there is not even a whole length, type and sequence to
    // read.
    EXPECT_FALSE(ParseNetlinkAck(std::vector<uint8_t>(10), 5).ok());
}

}  // namespace
