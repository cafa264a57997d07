// A TLS session once it stands: reads and writes on two threads, the server side, buffered
// data and the end of the connection.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/socket/socket_selector.h"
#include "net/socket/ssl_socket.h"
#include "tests/net/socket_test_util.h"
#include "tests/net/ssl_test_util.h"
#include "tests/peers/scripted_server.h"

using namespace Kvor::Net;
using nettest::ThrownBy;
using qvtest::TestPki;
using namespace std::chrono_literals;

namespace {

// Reads until count bytes arrived, waiting for the socket between reads; throws on errors.
std::string ReadExactly(CSocketInterface& s, size_t count, std::chrono::seconds limit = 20s) {
    std::string got;
    char buffer[700];
    CSocketSelector selector;
    selector.Add(&s, CSocketSelector::EVENT_READ);
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        int n = s.recv(buffer, static_cast<int>(std::min(sizeof buffer, count - got.size())));
        if (n > 0) {
            got.append(buffer, static_cast<size_t>(n));
            continue;
        }
        int event = 0;
        selector.Wait(1, 0, &event);
    }
    return got;
}

void WriteAll(CSocketInterface& s, const std::string& data) {
    CSocketSelector selector;
    selector.Add(&s, CSocketSelector::EVENT_WRITE);
    size_t sent = 0;
    while (sent < data.size()) {
        int n = s.send(data.data() + sent, static_cast<int>(data.size() - sent));
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        int event = 0;
        selector.Wait(1, 0, &event);
    }
}

class TlsSession : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        pki_ = nettest::SharedPki::Get(&why);
        ASSERT_TRUE(pki_) << "no test certificates: " << why;
    }

    // A listening TLS socket with the localhost certificate.
    std::unique_ptr<CSSLSocket> Listen() {
        auto listener = std::make_unique<CSSLSocket>();
        port_ = qvtest::FreeLoopbackPort();
        listener->setHostPort("127.0.0.1", port_);
        listener->SetCertString(pki_->Get("localhost").CertPem());
        listener->SetKeyString(pki_->Get("localhost").KeyPem());
        // Clients show no certificate of their own.
        listener->SetSkipCertCheck(true);
        listener->listen();
        return listener;
    }

    std::unique_ptr<CSSLSocket> Client() {
        auto s = std::make_unique<CSSLSocket>();
        s->setHostPort("localhost", port_);
        s->SetCACertString(pki_->root().CertPem());
        return s;
    }

    TestPki* pki_ = nullptr;
    uint16_t port_ = 0;
};

TEST_F(TlsSession, ServerHandshakesInItsFirstReadsAndItsCloseEndsTheClientsData) {
    auto listener = Listen();
    std::thread client([&] {
        auto s = Client();
        ASSERT_NO_THROW(s->connect());
        WriteAll(*s, "hello");
        EXPECT_EQ(ReadExactly(*s, 5), "world");
        char byte;
        EXPECT_TRUE(ThrownBy<CTcpClosedException>([&] {
            while (true) {
                if (s->recv(&byte, 1) < 0) std::this_thread::sleep_for(10ms);
            }
        }));
    });
    std::unique_ptr<CSocketInterface> accepted = listener->accept();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(ReadExactly(*accepted, 5), "hello");
    WriteAll(*accepted, "world");
    accepted->close();
    client.join();
}

TEST_F(TlsSession, ServerWithoutCertificateOrKeyIsRefused) {
    CSSLSocket s;
    s.setHostPort("127.0.0.1", qvtest::FreeLoopbackPort());
    auto e = ThrownBy<CSSLSetCertKeyException>([&] { s.listen(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(),
              "CSSLSocket::CheckServerSetting() : Certificate or Private key are Unestablished");
}

TEST_F(TlsSession, SelectorSeesDataThatWaitsInsideTheSession) {
    auto listener = Listen();
    const std::string record(1000, 'r');
    std::thread server([&] {
        std::unique_ptr<CSocketInterface> accepted = listener->accept();
        ASSERT_TRUE(accepted);
        char byte;
        while (accepted->recv(&byte, 1) < 0) {
        }
        WriteAll(*accepted, record);  // one record
        ReadExactly(*accepted, 1, 5s);
    });
    auto s = Client();
    ASSERT_NO_THROW(s->connect());
    WriteAll(*s, "x");
    std::string got = ReadExactly(*s, 10);
    ASSERT_EQ(got.size(), 10u);
    // The rest of the record sits decrypted in the session; the handle has nothing more.
    CSocketSelector selector;
    selector.Add(s.get(), CSocketSelector::EVENT_READ);
    int event = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(selector.Wait(60, 0, &event), s.get());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(event, CSocketSelector::EVENT_READ);
    EXPECT_EQ(got + ReadExactly(*s, record.size() - 10), record);
    WriteAll(*s, "y");
    server.join();
}

// Two threads share one session, as the tunnel's send and receive threads do; run under
// ThreadSanitizer this shows the lock around the session.
TEST_F(TlsSession, SendAndReceiveRunConcurrently) {
    std::string why;
    auto server = nettest::StartTlsServer(*pki_, "localhost", {"-rev"}, &why);
    ASSERT_TRUE(server) << why;
    CSSLSocket s;
    s.setHostPort("localhost", server->port());
    s.SetCACertString(pki_->root().CertPem());
    ASSERT_NO_THROW(s.connect());
    s.setNonBlocking();

    constexpr int kLines = 300;
    std::string sent;
    std::string expected;
    for (int i = 0; i < kLines; ++i) {
        std::string line =
            "line-" + std::to_string(i) + "-" + std::string(60, static_cast<char>('a' + i % 26));
        sent += line + "\n";
        expected += std::string(line.rbegin(), line.rend()) + "\n";
    }
    std::thread sender([&] {
        for (size_t at = 0; at < sent.size(); at += 97) WriteAll(s, sent.substr(at, 97));
    });
    std::string received = ReadExactly(s, expected.size());
    sender.join();
    EXPECT_EQ(received, expected);
}

// A gathered send puts up to one record's worth of pieces into one TLS record; the bytes
// arrive whole and in order.
TEST_F(TlsSession, GatheredPiecesArriveInOrder) {
    auto listener = Listen();
    std::vector<std::string> pieces = nettest::GatherPieces();
    std::string expected = nettest::Joined(pieces);
    std::string received;
    std::thread server([&] {
        std::unique_ptr<CSocketInterface> accepted = listener->accept();
        ASSERT_TRUE(accepted);
        received = ReadExactly(*accepted, expected.size());
    });
    auto s = Client();
    ASSERT_NO_THROW(s->connect());
    s->setNonBlocking();
    int calls = nettest::SendGatherAll(*s, pieces);
    server.join();
    EXPECT_EQ(received, expected);
    // 42004 bytes in records of at most 16384.
    EXPECT_EQ(calls, 3);
}

}  // namespace
