#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/host/driver_host.h"
#include "platform/netdev/device_file.h"
#include "platform/netdev/device_store.h"
#include "tests/driver/host/fake_link.h"
#include "tests/support/test_env.h"

namespace drvhost_test {

// A driver host in this process on fake links, with one adapter in its device store.
class HostTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The device name a program opens, "\\.\ZR32{...}".
    std::string DevicePath() const;
    std::unique_ptr<qv::platform::DeviceFile> Open();
    FakeLink& Link() { return *links_.Link(device_.interfaceName); }
    void StartHost();
    void StopHost();

    qvtest::IsolatedFolders folders_;
    qv::platform::DeviceStore store_;
    qv::platform::NetDevice device_;
    FakeLinkFactory links_;
    std::unique_ptr<qv::drvhost::DriverHost> host_;
};

// An Ethernet frame of the given length with a recognisable body.
std::vector<uint8_t> TestFrame(size_t length, uint8_t seed = 1);

}  // namespace drvhost_test
