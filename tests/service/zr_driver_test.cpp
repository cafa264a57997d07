// The adapter control on a fake device manager: taking and preparing adapters with
// every outcome, the programs it starts, and the pure parts of its address checks.
#include "service/adapter_control/zr_driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "platform/base/text.h"
#include "platform/netconf/netsh_command.h"
#include "platform/netdev/device_store.h"
#include "platform/process/command_line.h"
#include "platform/registry/registry.h"
#include "service/adapter_control/zr_driver_checks.h"
#include "service/adapter_control/zr_driver_list.h"
#include "service/adapter_control/zr_driver_platform.h"
#include "tests/support/test_env.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace {

const std::string kHardwareId = "QVLanAdapter";
const std::string kFolder = "/opt/qvtest/bin";

struct FakeNode {
    NetDevice device;
    bool started = true;
    // Counts the On runs still needed: 3 starts the node at the third run, and 0 starts it at the
    // first.
    int startsAfterOn = 0;  // -1: never
    bool statusFails = false;
};

// The vector nodes is the whole device list, and its order is the order in which Create hands
// adapters out. Nothing here switches a listed node on or off; FakePlatform does that when Nicflip
// runs.
class FakeManager : public NetDeviceManager {
public:
    Result<std::vector<NetDevice>> Enumerate() const override {
        std::vector<NetDevice> list;
        for (const FakeNode& node : nodes) list.push_back(node.device);
        return list;
    }
    // The attempt is counted before it can fail, so a test can tell a refused install from none. A
    // new node goes to the end of the list.
    Result<NetDevice> Install(std::string_view hardwareId) override {
        ++installs;
        if (installFails) return Error{win32::kAccessDenied};
        FakeNode node = Node(std::string(hardwareId));
        node.started = installedStarts;
        nodes.push_back(node);
        return node.device;
    }
    Status Remove(const NetDevice& device) override {
        removed.push_back(device.netCfgInstanceId);
        std::erase_if(nodes,
                      [&](const FakeNode& node) { return node.device.instanceId == device.instanceId; });
        return {};
    }
    Status PrepareStateChange(const NetDevice&, DeviceChangeScope) override { return {}; }
    Status ApplyStateChange(const NetDevice&, DeviceStateChange, DeviceChangeScope) override { return {}; }
    Result<DeviceNodeStatus> GetStatus(const NetDevice& device) const override {
        const FakeNode* node = Find(device.netCfgInstanceId);
        if (!node) return Error{win32::kFileNotFound};
        if (node->statusFails) return Error{win32::kGenFailure};
        return DeviceNodeStatus{node->started, !node->started};
    }
    Result<RegKey> OpenDriverKey(const NetDevice& device, bool writable) const override {
        return Registry().CreateKey("SYSTEM\\Test\\Driver\\" + device.instanceId.substr(9));
        (void)writable;
    }

    // A node with a fresh id, its connection key named as a new adapter's is.
    FakeNode Node(std::string hardwareId) {
        // The node is only built here; AddNode and Install put it in the list. The counter never
        // goes back, so a node made after a removal gets new ids. The first has the instance id
        // ROOT\NET\1000 and the interface qv0.
        FakeNode node;
        int n = next++;
        node.device.instanceId = "ROOT\\NET\\" + std::to_string(1000 + n);
        node.device.hardwareIds = {std::move(hardwareId)};
        node.device.description = "Quvo LAN Adapter";
        node.device.netCfgInstanceId = *Format("{00000000-0000-0000-0000-%012d}", n);
        node.device.interfaceName = "qv" + std::to_string(n);
        auto key = Registry().CreateKey(ConnectionKeyPath(node.device.netCfgInstanceId));
        (void)key->SetValue(kConnectionNameValue, RegValue::String(node.device.interfaceName));
        return node;
    }
    // Ignores case, because ids are looked up in the driver list in lower case. The pointer is
    // good only until nodes changes.
    FakeNode* Find(const std::string& id) {
        for (FakeNode& node : nodes)
            if (EqualsNoCase(node.device.netCfgInstanceId, id)) return &node;
        return nullptr;
    }
    const FakeNode* Find(const std::string& id) const { return const_cast<FakeManager*>(this)->Find(id); }

