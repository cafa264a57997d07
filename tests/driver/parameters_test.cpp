// The registry parameters, the device name and the MAC address rule.

#include <cstring>

#include "tests/driver/driver_fixture.h"

namespace zrdrv_test {
namespace {

// Checks how an adapter turns its stored configuration into running values, and when it refuses to
// start. A test changes the fixture's configuration first and starts the adapter afterwards, then
// looks at the adapter's context, its device names or its answers to queries. Numbers out of range
// are adjusted and unusable optional values fall back to defaults, while a bad instance id, an
// unusable device name or a failing read stops the start. The last test puts several adapters into
// one driver and follows their list.
class Parameters : public DriverTest {};

// EtherMTU has a default of its own, 4114, well above the 1368 bytes that a frame of the default
// MTU needs.
TEST_F(Parameters, AnAdapterWithoutParametersGetsTheDefaults) {
    Start();
    const ZRDRV_ADAPTER* a = Context();
    EXPECT_EQ(a->MTU, 1354u);
    EXPECT_EQ(a->RxNum, 16u);
    EXPECT_EQ(a->TxNum, 16u);
    EXPECT_EQ(a->LinkSpeed, 100u);
    EXPECT_EQ(a->TxTime, 1000u);
    EXPECT_EQ(a->EtherMTU, 4114u);
    EXPECT_EQ(a->DeviceNamePrefix.View(), u"ZR32");
    EXPECT_EQ(a->InstanceId.View(), u"{4D36E972-E325-11CE-BFC1-08002BE10318}");
    EXPECT_EQ(a->MediaState, NdisMediaStateDisconnected);
    EXPECT_EQ(a->DevicePowerState, 1u);
    EXPECT_EQ(a->OtherPowerState, 1u);
    EXPECT_EQ(adapter_->Attributes(), NDIS_ATTRIBUTE_DESERIALIZE | NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND);
    EXPECT_EQ(adapter_->SelectedMedium(), NdisMedium802_3);
}

// A stored value and the field it must end up in. `name` and `field` are separate because names
// match without regard to case: "mtu" has to set MTU.
struct ParameterCase {
    const char* name;
    // Either a number or text, so a case can also store the wrong type.
    qv::platform::ndis::ConfigValue stored;
    const char* field;
    uint32_t expected;
};

void PrintTo(const ParameterCase& c, std::ostream* out) {
    *out << c.name << "=";
    if (const auto* n = std::get_if<uint32_t>(&c.stored)) *out << *n;
    if (const auto* s = std::get_if<std::string>(&c.stored)) *out << '"' << *s << '"';
}

// Names without a line of their own fall through to EtherMTU, so a new field needs its own
// comparison here.
uint32_t FieldValue(const ZRDRV_ADAPTER* a, std::string_view field) {
    if (field == "MTU") return a->MTU;
    if (field == "RxNum") return a->RxNum;
    if (field == "TxNum") return a->TxNum;
    if (field == "LinkSpeed") return a->LinkSpeed;
    if (field == "TxTime") return a->TxTime;
    return a->EtherMTU;
}

// Leaves the start to the test, because the value has to be stored before the adapter starts.
class ParameterTable : public DriverTest, public ::testing::WithParamInterface<ParameterCase> {};

TEST_P(ParameterTable, ClampsToTheRangeAndTakesTheDefaultForText) {
    config_.Set(GetParam().name, GetParam().stored);
    Start();
    EXPECT_EQ(FieldValue(Context(), GetParam().field), GetParam().expected);
}

// Ranges shown: MTU 128 to 4095, RxNum 1 to 128, TxTime 10 to 10000. LinkSpeed is not a plain
// range: 500 lies between 10 and 1000 and still becomes 100. Text in a numeric parameter gives the
// default, even when it spells a valid number such as "1500".
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterTable,
    ::testing::Values(
        ParameterCase{"MTU", 1500u, "MTU", 1500}, ParameterCase{"MTU", 100u, "MTU", 128},
        ParameterCase{"MTU", 128u, "MTU", 128}, ParameterCase{"MTU", 9000u, "MTU", 4095},
        ParameterCase{"MTU", 4095u, "MTU", 4095}, ParameterCase{"mtu", 0xFFFFFFFFu, "MTU", 4095},
        ParameterCase{"MTU", std::string("1500"), "MTU", 1354},
        ParameterCase{"LinkSpeed", 500u, "LinkSpeed", 100}, ParameterCase{"LinkSpeed", 5u, "LinkSpeed", 10},
        ParameterCase{"LinkSpeed", 10u, "LinkSpeed", 10},
        ParameterCase{"LinkSpeed", 1000u, "LinkSpeed", 1000},
        ParameterCase{"LinkSpeed", 2000u, "LinkSpeed", 1000}, ParameterCase{"RxNum", 0u, "RxNum", 1},
        ParameterCase{"RxNum", 200u, "RxNum", 128}, ParameterCase{"TxNum", 4u, "TxNum", 4},
        ParameterCase{"TxNum", std::string("4"), "TxNum", 16}, ParameterCase{"TxTime", 5u, "TxTime", 10},
        ParameterCase{"TxTime", 20000u, "TxTime", 10000}, ParameterCase{"EtherMTU", 2000u, "EtherMTU", 2000},
        // EtherMTU never below a whole frame of the MTU.
        ParameterCase{"EtherMTU", 10u, "EtherMTU", 1368},
        ParameterCase{"EtherMTU", 1000u, "EtherMTU", 1368}));

// 4095 + 14 = 4109, so the stored 2000 is raised: the lower limit moves with the MTU actually in
// use.
TEST_F(Parameters, EtherMtuFollowsALargeMtu) {
    config_.Set("MTU", 4095u);
    config_.Set("EtherMTU", 2000u);
    Start();
    EXPECT_EQ(Context()->EtherMTU, 4109u);
}

// The open spells the id in lower case while the names below carry it in upper case, so the lookup
// must ignore case.
TEST_F(Parameters, OpenDevNameNamesTheDevice) {
    config_.Set("OpenDevName", std::string("QV"));
    Start();
    auto opened = driver_->OpenDevice("\\\\.\\QV{4d36e972-e325-11ce-bfc1-08002be10318}", sink_);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, STATUS_SUCCESS);
    handles_.push_back(opened->handle);
    EXPECT_EQ(opened->handle->Device().Name(), "\\Device\\QV{4D36E972-E325-11CE-BFC1-08002BE10318}");
    EXPECT_EQ(opened->handle->Device().LinkName(), "\\DosDevices\\QV{4D36E972-E325-11CE-BFC1-08002BE10318}");
}

