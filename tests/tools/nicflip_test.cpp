// Nicflip's decisions on a device manager that records what it was asked and fails
// where told: every exit code and the order of the steps.
#include "tools/adapter_state/nicflip.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// Each prepare or apply call adds a line to steps before its result is chosen, so a call that
// fails is counted as well. Install and Remove refuse outright and leave no line.
class FakeManager : public NetDeviceManager {
public:
    // Picks the one call to fail, by scope and phase together: {kGlobal, false} fails the global
    // apply and lets the global prepare through.
    struct Failure {
        DeviceChangeScope scope;
        bool prepare;  // else apply
    };

    // Keeps the order given, and Enumerate returns the same order; the test with two devices of
    // one id depends on that.
    explicit FakeManager(std::vector<std::pair<std::string, std::string>> devices) {
        for (auto& [instanceId, netCfg] : devices) {
            NetDevice device;
            device.instanceId = instanceId;
            device.netCfgInstanceId = netCfg;
            devices_.push_back(device);
        }
    }

    Result<std::vector<NetDevice>> Enumerate() const override {
        if (listFails) return Error{win32::kAccessDenied};
        return devices_;
    }
    Result<NetDevice> Install(std::string_view) override { return Error{win32::kNotSupported}; }
    Status Remove(const NetDevice&) override { return Error{win32::kNotSupported}; }
    Status PrepareStateChange(const NetDevice& device, DeviceChangeScope scope) override {
        steps.push_back("prepare " + Scope(scope) + " " + device.instanceId);
        return Fails(scope, true) ? Status(Error{win32::kGenFailure}) : Status();
    }
    Status ApplyStateChange(const NetDevice& device, DeviceStateChange change,
                            DeviceChangeScope scope) override {
        steps.push_back("apply " + Scope(scope) + " " + Change(change) + " " + device.instanceId);
        return Fails(scope, false) ? Status(Error{win32::kGenFailure}) : Status();
    }
    Result<DeviceNodeStatus> GetStatus(const NetDevice&) const override { return DeviceNodeStatus{}; }
    // Writes the id afresh at every call, into a key named after the instance id, so instance ids
    // within one manager must differ. An empty id stands for a device that has no driver key.
    Result<RegKey> OpenDriverKey(const NetDevice& device, bool) const override {
        // Each device's driver key is a key of the test's store holding its id, when it has one.
        if (device.netCfgInstanceId.empty()) return Error{win32::kFileNotFound};
        Registry registry;
        auto key = registry.CreateKey("Class\\" + device.instanceId);
        if (!key) return key.error();
        (void)key->SetValue("NetCfgInstanceId", RegValue::String(device.netCfgInstanceId));
        return key;
    }

    std::optional<Failure> failure;
    bool listFails = false;
    std::vector<std::string> steps;

private:
    static std::string Scope(DeviceChangeScope scope) {
        return scope == DeviceChangeScope::kGlobal ? "global" : "config";
    }
    static std::string Change(DeviceStateChange change) {
        switch (change) {
            case DeviceStateChange::kEnable:
                return "enable";
            case DeviceStateChange::kDisable:
                return "disable";
            // Any change other than enable and disable is recorded as a restart.
            default:
                return "restart";
        }
    }
    bool Fails(DeviceChangeScope scope, bool prepare) const {
        return failure && failure->scope == scope && failure->prepare == prepare;
    }
    std::vector<NetDevice> devices_;
};

const std::string kId = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
// 72 characters with the braces: past 128 bytes only when counted at two bytes a character (144),
// where kId's 38 take 76.
const std::string kLongId = "{" + std::string(70, 'A') + "}";

class NicflipTest : public ::testing::Test {
protected:
    // Holds the registry store that OpenDriverKey writes to; gtest makes a new fixture for each
    // test, so keys don't carry over between tests.
    qvtest::IsolatedFolders folders_;
};

TEST_F(NicflipTest, ActionsAndIdsChooseTheDeviceAndTheChange) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string applied;  // the global change made, if any
    };
    // The action and the id both match in any letter case, but "On " with its trailing space is no
    // action. Fewer than two arguments give -8, an unknown action -9, an id that no device has -3;
    // arguments after the second are ignored.
    const Case cases[] = {
        {{"On", kId}, 0, "apply global enable ROOT\\NET\\0001"},
        {{"off", kId}, 0, "apply global disable ROOT\\NET\\0001"},
        {{"RESTART", kId}, 0, "apply global restart ROOT\\NET\\0001"},
        {{"Restart", "{6b29fc40-ca47-1067-b31d-00dd010662da}"}, 0, "apply global restart ROOT\\NET\\0001"},
        {{"On", kId, "further", "args"}, 0, "apply global enable ROOT\\NET\\0001"},
        {{"On"}, -8, ""},
        {{}, -8, ""},
        {{"Toggle", kId}, -9, ""},
        {{"On ", kId}, -9, ""},
        {{"On", "{00000000-0000-0000-0000-000000000000}"}, -3, ""},
        {{"On", ""}, -3, ""},
        // An id too long for the 128-byte read is never found.
        {{"On", kLongId}, -3, ""},
    };
    for (const Case& c : cases) {
        // Device 0000 has no driver key, 0002 an id too long to read; 0001 is the one.
        FakeManager manager(
            {{"ROOT\\NET\\0000", ""}, {"ROOT\\NET\\0001", kId}, {"ROOT\\NET\\0002", kLongId}});
        std::string what = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(RunNicflip(manager, c.args), c.exitCode) << what;
        if (c.applied.empty()) {
            // A refused request must end before the first prepare, leaving the devices as they
            // were.
            EXPECT_TRUE(manager.steps.empty()) << what;
        } else {
            // A full run is prepare and apply for the global scope, then the same for the config
            // scope, so steps[1] is the global apply. The assertion also keeps that index in
            // range.
            ASSERT_EQ(manager.steps.size(), 4u) << what;
            EXPECT_EQ(manager.steps[1], c.applied) << what;
        }
    }
}

TEST_F(NicflipTest, EachFailingStepHasItsExitCode) {
    struct Case {
        FakeManager::Failure failure;
        int exitCode;
        size_t steps;
    };
    // The step count shows that nothing follows a failure. When the config prepare fails, the
    // global prepare and apply have already run: three steps, exit code -6, and no call that takes
    // the global change back.
    const Case cases[] = {
        {{DeviceChangeScope::kGlobal, true}, -4, 1},
        {{DeviceChangeScope::kGlobal, false}, -5, 2},
        {{DeviceChangeScope::kConfigSpecific, true}, -6, 3},
        {{DeviceChangeScope::kConfigSpecific, false}, -7, 4},
    };
    for (const Case& c : cases) {
        FakeManager manager({{"ROOT\\NET\\0001", kId}});
        manager.failure = c.failure;
        EXPECT_EQ(RunNicflip(manager, {"On", kId}), c.exitCode);
        EXPECT_EQ(manager.steps.size(), c.steps) << c.exitCode;
    }
    // A list that can't be read ends with the same code as an id not found.
    FakeManager unlisted({{"ROOT\\NET\\0001", kId}});
    unlisted.listFails = true;
    EXPECT_EQ(RunNicflip(unlisted, {"On", kId}), -3);
}

TEST_F(NicflipTest, TheFirstDeviceWithTheIdIsTaken) {
    FakeManager manager({{"ROOT\\NET\\0003", kId}, {"ROOT\\NET\\0004", kId}});
    EXPECT_EQ(RunNicflip(manager, {"Off", kId}), 0);
    EXPECT_EQ(manager.steps.front(), "prepare global ROOT\\NET\\0003");
}

}  // namespace