    std::vector<FakeNode> nodes;
    std::vector<std::string> removed;
    int installs = 0;
    bool installFails = false;
    bool installedStarts = true;
    int next = 0;
};

// Programs run against the fake: Nicflip switches its nodes, every run is recorded.
class FakePlatform : public CZRDriverPlatform {
public:
    explicit FakePlatform(FakeManager& manager) : manager_(manager) {}
    NetDeviceManager& DeviceManager() override { return manager_; }
    std::string ProgramFolder() override { return kFolder; }
    // Adds the pause up instead of waiting, which keeps the retry tests fast and lets them check
    // the exact total.
    void Sleep(std::chrono::milliseconds time) override { slept += time; }
    Status RemoveAdapterSettings(const std::string& interfaceName) override {
        cleared.push_back(interfaceName);
        return {};
    }
    // Each run is recorded before it is judged, also one that fails. The wait flag and the time
    // limit are ignored, so a run ends at once.
    Result<ProcessExit> RunProgram(const std::vector<std::string>& argv, bool,
                                   std::chrono::milliseconds) override {
        runs.push_back(argv);
        ProcessExit exit;
        exit.exited = true;
        if (argv[0] == kFolder + "/Nicflip" && argv.size() == 3) {
            FakeNode* node = manager_.Find(argv[2]);
            if (!node) {
                // An exit status is one byte, so -3 arrives as 256 - 3 = 253. This return leaves
                // exitCode aside.
                exit.code = 253;  // -3
                return exit;
            }
            if (argv[1] == "On") {
                ++ons;
                // With 3 the counter goes 2, 1, 0 over three runs and the node starts at the last.
                // It stays 0, so a later On starts the node at once. A value of -1 fits neither
                // test and never starts it.
                if (node->startsAfterOn == 0 || (node->startsAfterOn > 0 && --node->startsAfterOn == 0))
                    node->started = true;
            }
            // Restart has no branch here: it is recorded but leaves the node as it was.
            if (argv[1] == "Off") node->started = false;
        }
        exit.code = exitCode;
        return exit;
    }
    // Arguments are joined with a bar, so one that contains a space can be told from two. The
    // program path is left out.
    std::vector<std::string> NetshRuns() const {
        std::vector<std::string> lines;
        for (const auto& argv : runs) {
            if (argv[0] != kFolder + "/netsh") continue;
            std::string line;
            for (size_t i = 1; i < argv.size(); ++i) line += (i > 1 ? "|" : "") + argv[i];
            lines.push_back(line);
        }
        return lines;
    }

    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> cleared;  // the interfaces whose left-over settings were removed
    int ons = 0;
    int exitCode = 0;
    std::chrono::milliseconds slept{0};

private:
    FakeManager& manager_;
};

class AdapterControlTest : public ::testing::Test {
protected:
    // Adapters remembered from an earlier test would change what Create returns, so they are
    // dropped before the fake goes in.
    void SetUp() override {
        CZRDriver::ForgetAdapters();
        SetZRDriverPlatform(&platform_);
    }
    // Drivers can run programs when they are destroyed, so they go while the fake is still set.
    // The platform and the semaphore limit outlive a test and have to be put back for the next
    // one.
    void TearDown() override {
        drivers_.clear();
        SetZRDriverPlatform(nullptr);
        CZRDriver::SetSemaphoreWait(CZRDriver::SEMAPHORE_WAIT_LIMIT);
    }

    // The reference is good only until the next node is added or removed, because the vector may
    // move its elements; a test that needs a node longer copies it.
    FakeNode& AddNode(std::string hardwareId = kHardwareId) {
        manager_.nodes.push_back(manager_.Node(std::move(hardwareId)));
        return manager_.nodes.back();
    }
    // Starts from E_UNEXPECTED, so a Create that does not write its result is noticed. The
    // semaphore is released here, or the next Create in the same test would wait for it; the
    // driver itself is kept so that its adapter stays in use.
    HRESULT Create() {
        HRESULT error = E_UNEXPECTED;
        auto driver = CZRDriver::Create(kHardwareId, 0, &error);
        EXPECT_EQ(driver != nullptr, error == S_OK);
        if (driver) {
            driver->ReleaseSemaphore();
            drivers_.push_back(std::move(driver));
        }
        return error;
    }
    int Count(const std::string& action) const {
        int n = 0;
        for (const auto& argv : platform_.runs) n += argv.size() == 3 && argv[1] == action;
        return n;
    }

