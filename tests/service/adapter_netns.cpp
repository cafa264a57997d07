/*
 * Puts a driver-host process and the calling thread into one network namespace so that CZRDriver
 * can work on a real adapter. Open has to succeed before StartAdapter, which uses the namespace
 * without checking for it. StartAdapter registers the device, polls the host until it reports the
 * device started, and only then moves the thread and installs the platform. inside_ and
 * platformSet_ record how far that got, so the destructor undoes just the steps that happened.
 */
#include "tests/service/adapter_netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <thread>

#include "platform/netconf/iproute.h"
#include "platform/netdev/host_control.h"
#include "platform/netdev/tap_interface.h"
#include "service/adapter_control/zr_driver.h"
#include "tests/support/build_paths.h"

using namespace qv::platform;
using namespace std::chrono_literals;

namespace qvtest {

std::string AdapterNetns::BuildPlatform::ProgramFolder() { return qvtest::build::kProgramDir; }

AdapterNetns::~AdapterNetns() {
    // The driver control holds a pointer to the member platform_, so it is taken back before the
    // members are destroyed.
    if (platformSet_) SetZRDriverPlatform(nullptr);
    LeaveNamespace();
    host_.reset();
}

std::string AdapterNetns::Unavailable() {
    if (::geteuid() != 0) return "needs root: the test makes a network namespace and a TAP interface";
    if (!TapAvailable()) return "needs /dev/net/tun for TAP interfaces";
    return {};
}

bool AdapterNetns::Open() {
    auto netns = drvhost_test::Netns::Create();
    if (!netns) return false;
    netns_.emplace(std::move(*netns));
    return true;
}

::testing::AssertionResult AdapterNetns::StartAdapter(const std::string& hardwareId) {
    auto added = DeviceStore().Add(hardwareId, "Quvo LAN Adapter");
    if (!added.ok()) return ::testing::AssertionFailure() << "the adapter could not be registered";
    device_ = *added;
    host_.emplace(netns_->Wrap({qvtest::build::kQvdrvhostPath}));
    if (!host_->Started()) return ::testing::AssertionFailure() << "the driver host did not start";
    bool started = false;
    // Up to 500 queries with 10 ms pauses: a host that never reports kStarted costs at least five
    // seconds before the failure.
    for (int i = 0; i < 500 && !started; ++i) {
        auto state = AskDriverHost(HostOperation::kQuery, device_.instanceId, 1s);
        started = state && *state == HostDeviceState::kStarted;
        if (!started) std::this_thread::sleep_for(10ms);
    }
    if (!started) return ::testing::AssertionFailure() << "the driver host did not start the adapter";
    EnterNamespace();
    if (!inside_) return ::testing::AssertionFailure() << "the thread could not enter the namespace";
    CZRDriver::ForgetAdapters();
    SetZRDriverPlatform(&platform_);
    platformSet_ = true;
    HRESULT added_devices = CZRDriver::AddDevices("Quvo", hardwareId, 0);
    if (added_devices != S_OK)
        return ::testing::AssertionFailure() << "AddDevices gave " << std::hex << added_devices;
    return ::testing::AssertionSuccess();
}

void AdapterNetns::EnterNamespace() {
    if (inside_ || !netns_) return;
    // setns moves only the calling thread, hence thread-self. The old namespace must be opened
    // before the switch, because LeaveNamespace returns through this descriptor.
    original_.Reset(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
    UniqueFd target(::open(("/run/netns/" + netns_->name()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!original_.Valid() || !target.Valid()) return;
    inside_ = ::setns(target.Get(), CLONE_NEWNET) == 0;
}

void AdapterNetns::LeaveNamespace() {
    if (inside_) {
        EXPECT_EQ(::setns(original_.Get(), CLONE_NEWNET), 0);
    }
    inside_ = false;
}

}  // namespace qvtest
