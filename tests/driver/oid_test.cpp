// Information queries and sets.

#include "tests/driver/driver_fixture.h"

namespace zrdrv_test {
namespace {

// Frame = MTU 1354 + 14.
constexpr uint32_t kFrame = 1368;

// One OID and the exact bytes it must answer. The length of `answer` doubles as the expected size,
// so it must not be empty: the test also asks with one byte less.
struct QueryCase {
    NDIS_OID oid;
    const char* label;
    std::vector<uint8_t> answer;
};

// googletest finds this overload by the argument's type and prints the label instead of the raw
// bytes of the case.
void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.label; }

// The driver's own table as 4 little-endian bytes per OID, in table order. The case built from it
// shows that the answer mirrors the table; what the table must hold is checked in the test of the
// thirty-seven OIDs.
std::vector<uint8_t> SupportedList() {
    std::vector<uint8_t> bytes;
    for (NDIS_OID oid : ZrDrvSupportedOids) {
        auto b = Bytes32(oid);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    return bytes;
}

// Starts the adapter with the fixture's configuration, so the expected values are those of the
// default parameters with no client connected.
class QueryTable : public DriverTest, public ::testing::WithParamInterface<QueryCase> {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start();
    }
};

// Asks the same OID three times, with a buffer that fits, one that is larger and one that is too
// small. Bytes the driver leaves alone read back as 0xAA, which is how the test sees where writing
// stopped.
TEST_P(QueryTable, AnswersWithItsSizeAndValue) {
    const auto& expected = GetParam().answer;
    QueryResult exact = Query(GetParam().oid, expected.size());
    EXPECT_EQ(exact.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(exact.written, expected.size());
    EXPECT_EQ(exact.needed, expected.size());
    EXPECT_EQ(exact.bytes, expected);

    // A larger buffer gets the same answer and nothing beyond it.
    QueryResult large = Query(GetParam().oid, expected.size() + 8);
    EXPECT_EQ(large.written, expected.size());
    // The buffer comes back at its full size, so the answer is compared as a prefix of it.
    EXPECT_EQ(std::vector<uint8_t>(large.bytes.begin(), large.bytes.begin() + expected.size()), expected);
    EXPECT_EQ(large.bytes.back(), 0xAA);

    // One byte short: nothing written, the size needed told.
    QueryResult shorter = Query(GetParam().oid, expected.size() - 1);
    EXPECT_EQ(shorter.status, NDIS_STATUS_BUFFER_TOO_SHORT);
    EXPECT_EQ(shorter.written, 0u);
    EXPECT_EQ(shorter.needed, expected.size());
    EXPECT_EQ(shorter.bytes, std::vector<uint8_t>(expected.size() - 1, 0xAA));
}

// Several values follow from the default parameters. The buffer spaces are 16 frames of 1368
// bytes, 21888 in all. The link speed counts in units of 100 bit/s, so 100 Mbit/s is 1000000. The
// connect status is 1, disconnected, because no test here opens the device. The driver version is
// the one answer of 2 bytes, so its short query has a single byte.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryTable,
    ::testing::Values(
        QueryCase{OID_GEN_SUPPORTED_LIST, "supported list", SupportedList()},
        QueryCase{OID_GEN_HARDWARE_STATUS, "hardware status", Bytes32(0)},
        QueryCase{OID_GEN_MEDIA_SUPPORTED, "media supported", Bytes32(0)},
        QueryCase{OID_GEN_MEDIA_IN_USE, "media in use", Bytes32(0)},
        QueryCase{OID_GEN_MAXIMUM_LOOKAHEAD, "maximum lookahead", Bytes32(1354)},
        QueryCase{OID_GEN_MAXIMUM_FRAME_SIZE, "maximum frame size", Bytes32(1354)},
        QueryCase{OID_GEN_LINK_SPEED, "link speed", Bytes32(1000000)},
        QueryCase{OID_GEN_TRANSMIT_BUFFER_SPACE, "transmit buffer space", Bytes32(16 * kFrame)},
        QueryCase{OID_GEN_RECEIVE_BUFFER_SPACE, "receive buffer space", Bytes32(16 * kFrame)},
        QueryCase{OID_GEN_TRANSMIT_BLOCK_SIZE, "transmit block size", Bytes32(kFrame)},
        QueryCase{OID_GEN_RECEIVE_BLOCK_SIZE, "receive block size", Bytes32(kFrame)},
        QueryCase{OID_GEN_VENDOR_ID, "vendor id", {0x02, 0x3C, 0xA9, 0x00}},
        QueryCase{OID_GEN_VENDOR_DESCRIPTION,
                  "vendor description",
                  {'Q', 'u', 'v', 'o', 'n', 'e', 't', ' ', 'T', 'u', 'n', 'n', 'e', 'l', 0}},
        QueryCase{OID_GEN_VENDOR_DRIVER_VERSION, "vendor driver version", Bytes32(0x00010000)},
        QueryCase{OID_GEN_CURRENT_PACKET_FILTER, "packet filter", Bytes32(0x2F)},
        QueryCase{OID_GEN_CURRENT_LOOKAHEAD, "current lookahead", Bytes32(1354)},
        QueryCase{OID_GEN_DRIVER_VERSION, "driver version", {0x00, 0x05}},
        QueryCase{OID_GEN_MAXIMUM_TOTAL_SIZE, "maximum total size", Bytes32(kFrame)},
        QueryCase{OID_GEN_MAC_OPTIONS, "mac options", Bytes32(0x0D)},
        QueryCase{OID_GEN_MEDIA_CONNECT_STATUS, "media connect status", Bytes32(1)},
        QueryCase{OID_GEN_MAXIMUM_SEND_PACKETS, "maximum send packets", Bytes32(16)},
        QueryCase{OID_802_3_PERMANENT_ADDRESS, "permanent address", {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00}},
        QueryCase{OID_802_3_CURRENT_ADDRESS, "current address", {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00}},
        QueryCase{OID_802_3_MULTICAST_LIST, "multicast list", Bytes32(0)},
        QueryCase{OID_802_3_MAXIMUM_LIST_SIZE, "maximum list size", Bytes32(32)},
        QueryCase{OID_PNP_CAPABILITIES, "pnp capabilities", std::vector<uint8_t>(16, 0)},
        QueryCase{OID_PNP_QUERY_POWER, "query power", Bytes32(0)}));

// A started adapter for the single tests, and the base of the statistic and set tables below.
class Queries : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        Start();
    }
};