    qvtest::IsolatedFolders folders_;
    FakeManager manager_;
    FakePlatform platform_{manager_};
    std::vector<std::unique_ptr<CZRDriver>> drivers_;
};

TEST_F(AdapterControlTest, CreateTakesTheNextFreeAdapterWithEachOutcome) {
    EXPECT_EQ(Create(), ZRDRV_E_NO_DEVICE);
    AddNode("SomethingElse");
    EXPECT_EQ(Create(), ZRDRV_E_NO_DEVICE);
    // A property longer than 38 bytes never matches: 17 characters fit, 18 do not.
    AddNode("QVLanAdapterLonger");
    // QVLanAdapter has 12 characters and Longer adds 6, which makes the 18 that do not fit.
    EXPECT_EQ(Create(), ZRDRV_E_NO_DEVICE);
    FakeNode& first = AddNode();
    EXPECT_EQ(Create(), S_OK);
    EXPECT_EQ(drivers_.back()->GetNetCfgInstanceId(), first.device.netCfgInstanceId);
    EXPECT_TRUE(CZRDriverList::GetInstance().Find(ToLowerAscii(first.device.netCfgInstanceId)));
    // The matching adapter exists but is taken, which is told apart from having none at all.
    EXPECT_EQ(Create(), ZRDRV_E_ALL_IN_USE);
    AddNode();
    EXPECT_EQ(Create(), S_OK);
    EXPECT_EQ(CZRDriverList::GetInstance().GetCount(), 2u);
    EXPECT_EQ(platform_.ons, 0) << "started adapters are not turned on";
    drivers_.clear();
    EXPECT_EQ(CZRDriverList::GetInstance().GetCount(), 0u);
}

TEST_F(AdapterControlTest, AStoppedAdapterIsTurnedOnByUpToTwentyNineRuns) {
    FakeNode& node = AddNode();
    node.started = false;
    node.startsAfterOn = 3;
    EXPECT_EQ(Create(), S_OK);
    EXPECT_EQ(platform_.ons, 3);
    EXPECT_EQ(platform_.runs.front(),
              (std::vector<std::string>{kFolder + "/Nicflip", "On", node.device.netCfgInstanceId}));

    drivers_.clear();
    platform_.ons = 0;
    node.started = false;
    node.startsAfterOn = -1;
    EXPECT_EQ(Create(), ZRDRV_E_NOT_STARTED);
    EXPECT_EQ(platform_.ons, 29);
    // The total runs over both calls: 3 pauses in the first, then 28 for the 29 runs of the
    // second, 3.1 seconds in all.
    EXPECT_EQ(platform_.slept, 3 * 100ms + 28 * 100ms);

    // A failed status query ends the attempt with its own Win32 error instead of
    // ZRDRV_E_NOT_STARTED.
    node.statusFails = true;
    EXPECT_EQ(Create(), HRESULT_FROM_WIN32(win32::kGenFailure));
}

// Two adapters are listed, so the second Create does not fail for want of one. The static Create
// is called directly because the fixture's helper would release the semaphore.
TEST_F(AdapterControlTest, ASecondObjectWaitsForTheSemaphoreOnlyUpToItsLimit) {
    AddNode();
    AddNode();
    HRESULT error = E_UNEXPECTED;
    auto holder = CZRDriver::Create(kHardwareId, 0, &error);
    ASSERT_TRUE(holder);
    CZRDriver::SetSemaphoreWait(50ms);
    auto waiting = CZRDriver::Create(kHardwareId, 0, &error);
    EXPECT_FALSE(waiting);
    EXPECT_EQ(error, HRESULT_FROM_WIN32(win32::kTimeout));
    holder.reset();
    EXPECT_EQ(Create(), S_OK);
}

