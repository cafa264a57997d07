#include "platform/html/tcp_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/base/unique_fd.h"
#include "tests/html/page_client.h"

namespace {

using qv::platform::ParseTcpTableLine;
using qv::platform::UniqueFd;

TEST(TcpTable, ReadsTheEndsAndTheOwnerOfALine) {
    auto entry = ParseTcpTableLine(
        "   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 "
        "123456 1 0000000000000000 20 4 30 10 -1");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->localAddress, 0x0100007Fu);
    EXPECT_EQ(entry->localPort, 0xA1B2);
    EXPECT_EQ(entry->remoteAddress, 0x0100007Fu);
    EXPECT_EQ(entry->remotePort, 0x1F90);
    EXPECT_EQ(entry->uid, 1000u);
}

TEST(TcpTable, RefusesLinesThatDoNotHoldTheFields) {
    // Among the refused are a line cut before the uid, a uid beyond 32 bits (99999999999 is over
    // 4294967295), a three-digit port, and the signs in -1 and +5, which a lenient number reader
    // would take.
    const char* lines[] = {
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode",
        "",
        "   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000",
        "   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 -1 0 1",
        "   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 99999999999 0 1",
        "   3: 0100007FA1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0 0 1",
        "   3: 0100007F:A1B 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0 0 1",
        "   3: 0100007G:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0 0 1",
        "   3 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 0 0 1",
        "   3: 0100007F:A1B2 0100007F:1F90 01 00000000:00000000 00:00000000 00000000 +5 0 1",
    };
    for (const char* line : lines) EXPECT_FALSE(ParseTcpTableLine(line)) << line;
}

// A real loopback connection: the table names this process's user as the owner of
// the connecting end, and nobody for ends that do not exist.
TEST(TcpTable, FindsTheOwnerOfAConnectedLoopbackSocket) {
    uint16_t port = 0;
    UniqueFd listener = qvtest::ListenOnLoopback(&port);
    ASSERT_TRUE(listener.Valid());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The kernel completes the connection from the listener's backlog, so one thread can connect
    // first and accept afterwards.
    ASSERT_EQ(::connect(client.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    UniqueFd accepted(::accept4(listener.Get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.Valid());

    auto owner = qv::platform::TcpPeerOwner(peer, address);
    ASSERT_TRUE(owner);
    EXPECT_EQ(*owner, ::geteuid());

    sockaddr_in stranger = peer;
    // Flipping the lowest bit gives a neighbouring port, 40000 becoming 40001, and so an end that
    // differs from the real one.
    stranger.sin_port = htons(static_cast<uint16_t>(ntohs(peer.sin_port) ^ 1));
    EXPECT_FALSE(qv::platform::TcpPeerOwner(stranger, address));
    EXPECT_FALSE(qv::platform::TcpPeerOwner(peer, address, "/nonexistent/tcp"));
}

}  // namespace
