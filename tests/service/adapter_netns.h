#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/base/unique_fd.h"
#include "platform/netdev/device_store.h"
#include "service/adapter_control/zr_driver_platform.h"
#include "tests/driver/host/netns.h"

namespace qvtest {

// A real adapter for the adapter control: a network namespace of the test's own with
// the driver host's TAP interface in it. Once the adapter runs, the calling thread works
// inside the namespace, so the adapter control's netlink queries and the programs it
// starts see only the namespace. Everything is undone when the object goes.
class AdapterNetns {
public:
    AdapterNetns() = default;
    ~AdapterNetns();
    AdapterNetns(const AdapterNetns&) = delete;
    AdapterNetns& operator=(const AdapterNetns&) = delete;

    // Why these tests cannot run here; empty when they can.
    static std::string Unavailable();

    // Makes the namespace with its loopback up; false when namespaces cannot be made.
    bool Open();
    // Registers an adapter of the hardware id, starts the driver host inside the
    // namespace, waits until the adapter runs, moves the calling thread into the
    // namespace and lets the adapter control take the adapter (the build's program folder).
    ::testing::AssertionResult StartAdapter(const std::string& hardwareId);

    void EnterNamespace();
    void LeaveNamespace();
    bool Inside() const { return inside_; }

    const drvhost_test::Netns& Namespace() const { return *netns_; }
    const qv::platform::NetDevice& Device() const { return device_; }
    const std::string& Interface() const { return device_.interfaceName; }
    // How long the adapter control has paused so far (on the test's thread).
    std::chrono::milliseconds Slept() const { return platform_.slept; }

private:
    class BuildPlatform : public CZRDriverPlatform {
    public:
        std::string ProgramFolder() override;
        void Sleep(std::chrono::milliseconds time) override {
            slept += time;
            CZRDriverPlatform::Sleep(time);
        }
        std::chrono::milliseconds slept{0};
    };

    std::optional<drvhost_test::Netns> netns_;
    qv::platform::NetDevice device_;
    std::optional<drvhost_test::ChildProcess> host_;
    qv::platform::UniqueFd original_;
    bool inside_ = false;
    bool platformSet_ = false;
    BuildPlatform platform_;
};

}  // namespace qvtest
