// Numeric address texts, and the kernel's rtnetlink answers read with every length checked.
#include "platform/iphelper/netlink_dump.h"

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/iphelper/ip_address.h"
#include "platform/iphelper/ip_helper.h"

using namespace qv::platform;

namespace {

// Parsing and printing are checked together: different spellings of one address must print as the
// same text. In the mapped address, c000:201 holds the bytes 192, 0, 2 and 1.
TEST(IpAddressTest, TextsAreReadNumericallyAndPrintedFromBinary) {
    const std::pair<const char*, const char*> good[] = {
        {"192.0.2.1", "192.0.2.1"},
        {"2001:DB8:0:0::1", "2001:db8::1"},
        {"::", "::"},
        {"0:0:0:0:0:ffff:c000:201", "::ffff:192.0.2.1"},
    };
    for (auto [text, printed] : good) {
        auto address = IpAddress::Parse(text);
        ASSERT_TRUE(address) << text;
        EXPECT_EQ(address->ToString(), printed);
    }
    // Refused here are shortened, zero-padded and hexadecimal IPv4 forms, stray spaces, scope
    // names, host names and prefix lengths.
    for (const char* bad : {"", "192.0.2", "192.0.2.01", "0x7f.0.0.1", "192.0.2.1 ", "fe80::1%eth0",
                            "localhost", "2001:db8::1/64", "1.2.3.4.5", "::g"})
        EXPECT_FALSE(IpAddress::Parse(bad)) << bad;
    const std::pair<const char*, const char*> prefixes[] = {
        {"2001:db8:77::1/48", "2001:db8:77::/48"},
        {"192.0.2.77/24", "192.0.2.0/24"},
        {"::/0", "::/0"},
        {"192.0.2.1/32", "192.0.2.1/32"},
    };
    for (auto [text, printed] : prefixes) EXPECT_EQ(IpPrefix::Parse(text)->ToString(), printed);
    // A length must be plain decimal digits within the family's limit, 32 or 128; a sign, a
    // hexadecimal form or a missing part is refused.
    for (const char* bad : {"192.0.2.0/33", "2001:db8::/129", "192.0.2.0/", "192.0.2.0/-1", "192.0.2.0/+8",
                            "192.0.2.0", "/24", "192.0.2.0/24/1", "192.0.2.0/0x10"})
        EXPECT_FALSE(IpPrefix::Parse(bad)) << bad;
}

// Builds a datagram holding one IPv6 route message. declaredExtra raises the length in the header
// without adding bytes, which makes a message that claims more than it carries.
std::vector<uint8_t> RouteMessage(uint8_t dstLength,
                                  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> attrs,
                                  uint32_t declaredExtra = 0) {
    // Room for the netlink header is reserved now and filled in last, when the attributes have
    // fixed the total size.
    std::vector<uint8_t> message(NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg)), 0);
    rtmsg route{};
    route.rtm_family = AF_INET6;
    route.rtm_dst_len = dstLength;
    route.rtm_table = RT_TABLE_MAIN;
    std::memcpy(message.data() + NLMSG_HDRLEN, &route, sizeof(route));
    for (auto& [type, value] : attrs) {
        // The stored length covers the attribute header and the value without padding, while the
        // buffer grows by RTA_SPACE, which rounds up to four. A 16-byte address gives 20 for both.
        rtattr attribute{static_cast<uint16_t>(RTA_LENGTH(value.size())), type};
        size_t at = message.size();
        message.resize(at + RTA_SPACE(value.size()), 0);
        std::memcpy(message.data() + at, &attribute, sizeof(attribute));
        // RTA_LENGTH(0) is the size of the attribute header, so the value starts right behind it.
        std::memcpy(message.data() + at + RTA_LENGTH(0), value.data(), value.size());
    }
    nlmsghdr header{static_cast<uint32_t>(message.size() + declaredExtra), RTM_NEWROUTE, 0, 1, 0};
    std::memcpy(message.data(), &header, sizeof(header));
    return message;
}

TEST(NetlinkDumpTest, MessagesAndAttributesAreCheckedBeforeTheyAreRead) {
    std::vector<uint8_t> dst(16, 0);
    dst[0] = 0x20;
    dst[1] = 0x01;
    // The interface index is a 32-bit number in host byte order, so these bytes read as 7 on a
    // little-endian machine.
    std::vector<uint8_t> oif = {7, 0, 0, 0};
    auto good = RouteMessage(32, {{RTA_DST, dst}, {RTA_OIF, oif}});
    auto split = SplitNetlinkDatagram(good);
    ASSERT_TRUE(split.ok());
    ASSERT_EQ(split->size(), 1u);
    auto route = ParseRouteMessage((*split)[0].payload);
    ASSERT_TRUE(route);
    EXPECT_EQ(route->prefixLength, 32);
    EXPECT_EQ(route->outputIndex, 7u);
    EXPECT_EQ(IpAddress::FromBytes(route->destination).ToString(), "2001::");

    // The datagram holds 16 + 12 + 20 = 48 bytes, but its header declares 52.
    EXPECT_FALSE(SplitNetlinkDatagram(RouteMessage(32, {{RTA_DST, dst}}, 4)).ok())
        << "a length past the datagram";
    // Eight bytes are only half of a netlink header, so not even the length field may be relied
    // on.
    std::vector<uint8_t> shortHeader(good.begin(), good.begin() + 8);
    EXPECT_FALSE(SplitNetlinkDatagram(shortHeader).ok());
    // An address attribute of the wrong size, a prefix longer than the family's, a
    // prefix without its destination, an attribute length past the message.
    for (const auto& message : {RouteMessage(32, {{RTA_DST, {1, 2, 3, 4}}}),
                                RouteMessage(129, {{RTA_DST, dst}}), RouteMessage(32, {})}) {
        auto parts = SplitNetlinkDatagram(message);
        // The outer lengths are right in these messages, so splitting succeeds and the refusal
        // must come from ParseRouteMessage.
        ASSERT_TRUE(parts.ok());
        EXPECT_FALSE(ParseRouteMessage((*parts)[0].payload));
    }
    auto broken = good;
    uint16_t tooLong = 0x7FFF;
    // Overwrites the length of the first attribute, which starts at offset 16 + 12 = 28. The
    // message length stays right, so the datagram still splits.
    std::memcpy(broken.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(rtmsg)), &tooLong, 2);
    EXPECT_FALSE(ParseRouteMessage(SplitNetlinkDatagram(broken)->at(0).payload));
    // An empty payload can't hold the fixed header that must come before the attributes.
    EXPECT_FALSE(ParseLinkMessage({}));
    EXPECT_FALSE(ParseAddressMessage({}));
}

// Runs against the machine's real interfaces and expects the loopback to be named lo, as on Linux.
TEST(IpHelperTest, TheLoopbackInterfaceIsListedAndFoundByIndexOrName) {
    auto adapters = GetAdapters();
    ASSERT_TRUE(adapters.ok());
    auto lo = FindAdapter(*adapters, "lo");
    ASSERT_TRUE(lo);
    EXPECT_TRUE(lo->loopback);
    // The index is passed as decimal text, so one lookup function serves both indexes and names.
    EXPECT_EQ(FindAdapter(*adapters, std::to_string(lo->index))->interfaceName, "lo");
    EXPECT_FALSE(FindAdapter(*adapters, "no-such-interface"));
    EXPECT_TRUE(GetRouteTable(IpAddress::Family::kV4).ok());
}

}  // namespace