TEST_F(AdapterControlTest, AddDevicesNamesRestartsAndRemovesTheSurplus) {
    EXPECT_EQ(CZRDriver::AddDevices("Quvo", kHardwareId, 0), ZRDRV_E_NO_DEVICE);
    EXPECT_EQ(manager_.installs, 0) << "nothing is installed when there is no adapter";

    // Copies, since the second AddNode may move the first node and AddDevices removes one.
    FakeNode first = AddNode();
    FakeNode second = AddNode();
    // The last argument is the number of adapters wanted beyond the primary one: 0 keeps the first
    // and removes the second.
    EXPECT_EQ(CZRDriver::AddDevices("Quvo", kHardwareId, 0), S_OK);
    EXPECT_EQ(manager_.removed, std::vector<std::string>{second.device.netCfgInstanceId});
    EXPECT_EQ(platform_.cleared, std::vector<std::string>{first.device.interfaceName})
        << "what an earlier run left on the kept adapter is removed at start";
    EXPECT_FALSE(Registry().OpenKey(ConnectionKeyPath(second.device.netCfgInstanceId)).ok());
    auto name =
        Registry().OpenKey(ConnectionKeyPath(first.device.netCfgInstanceId))->GetValue(kConnectionNameValue);
    EXPECT_EQ(name->text, "Quvo #1");
    EXPECT_EQ(CZRDriver::GetConnectionName(), "Quvo #1");
    EXPECT_EQ(Count("Restart"), 1);
    EXPECT_EQ(CZRDriver::GetPrimaryNetCfgInstanceId(), first.device.netCfgInstanceId);

    // A second session's adapter: installed, named, restarted, then off.
    EXPECT_EQ(CZRDriver::AddDevices("Quvo", kHardwareId, 1), S_OK);
    ASSERT_EQ(manager_.nodes.size(), 2u);
    const std::string added = manager_.nodes[1].device.netCfgInstanceId;
    EXPECT_EQ(Registry().OpenKey(ConnectionKeyPath(added))->GetValue(kConnectionNameValue)->text, "Quvo #2");
    EXPECT_EQ(platform_.runs.back(), (std::vector<std::string>{kFolder + "/Nicflip", "Off", added}));
}

TEST_F(AdapterControlTest, AFailedInstallIsReportedAndTheSurplusRemoved) {
    AddNode();
    manager_.installFails = true;
    EXPECT_EQ(CZRDriver::AddDevices("Quvo", kHardwareId, 1), HRESULT_FROM_WIN32(win32::kAccessDenied));
    manager_.installFails = false;
    manager_.installedStarts = false;
    // The node is installed stopped, and in the fake a Restart does not start it, so the call has
    // to fail and take the node away again.
    EXPECT_EQ(CZRDriver::AddDevices("Quvo", kHardwareId, 1), HRESULT_FROM_WIN32(win32::kGenFailure));
    EXPECT_EQ(manager_.nodes.size(), 1u) << "the adapter that never started was removed";
    EXPECT_EQ(manager_.removed.size(), 1u);
}

TEST_F(AdapterControlTest, DisconnectTurnsOffOnlyFurtherAdapters) {
    FakeNode first = AddNode();
    FakeNode second = AddNode();
    // This run makes the first adapter the primary one and removes the second, which is then put
    // back by hand from its copy.
    ASSERT_EQ(CZRDriver::AddDevices("Quvo", kHardwareId, 0), S_OK);
    first = manager_.nodes[0];
    manager_.nodes.push_back(second);  // a second adapter of a configuration that allows two
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(Create(), S_OK);
    platform_.runs.clear();
    // The drivers were taken in list order, so this destroys the one on the primary adapter.
    drivers_.erase(drivers_.begin());
    EXPECT_TRUE(platform_.runs.empty()) << "the primary adapter stays on";
    drivers_.clear();
    EXPECT_EQ(platform_.runs, (std::vector<std::vector<std::string>>{
                                  {kFolder + "/Nicflip", "Off", second.device.netCfgInstanceId}}));
}

