/*
 * Checks parsing of network addresses from text and reading of typed parameters from an in-memory
 * source through an opened configuration. The source stays connected after opening, so values and
 * failures set later show in the next read. Failures to open come from a fault plan shared by the
 * whole process, which tests reset so that they do not disturb each other.
 */
#include "platform/ndis/config.h"

#include <gtest/gtest.h>

#include "platform/ndis/fault_plan.h"

namespace qv::platform::ndis {
namespace {

// No bytes means that the text must be refused.
struct AddressCase {
    std::string text;
    std::optional<std::vector<uint8_t>> bytes;
};

// Cuts the text to 20 characters, which keeps the rows of 64 and 66 digits readable in test
// output.
void PrintTo(const AddressCase& c, std::ostream* out) { *out << '"' << c.text.substr(0, 20) << '"'; }

class NetworkAddressParse : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NetworkAddressParse, GivesTheBytesOrNothing) {
    EXPECT_EQ(ParseNetworkAddress(GetParam().text), GetParam().bytes) << GetParam().text;
}

const std::vector<uint8_t> kMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x5A};

// Digits must come in pairs, with a single separator allowed only between pairs. The result may
// have any length up to 32 bytes: 64 digits pass and 66 are refused.
INSTANTIATE_TEST_SUITE_P(
    Table, NetworkAddressParse,
    ::testing::Values(AddressCase{"00112233445A", kMac}, AddressCase{"00-11-22-33-44-5a", kMac},
                      AddressCase{"00:11:22:33:44:5A", kMac}, AddressCase{"02", std::vector<uint8_t>{0x02}},
                      AddressCase{"", std::nullopt}, AddressCase{"0", std::nullopt},
                      AddressCase{"001122334", std::nullopt}, AddressCase{"00-11-", std::nullopt},
                      AddressCase{"-0011", std::nullopt}, AddressCase{"00--11", std::nullopt},
                      AddressCase{"0g1122334455", std::nullopt}, AddressCase{"00 11", std::nullopt},
                      AddressCase{"0x1122334455", std::nullopt},
                      AddressCase{std::string(64, 'a'), std::vector<uint8_t>(32, 0xAA)},
                      AddressCase{std::string(66, 'a'), std::nullopt}));

TEST(Configuration, ReportsTheStoredTypeAndIgnoresCase) {
    // A fault left over from an earlier test would make the open below fail.
    FaultPlan::Global().Reset();
    MemoryConfigSource source;
    source.Set("MTU", uint32_t{1500});
    source.Set("LinkSpeed", std::string("100"));
    source.Set("Blob", std::vector<uint8_t>{1, 2});
    auto configuration = Configuration::Open(source);
    ASSERT_TRUE(configuration);

    auto mtu = configuration->Read("mtu", ParameterType::kInteger);
    ASSERT_TRUE(mtu);
    EXPECT_EQ(mtu->type, ParameterType::kInteger);
    EXPECT_EQ(mtu->integer, 1500u);

    auto speed = configuration->Read("LINKSPEED", ParameterType::kInteger);
    ASSERT_TRUE(speed);
    // The type asked for does not force a conversion: text stays text, so a caller has to look at
    // the returned type before using a field.
    EXPECT_EQ(speed->type, ParameterType::kString);
    EXPECT_EQ(speed->string, u"100");

    // Raw bytes come back neither as an integer nor as text, so the read fails.
    EXPECT_FALSE(configuration->Read("Blob", ParameterType::kInteger));
    EXPECT_EQ(configuration->Read("Absent", ParameterType::kInteger).error().win32, win32::kFileNotFound);
}

TEST(Configuration, NetworkAddressMustBeParsableText) {
    MemoryConfigSource source;
    auto configuration = Configuration::Open(source);
    ASSERT_TRUE(configuration);
    EXPECT_FALSE(configuration->ReadNetworkAddress());
    // Stored after the configuration was opened, and a number is no address even though the name
    // matches.
    source.Set("networkaddress", uint32_t{5});
    EXPECT_FALSE(configuration->ReadNetworkAddress());
    source.Set("NetworkAddress", std::string("nonsense"));
    EXPECT_FALSE(configuration->ReadNetworkAddress());
    source.Set("NetworkAddress", std::string("02-00-00-00-00-01"));
    auto address = configuration->ReadNetworkAddress();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->size(), 6u);
}

TEST(Configuration, OpenAndReadsFailOnRequest) {
    FaultPlan::Global().Reset();
    MemoryConfigSource source;
    source.Set("MTU", uint32_t{1500});
    // Only the first open from here fails; the second one, on the same source, works.
    FaultPlan::Global().FailNth(Resource::kConfiguration, 1);
    EXPECT_FALSE(Configuration::Open(source));
    auto configuration = Configuration::Open(source);
    ASSERT_TRUE(configuration);
    source.FailReads(win32::kAccessDenied);
    EXPECT_EQ(configuration->Read("MTU", ParameterType::kInteger).error().win32, win32::kAccessDenied);
    // Success as the error code switches the failing reads off again.
    source.FailReads(win32::kSuccess);
    EXPECT_TRUE(configuration->Read("MTU", ParameterType::kInteger));
    FaultPlan::Global().Reset();
}

}  // namespace
}  // namespace qv::platform::ndis