// Neither an empty string nor a number can serve as a prefix, and both are treated like a missing
// value instead of failing the start.
TEST_F(Parameters, AnEmptyOrNumericOpenDevNameGivesTheDefault) {
    for (auto value : {qv::platform::ndis::ConfigValue(std::string()), qv::platform::ndis::ConfigValue(7u)}) {
        config_.Set("OpenDevName", value);
        Start();
        EXPECT_EQ(Context()->DeviceNamePrefix.View(), u"ZR32");
        // Ends this adapter before the next pass, which starts one with the same instance id; two
        // at a time would clash over the device name.
        Halt();
    }
}

// A configuration entry that is changed or removed, and the status with which the start must then
// fail.
struct StartFailure {
    const char* label;
    const char* name;
    std::optional<qv::platform::ndis::ConfigValue> stored;  // nothing: the value is removed
    NDIS_STATUS status;
};

void PrintTo(const StartFailure& c, std::ostream* out) { *out << c.label; }

class StartFailures : public DriverTest, public ::testing::WithParamInterface<StartFailure> {};

// After a failed start, no adapter may remain in the driver's list and no device may stay
// registered.
TEST_P(StartFailures, InitializeFailsAndLeavesNothing) {
    if (GetParam().stored) {
        config_.Set(GetParam().name, *GetParam().stored);
    } else {
        config_.Remove(GetParam().name);
    }
    auto start = TryStart();
    EXPECT_EQ(start.status, GetParam().status);
    EXPECT_EQ(start.adapter, nullptr);
    EXPECT_EQ(Context(), nullptr);
    EXPECT_TRUE(driver_->Devices().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFailures,
    ::testing::Values(
        StartFailure{"instance id missing", ZRDRV_NET_CFG_INSTANCE_ID, std::nullopt, NDIS_STATUS_FAILURE},
        StartFailure{"instance id empty", ZRDRV_NET_CFG_INSTANCE_ID, std::string(), STATUS_UNSUCCESSFUL},
        StartFailure{"instance id a number", ZRDRV_NET_CFG_INSTANCE_ID, 5u, NDIS_STATUS_FAILURE},
        // The link's name becomes a file name on this platform: no path in it.
        StartFailure{"device prefix with a path", "OpenDevName", std::string("../x/"), NDIS_STATUS_FAILURE},
        // 8 + 230 + 38 units do not fit the 261-unit name buffer with its terminator.
        StartFailure{"device name too long", "OpenDevName", std::string(230, 'Z'), NDIS_STATUS_FAILURE}));

// The link name is the limit, as its prefix is 4 units longer than "\Device\". With the terminator
// it takes 261 units and fills the buffer exactly; a prefix of 211 would not fit.
TEST_F(Parameters, TheLongestNameThatFitsIsAccepted) {
    // "\DosDevices\" (12) + prefix + id (38) = 260 units.
    config_.Set("OpenDevName", std::string(210, 'Z'));
    Start();
}

// A read error is not taken for an absent value, which would have started the adapter with
// defaults.
TEST_F(Parameters, AnUnreadableConfigurationFailsTheStart) {
    config_.FailReads(qv::platform::win32::kAccessDenied);
    EXPECT_EQ(TryStart().status, NDIS_STATUS_FAILURE);
}

// In the second list 802.3 comes last, so the driver has to search the list and not just look at
// its first entry. The refused first try must also leave nothing behind that blocks the second.
TEST_F(Parameters, OnlyAn802_3MediumIsTaken) {
    EXPECT_EQ(TryStart({1, 2}).status, NDIS_STATUS_UNSUPPORTED_MEDIA);
    auto start = TryStart({3, NdisMedium802_3});
    ASSERT_EQ(start.status, NDIS_STATUS_SUCCESS);
    EXPECT_EQ(adapter_->SelectedMedium(), NdisMedium802_3);
}

// A configured address and the one the adapter must then use. The permanent address is the same in
// all cases and needs no field.
struct MacCase {
    const char* configured;  // null: no NetworkAddress value
    std::vector<uint8_t> current;
};

// Streaming a null char pointer is undefined, so the case without a value gets a text of its own.
void PrintTo(const MacCase& c, std::ostream* out) { *out << (c.configured ? c.configured : "(none)"); }

const std::vector<uint8_t> kBuiltIn = {0x02, 0x3C, 0xA9, 0x00, 0x03, 0x00};

class MacRule : public DriverTest, public ::testing::WithParamInterface<MacCase> {};

// The configuration may change the current address, but the permanent one stays the built-in
// address.
TEST_P(MacRule, ConfiguredUnicastAddressesOnly) {
    if (GetParam().configured) config_.Set("NetworkAddress", std::string(GetParam().configured));
    Start();
    EXPECT_EQ(Query(OID_802_3_CURRENT_ADDRESS, 6).bytes, GetParam().current);
    EXPECT_EQ(Query(OID_802_3_PERMANENT_ADDRESS, 6).bytes, kBuiltIn);
}

// The lowest bit of the first byte marks a group address: it is set in 01 and FF, which are
// refused, and clear in 00 and 02. Dashes are optional, and exactly 6 bytes are needed. A refused
// address does not fail the start; the built-in one is used.
INSTANTIATE_TEST_SUITE_P(Table, MacRule,
                         ::testing::Values(MacCase{nullptr, kBuiltIn},
                                           MacCase{"00-11-22-33-44-55", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}},
                                           MacCase{"021122334455", {0x02, 0x11, 0x22, 0x33, 0x44, 0x55}},
                                           MacCase{"01-00-5E-00-00-01", kBuiltIn},  // multicast
                                           MacCase{"FF-FF-FF-FF-FF-FF", kBuiltIn},  // broadcast
                                           MacCase{"00-00-00-00-00-00", kBuiltIn},  // no address at all
                                           MacCase{"00-11-22-33-44", kBuiltIn},     // 5 bytes
                                           MacCase{"00-11-22-33-44-55-66", kBuiltIn},
                                           MacCase{"not an address", kBuiltIn}));

TEST_F(Parameters, AdaptersAreListedNewestFirstWithTheirOwnDevices) {
    Start();
    ZRDRV_ADAPTER* first = Context();
    ndis::MemoryConfigSource second;
    second.Set(ZRDRV_NET_CFG_INSTANCE_ID, std::string("{00000000-0000-0000-0000-000000000002}"));
    auto other = driver_->AddAdapter("qv1", second, stack_);
    ASSERT_EQ(other.status, NDIS_STATUS_SUCCESS);
    // Context() gives the head of the list, the newest adapter, and NextAdapter leads to the older
    // one.
    EXPECT_EQ(Context()->NextAdapter, first);
    EXPECT_EQ(driver_->Devices().size(), 2u);
    // The same instance id twice would give two adapters one device name.
    auto clash = driver_->AddAdapter("qv2", config_, stack_);
    EXPECT_EQ(clash.status, NDIS_STATUS_FAILURE);
    driver_->RemoveAdapter(other.adapter);
    // Removing the newest makes the first one the head again, which also shows that the clashing
    // adapter was not left in the list.
    EXPECT_EQ(Context(), first);
}

}  // namespace
}  // namespace zrdrv_test