TEST_F(AdapterControlTest, ExecCommandRunsOnlyKnownProgramsAndCountsExitZero) {
    // The program must be a bare known name: an empty command, a shell path and a path in front of
    // netsh.exe are each refused before anything runs.
    EXPECT_FALSE(CZRDriver::ExecCommand("", 1));
    EXPECT_FALSE(CZRDriver::ExecCommand("/bin/sh -c id", 1));
    EXPECT_FALSE(CZRDriver::ExecCommand("..\\netsh.exe x", 1));
    EXPECT_TRUE(platform_.runs.empty());
    // Upper case and .exe make no difference, and the quoted words stay one argument without their
    // quotes.
    EXPECT_TRUE(CZRDriver::ExecCommand("NETSH.EXE interface ipv6 \"a b\"", 1));
    EXPECT_EQ(platform_.runs.back(),
              (std::vector<std::string>{kFolder + "/netsh", "interface", "ipv6", "a b"}));
    platform_.exitCode = 3;
    EXPECT_FALSE(CZRDriver::ExecCommand("ipconfig /release \"x\"", 1));
    EXPECT_TRUE(CZRDriver::ExecCommand("ipconfig /release \"x\"", 0))
        << "without waiting the start is success";
    // A command past the buffer fails whole instead of being cut.
    platform_.runs.clear();
    // The prefix is 10 characters, so this makes 1024 and is refused; with 1013 it is 1023, which
    // leaves room for the closing null in 1024 bytes.
    EXPECT_FALSE(CZRDriver::ExecCommand("netsh.exe " + std::string(1014, 'a'), 1));
    EXPECT_TRUE(platform_.runs.empty());
    platform_.exitCode = 0;
    EXPECT_TRUE(CZRDriver::ExecCommand("netsh.exe " + std::string(1013, 'a'), 1));
}

