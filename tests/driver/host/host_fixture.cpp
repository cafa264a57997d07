/*
 * Sets up a store with one adapter and a host running on fake links for each test, and lets a test
 * stop and restart the host while store and links stay.
 */
#include "tests/driver/host/host_fixture.h"

namespace drvhost_test {

void HostTest::SetUp() {
    auto added = store_.Add("QVLanAdapter", "Quvo LAN Adapter");
    ASSERT_TRUE(added.ok());
    device_ = *added;
    StartHost();
}

void HostTest::TearDown() { StopHost(); }

void HostTest::StartHost() {
    host_ = std::make_unique<qv::drvhost::DriverHost>(store_, links_);
    ASSERT_TRUE(host_->Start().ok());
}

void HostTest::StopHost() {
    // The null check allows a second call, as when a test stopped the host before TearDown.
    if (host_) host_->Stop();
    host_.reset();
}

std::string HostTest::DevicePath() const { return "\\\\.\\ZR32" + device_.netCfgInstanceId; }

std::unique_ptr<qv::platform::DeviceFile> HostTest::Open() {
    auto file = qv::platform::DeviceFile::Open(DevicePath());
    EXPECT_TRUE(file.ok()) << "error " << file.error().win32;
    return file ? std::move(file).value() : nullptr;
}

std::vector<uint8_t> TestFrame(size_t length, uint8_t seed) {
    std::vector<uint8_t> frame(length);
    // Bytes rise by 7 from the seed and wrap at 256: seed 1 gives 1, 8, 15, so shifted or cut data
    // shows.
    for (size_t i = 0; i < length; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
    // Unicast destination and source, so nothing along the way takes it for a group frame.
    if (length >= 12) frame[0] = frame[6] = 0x02;
    return frame;
}

}  // namespace drvhost_test
