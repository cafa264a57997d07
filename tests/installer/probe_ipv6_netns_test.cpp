// The IPv6 probe inside network namespaces of the test's own: loopback only, an
// interface with its link-local address, IPv6 switched off; and the systems the probe
// does not apply to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "installer/probe_ipv6.h"
#include "tests/driver/host/netns.h"
#include "tests/support/test_env.h"

namespace {

using R = InstallerVersionRecord;

R Version(uint32_t platform, uint32_t major, uint32_t minor) {
    R record;
    record.known = true;
    record.platformId = platform;
    record.major = major;
    record.minor = minor;
    record.productType = R::NT_WORKSTATION;
    return record;
}

// The probe in a child process that joined the namespace; disableIpv6 switches IPv6
// off there first.
int ProbeIn(const drvhost_test::Netns& netns, const R& record, bool disableIpv6 = false) {
    std::string path = "/run/netns/" + netns.name();
    return qvtest::RunInChild([&] {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return 100;
        if (disableIpv6) {
            int sw = ::open("/proc/sys/net/ipv6/conf/all/disable_ipv6", O_WRONLY | O_CLOEXEC);
            if (sw < 0 || ::write(sw, "1", 1) != 1) return 101;
            ::close(sw);
        }
        return ProbeIPv6(record);
    });
}

class ProbeIpv6NetnsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        auto created = drvhost_test::Netns::Create();
        if (!created) GTEST_SKIP() << "network namespaces cannot be made here";
        netns_.emplace(std::move(*created));
    }
    qvtest::IsolatedFolders folders_;
    std::optional<drvhost_test::Netns> netns_;
    const R win7_ = GetInstallerVersionRecord();
};

TEST_F(ProbeIpv6NetnsTest, LoopbackAloneHasNoLinkLocalAddress) {
    EXPECT_EQ(ProbeIn(*netns_, win7_), PROBE_IPV6_NO_LINK_LOCAL);
    // XP only asks for the stack.
    EXPECT_EQ(ProbeIn(*netns_, Version(R::PLATFORM_NT, 5, 1)), PROBE_IPV6_USABLE);
}

TEST_F(ProbeIpv6NetnsTest, AnInterfaceUpWithItsLinkLocalAddressIsUsable) {
    const std::string ip = drvhost_test::IpCommand();
    // A dummy interface where the kernel has them, else a pair of veth ends (both up, so
    // that the link has its carrier).
    if (netns_->Run({ip, "link", "add", "qvprobe0", "type", "dummy"}) != 0) {
        ASSERT_EQ(netns_->Run({ip, "link", "add", "qvprobe0", "type", "veth", "peer", "name", "qvprobe1"}),
                  0);
        ASSERT_EQ(netns_->Run({ip, "link", "set", "qvprobe1", "up"}), 0);
    }
    ASSERT_EQ(netns_->Run({ip, "link", "set", "qvprobe0", "up"}), 0);
    // The kernel adds the address as the interface comes up; the wait covers a busy machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int result = ProbeIn(*netns_, win7_);
    while (result != PROBE_IPV6_USABLE && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        result = ProbeIn(*netns_, win7_);
    }
    EXPECT_EQ(result, PROBE_IPV6_USABLE);
}

TEST_F(ProbeIpv6NetnsTest, IPv6SwitchedOffMeansNoStack) {
    EXPECT_EQ(ProbeIn(*netns_, win7_, true), PROBE_IPV6_NO_STACK);
    EXPECT_EQ(ProbeIn(*netns_, Version(R::PLATFORM_NT, 5, 1), true), PROBE_IPV6_NO_STACK);
}

TEST(ProbeIpv6Test, DoesNotApplyToOldOrNonNTSystems) {
    EXPECT_EQ(ProbeIPv6(R{}), PROBE_IPV6_NOT_APPLICABLE);
    EXPECT_EQ(ProbeIPv6(Version(R::PLATFORM_WIN32_WINDOWS, 4, 10)), PROBE_IPV6_NOT_APPLICABLE);
    EXPECT_EQ(ProbeIPv6(Version(R::PLATFORM_NT, 5, 0)), PROBE_IPV6_NOT_APPLICABLE);
    EXPECT_EQ(ProbeIPv6(Version(R::PLATFORM_NT, 4, 0)), PROBE_IPV6_NOT_APPLICABLE);
}

}  // namespace
