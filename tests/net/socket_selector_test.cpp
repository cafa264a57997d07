/*
 * Runs the selector against real loopback connections and checks which socket Wait returns and
 * which event it stores. Sockets are added with the events of interest, and Wait then gives back
 * one ready entry or null when the time runs out. Failed connects, closed peers and sockets that
 * were never connected are covered as well.
 */
#include "net/socket/socket_selector.h"

#include <gtest/gtest.h>

#include "net/socket/non_ssl_socket.h"
#include "tests/peers/scripted_server.h"

using namespace Kvor::Net;
using qvtest::PeerConnection;
using qvtest::ScriptedServer;
using namespace std::chrono_literals;

namespace {

TEST(SocketSelector, ReportsTheFirstReadyEntryInListOrder) {
    ScriptedServer peer([](PeerConnection& c) {
        // The byte is written and the connection held open, so the socket turns readable through
        // data and not through a close.
        c.Write("x");
        c.WaitClosed();
    });
    CNonSSLSocket quiet, talking;
    ScriptedServer silent([](PeerConnection& c) { c.WaitClosed(); });
    quiet.setHostPort("127.0.0.1", silent.port());
    talking.setHostPort("127.0.0.1", peer.port());
    ASSERT_TRUE(quiet.connect());
    ASSERT_TRUE(talking.connect());

    CSocketSelector readers;
    readers.Add(&quiet, CSocketSelector::EVENT_READ);
    readers.Add(&talking, CSocketSelector::EVENT_READ);
    int event = 0;
    EXPECT_EQ(readers.Wait(5, 0, &event), &talking);
    EXPECT_EQ(event, CSocketSelector::EVENT_READ);

    readers.Remove(&talking);
    // The byte for talking is still unread, so only its removal lets this wait run out.
    EXPECT_EQ(readers.Wait(0, 50000, &event), nullptr);

    CSocketSelector both;
    // Both entries are ready now: quiet has room to send and talking has its unread byte. The one
    // added first wins.
    both.Add(&quiet, CSocketSelector::EVENT_WRITE);
    both.Add(&talking, CSocketSelector::EVENT_READ);
    EXPECT_EQ(both.Wait(1, 0, &event), &quiet);
    EXPECT_EQ(event, CSocketSelector::EVENT_WRITE);
}

TEST(SocketSelector, FailedConnectIsAnException) {
    CNonSSLSocket s;
    s.setHostPort("127.0.0.1", qvtest::FreeLoopbackPort());
    // A blocking connect would report the refusal itself and leave nothing for the selector to
    // find.
    s.setNonBlocking();
    try {
        if (s.connect()) GTEST_SKIP() << "connected";
    } catch (const CNonSSLSocketException&) {
        GTEST_SKIP() << "the connect failed at once";
    }
    CSocketSelector selector;
    selector.Add(&s, CSocketSelector::EVENT_READ | CSocketSelector::EVENT_WRITE);
    int event = 0;
    EXPECT_EQ(selector.Wait(5, 0, &event), &s);
    // Systems commonly mark a failed connect as writable too; the exception must be reported
    // alone.
    EXPECT_EQ(event, CSocketSelector::EVENT_EXCEPTION);
}

TEST(SocketSelector, OrderlyCloseIsReadable) {
    ScriptedServer peer([](PeerConnection&) {});
    CNonSSLSocket s;
    s.setHostPort("127.0.0.1", peer.port());
    ASSERT_TRUE(s.connect());
    CSocketSelector selector;
    selector.Add(&s, CSocketSelector::EVENT_READ);
    int event = 0;
    EXPECT_EQ(selector.Wait(5, 0, &event), &s);
    EXPECT_EQ(event, CSocketSelector::EVENT_READ);
    char c;
    // The end of the stream arrives as an exception from recv, not as a return value of 0.
    EXPECT_THROW(s.recv(&c, 1), CTcpClosedException);
}

TEST(SocketSelector, ClosedSocketIsNoEndlessTimeOut) {
    CNonSSLSocket never;
    CSocketSelector selector;
    selector.Add(&never, CSocketSelector::EVENT_READ);
    int event = 0;
    EXPECT_EQ(selector.Wait(0, 20000, &event), nullptr);
}

}  // namespace