TEST_F(AdapterControlTest, AHungCommandIsKilledAfterTheLimit) {
    qvtest::TempDir folder;
    const std::string script = folder.Sub("netsh");
    // In the hang case exec puts sleep in the place of the shell, so killing the started process
    // ends the sleep itself.
    qvtest::WriteFileBytes(script,
                           "#!/bin/sh\ncase \"$1\" in hang) exec sleep 30;; fail) exit 3;; esac\nexit 0\n");
    ::chmod(script.c_str(), 0755);
    struct RealPrograms : CZRDriverPlatform {
        std::string folder;
        std::string ProgramFolder() override { return folder; }
    } real;
    real.folder = folder.path();
    // The object real ends with the test body. TearDown takes it out of the driver code
    // afterwards, and no driver is held that could use it in between.
    SetZRDriverPlatform(&real);
    CZRDriver::SetCommandWait(300ms);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CZRDriver::ExecCommand("netsh.exe hang", 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(CZRDriver::ExecCommand("netsh.exe fail", 1));
    EXPECT_TRUE(CZRDriver::ExecCommand("netsh.exe ok", 1));
    // TearDown restores only the semaphore limit, so this one is put back here.
    CZRDriver::SetCommandWait(CZRDriver::COMMAND_WAIT_LIMIT);
}

TEST_F(AdapterControlTest, TheNetshStepsRecordTheirUndoAndKeepEveryDnsServer) {
    AddNode();
    ASSERT_EQ(Create(), S_OK);
    CZRDriver& driver = *drivers_.back();
    // The text is parsed and printed again, so 2001:DB8:0:0::1 reaches netsh and the undo list as
    // 2001:db8::1.
    ASSERT_TRUE(driver.SetIPAddressV6(7, "Quvo #1", "2001:DB8:0:0::1"));
    // Index 1 first deletes the servers already on the interface, and index 2 only adds. One undo
    // command therefore covers the whole list.
    ASSERT_TRUE(driver.SetDNSV6(7, "Quvo #1", "2001:db8::53", 1));
    ASSERT_TRUE(driver.SetDNSV6(7, "Quvo #1", "2001:db8::54", 2));
    EXPECT_EQ(platform_.NetshRuns(),
              (std::vector<std::string>{
                  "interface|ipv6|add|address|interface=7|address=2001:db8::1",
                  "interface|ipv6|delete|dnsserver|7|all",
                  "interface|ipv6|add|dnsserver|7|address=2001:db8::53|index=1|validate=no",
                  "interface|ipv6|add|dnsserver|7|address=2001:db8::54|index=2|validate=no",
              }));
    EXPECT_EQ(driver.GetUndoCommands(), (std::vector<std::string>{
                                            "interface ipv6 delete address interface=7 address=2001:db8::1",
                                            "interface ipv6 delete dnsserver 7 all",
                                        }));
    // Addresses are read numerically only.
    EXPECT_FALSE(driver.SetIPAddressV6(7, "Quvo #1", "localhost"));
    EXPECT_FALSE(driver.SetIPAddressV6(7, "Quvo #1", "fe80::1%eth0"));
    EXPECT_FALSE(driver.AddRouteV6("2001:db8::", 129));
    platform_.runs.clear();
    // The undo commands run in the order they were recorded, not in reverse.
    drivers_.clear();
    EXPECT_EQ(platform_.NetshRuns(), (std::vector<std::string>{
                                         "interface|ipv6|delete|address|interface=7|address=2001:db8::1",
                                         "interface|ipv6|delete|dnsserver|7|all",
                                     }));
}

TEST(AdapterNetshTextTest, ANameWithAQuoteOrACommandPastTheBufferIsRefused) {
    EXPECT_EQ(NetshText("interface ipv6 delete dns interface=\"%s\" address=all", {std::string("Quvo #1")}),
              "interface ipv6 delete dns interface=\"Quvo #1\" address=all");
    // The quote in the name would close the quoted value and let address=::1 through as an
    // argument of its own. A refusal is an empty text.
    EXPECT_EQ(NetshText("interface=\"%s\"", {std::string("a\" address=::1")}), "");
    EXPECT_EQ(NetshText("interface=\"%s\"", {std::string("a\nb")}), "");
    // 255 characters and the closing null fill 256 bytes, so 256 characters are one too many.
    EXPECT_EQ(NetshText("%s", {std::string(256, 'a')}), "");
    EXPECT_EQ(NetshText("%s", {std::string(255, 'a')}), std::string(255, 'a'));
}

// Each prefix must be a readable address, as the parse result is used directly. The fields after
// the length are the same in every row.
std::vector<RouteRow> Table(std::initializer_list<std::pair<const char*, int>> rows) {
    std::vector<RouteRow> table;
    for (auto [prefix, length] : rows)
        table.push_back({*IpAddress::Parse(prefix), uint8_t(length), 2, {}, 0});
    return table;
}

TEST(AdapterCandidateTest, TheFirstCandidateOutsideEveryRouteIsChosen) {
    struct Case {
        std::vector<RouteRow> table;
        std::optional<std::string> chosen;
    };
    const Case cases[] = {
        {Table({}), "172.16.30.40"},
        {Table({{"0.0.0.0", 0}, {"192.0.2.0", 24}}), "172.16.30.40"},
        {Table({{"172.16.30.40", 32}}), "172.17.30.40"},
        {Table({{"172.16.0.0", 12}}), "172.32.30.40"},
        {Table({{"172.0.0.0", 8}}), "192.168.30.40"},
        {Table({{"172.0.0.0", 8}, {"192.168.0.0", 16}}), "10.20.30.40"},
        {Table({{"172.0.0.0", 8}, {"192.168.0.0", 16}, {"10.0.0.0", 8}}), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ChooseSecondAddress(c.table), c.chosen);
    EXPECT_EQ(CandidateAddresses().size(), 23u);
}

TEST(AdapterRouteCheckTest, RoutesCollideUnderTheShorterMask) {
    struct Case {
        const char* row;
        int rowLength;
        const char* request;
        int requestLength;
        bool collides;
    };
    const Case cases[] = {
        {"192.0.2.0", 24, "192.0.2.77", 32, true},    {"192.0.2.0", 24, "192.0.3.1", 32, false},
        {"192.0.2.128", 25, "192.0.2.0", 24, true},   {"192.0.2.128", 25, "192.0.2.0", 25, false},
        {"0.0.0.0", 0, "198.51.100.1", 32, false},    {"198.51.100.0", 22, "198.51.103.9", 32, true},
        {"203.0.113.0", 24, "203.0.112.0", 23, true}, {"203.0.113.0", 24, "203.0.114.0", 23, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CollidesV4(Table({{c.row, c.rowLength}}),
                             {*IpAddress::Parse(c.request), uint8_t(c.requestLength)}),
                  c.collides)
            << c.row << "/" << c.rowLength << " " << c.request << "/" << c.requestLength;
    }
    // The result is 0 when the leading bits are equal, -1 when they differ and -2 for a text that
    // is no IPv6 address. db8 and db9 differ only in their last bit, bit 32, so 31 bits match and
    // 32 do not.
    EXPECT_EQ(CZRDriver::CompIPAddrV6("2001:db8::", "2001:db8:1::", 32), 0);
    EXPECT_EQ(CZRDriver::CompIPAddrV6("2001:db8::", "2001:db8:1::", 48), -1);
    EXPECT_EQ(CZRDriver::CompIPAddrV6("2001:db8::", "2001:db9::", 31), 0);
    EXPECT_EQ(CZRDriver::CompIPAddrV6("2001:db8::", "2001:db9::", 32), -1);
    EXPECT_EQ(CZRDriver::CompIPAddrV6("::1", "2001:db8::", 0), 0);
    EXPECT_EQ(CZRDriver::CompIPAddrV6("2001:db8::", "example.com", 16), -2);
}

TEST(AdapterTextTest, IPv6TextsDescriptionsAndSystems) {
    // Leading zeros do not count towards the four digits of a group, so 00ffff passes and 12345
    // fails. Eight groups leave nothing for :: to stand for, and embedded IPv4 and scope suffixes
    // are refused.
    const std::pair<const char*, bool> texts[] = {
        {"2001:db8::1", true},
        {"::", true},
        {"::1", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1:2:3:4:5:6:7", false},
        {"1::2::3", false},
        {":1::2", false},
        {"1::2:", false},
        {"1:2:3:4::5:6:7:8", false},
        {"12345::", false},
        {"00ffff::", true},
        {"g::1", false},
        {"::ffff:192.0.2.1", false},
        {"", false},
        {"2001:db8::1%1", false},
    };
    for (auto [text, valid] : texts) EXPECT_EQ(CZRDriver::IsIPv6Address(text), valid) << text;

    // A number or a dash with more text may follow the base description; a further plain word
    // makes it a different adapter.
    const std::pair<const char*, bool> descriptions[] = {
        {"Quvo LAN Adapter", true},
        {"Quvo LAN Adapter #3", true},
        {"Quvo LAN Adapter - Packet Scheduler Miniport", true},
        {"Quvo LAN Adapter Virtual", false},
        {"Intel(R) Ethernet", false},
    };
    for (auto [text, ours] : descriptions) EXPECT_EQ(IsAdapterDescription(text), ours) << text;

    // With the first argument true, major and minor version pick the code, and 5 is the result for
    // pairs without one of their own, such as 5.9 and 10.0. With false, 4.10 gives 4, the same as
    // 6.0 with true.
    EXPECT_EQ(ClassifyOS(true, 5, 0), 2);
    EXPECT_EQ(ClassifyOS(true, 5, 1), 1);
    EXPECT_EQ(ClassifyOS(true, 5, 2), 3);
    EXPECT_EQ(ClassifyOS(true, 5, 9), 5);
    EXPECT_EQ(ClassifyOS(true, 6, 0), 4);
    EXPECT_EQ(ClassifyOS(true, 6, 1), 0);
    EXPECT_EQ(ClassifyOS(true, 4, 0), 5);
    EXPECT_EQ(ClassifyOS(true, 10, 0), 5);
    EXPECT_EQ(ClassifyOS(false, 4, 10), 4);
    EXPECT_EQ(CZRDriver::GetOSType(), 0);
}

}  // namespace