// 37 OIDs of 4 bytes make 148. A longer list would fail with a short buffer, and a shorter one
// would leave 0xAA at the end where the last OID is expected, so the two checks together fix the
// length.
TEST_F(Queries, TheSupportedListHasThirtySevenOids) {
    QueryResult list = Query(OID_GEN_SUPPORTED_LIST, 148);
    ASSERT_EQ(list.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(LittleEndian(list.bytes, 4), OID_GEN_SUPPORTED_LIST);
    EXPECT_EQ(LittleEndian({list.bytes.end() - 4, list.bytes.end()}, 4), OID_PNP_QUERY_POWER);
}

// The first two are in the supported list but can just be set; the other two are unknown. With 64
// bytes offered, the size of the buffer cannot be the reason for the refusal.
TEST_F(Queries, ListedSetOnlyOidsAndUnknownOnesAreNotSupported) {
    for (NDIS_OID oid : {OID_GEN_PROTOCOL_OPTIONS, OID_PNP_SET_POWER, 0x00010199u, 0u}) {
        QueryResult result = Query(oid, 64);
        EXPECT_EQ(result.status, NDIS_STATUS_NOT_SUPPORTED) << std::hex << oid;
        EXPECT_EQ(result.written, 0u);
    }
}

// A buffer length with the status and the number of bytes written that it must give, whichever
// counter is asked.
struct StatisticCase {
    size_t length;
    NDIS_STATUS status;
    uint32_t written;
};

void PrintTo(const StatisticCase& c, std::ostream* out) { *out << c.length << " bytes"; }

// Takes the started adapter from Queries and adds the table's parameter. No traffic runs, so the
// counters are still zero.
class StatisticRule : public Queries, public ::testing::WithParamInterface<StatisticCase> {};

// Every counter follows the 64-bit rule: 4 bytes at least, at most 8 written, 8 needed.
TEST_P(StatisticRule, FourToEightBytes) {
    for (NDIS_OID oid :
         {OID_GEN_XMIT_OK, OID_GEN_RCV_OK, OID_GEN_XMIT_ERROR, OID_GEN_RCV_ERROR, OID_GEN_RCV_NO_BUFFER,
          OID_802_3_RCV_ERROR_ALIGNMENT, OID_802_3_XMIT_ONE_COLLISION, OID_802_3_XMIT_MORE_COLLISIONS}) {
        QueryResult result = Query(oid, GetParam().length);
        EXPECT_EQ(result.status, GetParam().status) << std::hex << oid;
        // The full size is told even when 4 bytes were accepted, so a caller can learn that a
        // wider value exists.
        EXPECT_EQ(result.needed, 8u);
        EXPECT_EQ(result.written, GetParam().written);
        for (size_t i = 0; i < result.bytes.size(); ++i) {
            // Zero up to the written length and the 0xAA fill after it: with 16 bytes, 0 to 7 are
            // zero and 8 to 15 untouched; with 2 bytes, both stay 0xAA.
            EXPECT_EQ(result.bytes[i], i < GetParam().written ? 0 : 0xAA) << std::hex << oid << " byte " << i;
        }
    }
}

// The lengths sit on both sides of the limits: 3 and 4 around the minimum, 8 and 16 around the
// maximum, with 6 showing that a partial width is filled completely.
INSTANTIATE_TEST_SUITE_P(Table, StatisticRule,
                         ::testing::Values(StatisticCase{0, NDIS_STATUS_BUFFER_TOO_SHORT, 0},
                                           StatisticCase{2, NDIS_STATUS_BUFFER_TOO_SHORT, 0},
                                           StatisticCase{3, NDIS_STATUS_BUFFER_TOO_SHORT, 0},
                                           StatisticCase{4, NDIS_STATUS_SUCCESS, 4},
                                           StatisticCase{6, NDIS_STATUS_SUCCESS, 6},
                                           StatisticCase{8, NDIS_STATUS_SUCCESS, 8},
                                           StatisticCase{16, NDIS_STATUS_SUCCESS, 8}));

// Directions are seen from the network stack: a frame it sends is counted as transmitted once a
// client reads it, and a client's write is a reception. The two writes the stack refuses therefore
// become receive errors.
TEST_F(Queries, CountersCountDeliveredFramesAndFailedWrites) {
    auto handle = Open();
    auto frame = NewFrame(60);
    Send({frame});
    EXPECT_EQ(Read(handle, 1, 1514).status, STATUS_SUCCESS);
    // From here on the stack rejects what the driver indicates, which makes the writes below fail.
    stack_.SetReceiveMode(FakeStack::ReceiveMode::kFail);
    EXPECT_EQ(Write(handle, 2, std::vector<uint8_t>(60, 1)).status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Write(handle, 3, std::vector<uint8_t>(60, 1)).status, STATUS_UNSUCCESSFUL);

    EXPECT_EQ(LittleEndian(Query(OID_GEN_XMIT_OK, 8).bytes, 8), 1u);
    // Neither write was accepted, so a failed one must not show up among the good receptions.
    EXPECT_EQ(LittleEndian(Query(OID_GEN_RCV_OK, 8).bytes, 8), 0u);
    // The 32-bit receive-error count asked in 8 bytes: widened, the upper half zero.
    QueryResult errors = Query(OID_GEN_RCV_ERROR, 8);
    EXPECT_EQ(errors.written, 8u);
    EXPECT_EQ(LittleEndian(errors.bytes, 8), 2u);
}

// The status follows both the open handle and the client's own notice: opening connects, and the
// notice disconnects while the handle is still open.
TEST_F(Queries, MediaConnectStatusFollowsTheDevice) {
    EXPECT_EQ(LittleEndian(Query(OID_GEN_MEDIA_CONNECT_STATUS, 4).bytes, 4), NdisMediaStateDisconnected);
    auto handle = Open();
    EXPECT_EQ(LittleEndian(Query(OID_GEN_MEDIA_CONNECT_STATUS, 4).bytes, 4), NdisMediaStateConnected);
    NotifyConnect(handle, ZRDRV_NOTIFY_DISCONNECTED);
    EXPECT_EQ(LittleEndian(Query(OID_GEN_MEDIA_CONNECT_STATUS, 4).bytes, 4), NdisMediaStateDisconnected);
}

// 200 replaces the default of 1354, so the answer cannot come from the MTU.
TEST_F(Queries, TheLookaheadSetIsTheLookaheadAnswered) {
    EXPECT_EQ(Set(OID_GEN_CURRENT_LOOKAHEAD, Bytes32(200)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(LittleEndian(Query(OID_GEN_CURRENT_LOOKAHEAD, 4).bytes, 4), 200u);
}

// No read is waiting, so both frames are still queued when the reset comes. The reset has to
// complete them itself, because the stack gets its packets back through their completion.
TEST_F(Queries, ResetAbortsQueuedSendsAndKeepsTheAddress) {
    auto handle = Open();
    auto a = NewFrame(60, 1), b = NewFrame(60, 2);
    Send({a, b});
    // Starts as true so that the check below shows Reset cleared it. False tells the stack that it
    // need not set the filter and the addresses again.
    bool addressingReset = true;
    EXPECT_EQ(adapter_->Reset(&addressingReset), NDIS_STATUS_SUCCESS);
    EXPECT_FALSE(addressingReset);
    // Comparing the whole list of statuses also shows that the packet was completed exactly once.
    EXPECT_EQ(stack_.StatusesOf(&a->packet), std::vector<ndis::StatusCode>{NDIS_STATUS_REQUEST_ABORTED});
    EXPECT_EQ(stack_.StatusesOf(&b->packet), std::vector<ndis::StatusCode>{NDIS_STATUS_REQUEST_ABORTED});
    EXPECT_EQ(Context()->QueuedSendCount, 0u);
}

// One set request: `read` is the number of input bytes the driver reports as taken, which is 0 for
// a refused one.
struct SetCase {
    const char* label;
    NDIS_OID oid;
    std::vector<uint8_t> bytes;
    NDIS_STATUS status;
    uint32_t read;
};

void PrintTo(const SetCase& c, std::ostream* out) { *out << c.label; }

// Every case runs on a freshly started adapter, so one case's filter or multicast list does not
// reach the next.
class SetTable : public Queries, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SetTable, AcceptsOrRefuses) {
    uint32_t read = 0;
    EXPECT_EQ(Set(GetParam().oid, GetParam().bytes, &read), GetParam().status);
    EXPECT_EQ(read, GetParam().read);
}

// A filter may use the bits of 0x2F: 0x0B is 1 + 2 + 8 and passes, while 0x10 lies outside and is
// refused. Multicast lists come in 6-byte addresses, so 12 bytes are two, 7 are an error and an
// empty list is valid. The link speed can be queried but not set, and gets the same status as an
// unknown OID.
INSTANTIATE_TEST_SUITE_P(
    Table, SetTable,
    ::testing::Values(
        SetCase{"filter directed multicast broadcast", OID_GEN_CURRENT_PACKET_FILTER, Bytes32(0x0B),
                NDIS_STATUS_SUCCESS, 4},
        SetCase{"filter all", OID_GEN_CURRENT_PACKET_FILTER, Bytes32(0x2F), NDIS_STATUS_SUCCESS, 4},
        SetCase{"filter source routing", OID_GEN_CURRENT_PACKET_FILTER, Bytes32(0x10),
                NDIS_STATUS_NOT_SUPPORTED, 0},
        SetCase{"filter 3 bytes", OID_GEN_CURRENT_PACKET_FILTER, {0x0B, 0, 0}, NDIS_STATUS_INVALID_LENGTH, 0},
        SetCase{"filter 8 bytes", OID_GEN_CURRENT_PACKET_FILTER, std::vector<uint8_t>(8, 0),
                NDIS_STATUS_INVALID_LENGTH, 0},
        SetCase{"lookahead", OID_GEN_CURRENT_LOOKAHEAD, Bytes32(100), NDIS_STATUS_SUCCESS, 4},
        SetCase{"lookahead 2 bytes", OID_GEN_CURRENT_LOOKAHEAD, {1, 0}, NDIS_STATUS_INVALID_LENGTH, 0},
        SetCase{"protocol options", OID_GEN_PROTOCOL_OPTIONS, std::vector<uint8_t>(7, 1), NDIS_STATUS_SUCCESS,
                7},
        SetCase{"multicast list of two", OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(12, 1),
                NDIS_STATUS_SUCCESS, 12},
        SetCase{"multicast list empty", OID_802_3_MULTICAST_LIST, {}, NDIS_STATUS_SUCCESS, 0},
        SetCase{"multicast list of 7 bytes", OID_802_3_MULTICAST_LIST, std::vector<uint8_t>(7, 1),
                NDIS_STATUS_INVALID_LENGTH, 0},
        SetCase{"power 3 bytes", OID_PNP_SET_POWER, {1, 0, 0}, NDIS_STATUS_INVALID_LENGTH, 0},
        SetCase{"link speed", OID_GEN_LINK_SPEED, Bytes32(1), NDIS_STATUS_INVALID_OID, 0},
        SetCase{"unknown", 0x12345678, Bytes32(1), NDIS_STATUS_INVALID_OID, 0}));

// State 4 (D3) goes to OtherPowerState and leaves DevicePowerState at its initial 1. Setting 1
// (D0) afterwards must not overwrite the 4, which shows that the two states have separate fields.
TEST_F(Queries, PowerStatesAreKeptApart) {
    EXPECT_EQ(Set(OID_PNP_SET_POWER, Bytes32(4)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Context()->OtherPowerState, 4u);
    EXPECT_EQ(Context()->DevicePowerState, 1u);
    EXPECT_EQ(Set(OID_PNP_SET_POWER, Bytes32(1)), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Context()->DevicePowerState, 1u);
    EXPECT_EQ(Context()->OtherPowerState, 4u);
}

}  // namespace
}  // namespace zrdrv_test
