// The TLS socket against openssl s_server with certificates made by the test.

#include "net/socket/ssl_socket.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "net/socket/socket_factory.h"
#include "net/socket/socket_selector.h"
#include "net/socket/ssl_util.h"
#include "tests/net/socket_test_util.h"
#include "tests/net/ssl_test_util.h"
#include "tests/peers/scripted_server.h"

using namespace Kvor::Net;
using nettest::ThrownBy;
using qvtest::TestPki;
using namespace std::chrono_literals;

namespace {

// The failure kinds in the table are 0, 1 and 2, so -1 can share their int fields without being
// taken for one of them.
constexpr int kPass = -1;

// GoogleTest builds a new fixture object for each test, so a server lives for one test at most,
// while the certificates behind pki_ are shared by the whole program.
class TlsTest : public testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, which is why the tests
    // use pki_ without checking it.
    void SetUp() override {
        std::string why;
        pki_ = nettest::SharedPki::Get(&why);
        ASSERT_TRUE(pki_) << "no test certificates: " << why;
    }

    // s_server with the named certificate; the test is skipped when it cannot run.
    void Serve(const std::string& name, std::vector<std::string> more = {}) {
        std::string why;
        // A second call in one test starts the new server before the assignment destroys the old
        // one. Read port() again after each call.
        server_ = nettest::StartTlsServer(*pki_, name, std::move(more), &why);
        ASSERT_TRUE(server_) << why;
    }

    // A client for the server that trusts root.
    std::unique_ptr<CSSLSocket> Client(const std::string& host = "localhost") {
        // Takes the port from server_, so Serve must have run first. The host is both the address
        // to connect to and the name the certificate has to carry.
        auto s = std::make_unique<CSSLSocket>();
        s->setHostPort(host, server_->port());
        s->SetCACertString(pki_->root().CertPem());
        return s;
    }

    // Not owned: the object belongs to a static inside SharedPki::Get.
    TestPki* pki_ = nullptr;
    // Null until Serve has run.
    std::unique_ptr<qvtest::OpenSslServer> server_;
};

// The certificate check after the handshake: each row is a server certificate (with its
// chain) and what the client makes of it, without and with the time waiver.
struct VerifyCase {
    const char* name;
    const char* cert;
    // Name of the certificate sent along as the chain, or "" for none.
    const char* chain;
    // In the rows below, 0 goes with an unknown issuer or a bad signature, 1 with a validity time
    // and 2 with a different common name.
    int kind;            // kPass or the CSSLVerifyException kind
    int kindWithWaiver;  // the same with validity-time errors accepted
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

class CertificateCheck : public TlsTest, public testing::WithParamInterface<VerifyCase> {};

// Both passes use the same server but a new client, so nothing the first connection left behind
// can influence the second.
TEST_P(CertificateCheck, GivesTheKindOfFailure) {
    const VerifyCase& c = GetParam();
    std::vector<std::string> more;
    // The first character of an empty string is the terminator, so rows with "" add no -cert_chain
    // argument.
    if (*c.chain) more = {"-cert_chain", pki_->Get(c.chain).cert};
    Serve(c.cert, more);
    for (bool waiver : {false, true}) {
        SCOPED_TRACE(waiver ? "with the time waiver" : "without the time waiver");
        auto s = Client();
        s->SetAcceptTimeErrors(waiver);
        int expected = waiver ? c.kindWithWaiver : c.kind;
        if (expected == kPass) {
            EXPECT_NO_THROW(s->connect());
            continue;
        }
        auto e = ThrownBy<CSSLVerifyException>([&] { s->connect(); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetCode(), expected) << e->GetMessage();
        // The exception has to carry the certificate that was refused. The only row expecting 2
        // serves "other", whose name is other.example; the other failing rows all serve a
        // certificate for localhost.
        EXPECT_EQ(e->GetCertData().subject.commonName, expected == 2 ? "other.example" : "localhost");
        // The connection that failed its check carries nothing further.
        EXPECT_EQ(s->getSocket(), INVALID_SOCKET_HANDLE);
    }
}

// In the last row the leaf names the expired intermediate as its issuer but was signed with
// another key. Without the waiver the expiry is reported (1); with the waiver the check goes on to
// the signature and fails there (0). The function at the end makes the row name part of the test
// name, so names must be unique and free of blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, CertificateCheck,
    testing::Values(VerifyCase{"Good", "localhost", "", kPass, kPass},
                    VerifyCase{"CommonNameDiffersInCaseOnly", "upper", "", kPass, kPass},
                    VerifyCase{"AnotherCommonName", "other", "", 2, 2},
                    VerifyCase{"Expired", "expired", "", 1, kPass},
                    VerifyCase{"NotYetValid", "notyet", "", 1, kPass},
                    VerifyCase{"NotAfter2060", "y2060", "", kPass, kPass},
                    VerifyCase{"UnknownIssuer", "stranger", "", 0, 0},
                    VerifyCase{"ExpiredIntermediate", "oldinter_leaf", "oldinter", 1, kPass},
                    // The waiver covers the intermediate's time, never the leaf's bad signature.
                    VerifyCase{"ExpiredIntermediateBadLeaf", "impostor_leaf", "oldinter", 1, 0}),
    [](const testing::TestParamInfo<VerifyCase>& info) { return info.param.name; });

TEST_F(TlsTest, RecordHoldsNamesTimesAndNoFingerprintForAeadSuites) {
    Serve("localhost");
    auto s = Client();
    ASSERT_NO_THROW(s->connect());
    SSLCertData d = s->getPeerCertData();
    EXPECT_EQ(d.subject.commonName, "localhost");
    EXPECT_EQ(d.subject.organization, "Quvonet");
    EXPECT_EQ(d.subject.organizationalUnit, "Tunnel Tests");
    EXPECT_EQ(d.subject.emailAddress, "ops@example.com");
    EXPECT_EQ(d.subject.country, "JP");
    EXPECT_EQ(d.subject.stateOrProvince, "Tokyo");
    EXPECT_EQ(d.subject.locality, "Chiyoda");
    // Name fields without a member of their own are collected here as "name=value;" in the order
    // of the certificate.
    EXPECT_EQ(d.subject.others, "serialNumber=42;title=Server;");
    EXPECT_EQ(d.issuer.commonName, "Quvonet Test Root");
    EXPECT_EQ(d.issuer.organization, "Quvonet Tests");
    EXPECT_EQ(d.issuer.others, "");
    // Only a lower bound, because this certificate is issued without a fixed validity period.
    EXPECT_GE(d.notAfter[0], 2026);
    // The zero-filled array means that no fingerprint was recorded. The TLS 1.0 test below covers
    // a suite that does record one.
    EXPECT_EQ(d.fingerprint, (std::array<uint8_t, 20>{}));  // TLS 1.3: an AEAD suite
}

// The two-digit year of a UTCTime ends at 2049, so this certificate needs the four-digit form for
// its end, while its start in 2024 still fits the short one.
TEST_F(TlsTest, NotAfterIn2060IsReadFromGeneralizedTime) {
    Serve("y2060");
    auto s = Client();
    ASSERT_NO_THROW(s->connect());
    EXPECT_EQ(s->getPeerCertData().notAfter, (SSLCertTime{2060, 1, 1, 0, 0, 0}));
    EXPECT_EQ(s->getPeerCertData().notBefore, (SSLCertTime{2024, 1, 1, 0, 0, 0}));
}

// A comparison of C strings would stop at the NUL and see just "localhost". The whole name must be
// compared, and the record must keep the bytes after the NUL, hence the explicit length of 23.
TEST_F(TlsTest, CommonNameWithNulNeverMatchesTheShorterHost) {
    Serve("nulname");
    auto s = Client();
    auto e = ThrownBy<CSSLVerifyException>([&] { s->connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), CSSLVerifyException::KIND_COMMON_NAME);
    EXPECT_EQ(e->GetCertData().subject.commonName, std::string("localhost\0.evil.example", 23));
}

TEST_F(TlsTest, SkipFlagNeedsNoTrustedCertificate) {
    Serve("stranger");
    CSSLSocket s;
    s.setHostPort("127.0.0.1", server_->port());
    s.SetSkipCertCheck(true);
    EXPECT_NO_THROW(s.connect());
}

// s_server switches to -cert2 and -key2 when the client's server name equals -servername.
// Otherwise it shows "other", and the connect would already fail on the common name.
TEST_F(TlsTest, HostNameTravelsAsServerNameIndication) {
    // Without SNI the server shows the certificate for another name.
    Serve("other", {"-servername", "localhost", "-cert2", pki_->Get("localhost").cert, "-key2",
                    pki_->Get("localhost").key});
    auto s = Client();
    ASSERT_NO_THROW(s->connect());
    EXPECT_EQ(s->getPeerCertData().subject.commonName, "localhost");
}

// AES128-SHA uses RSA key exchange, which works only because the localhost certificate has an RSA
// key. It is a CBC suite with an HMAC, not an AEAD one, so the fingerprint is filled in.
// @SECLEVEL=0 is there because OpenSSL 3 refuses TLS 1.0 at its higher security levels.
TEST_F(TlsTest, Tls10PeerWithTheSystemsCipherListGetsAFingerprint) {
    Serve("localhost", {"-tls1", "-cipher", "AES128-SHA:@SECLEVEL=0"});
    auto s = Client();
    s->SetCipher("AES128-SHA");
    ASSERT_NO_THROW(s->connect());
    EXPECT_EQ(s->getPeerCertData().fingerprint, nettest::Sha1Fingerprint(pki_->Get("localhost").cert));
}

// TLS 1.3 suites are configured apart from the -cipher list, so with 1.3 enabled both sides would
// still agree on one. With it off, AES256-SHA against AES128-SHA leaves nothing in common.
TEST_F(TlsTest, NoSharedCipherIsTheHandshakeFailureAlert) {
    Serve("localhost", {"-no_tls1_3", "-cipher", "AES256-SHA:@SECLEVEL=0"});
    auto s = Client();
    s->SetCipher("AES128-SHA");
    auto e = ThrownBy<CSSLCertException>([&] { s->connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CSSLSocket::connect : SSL_connect() cert fail");
    EXPECT_EQ(e->GetCode(), SSL_ERR_ALERT_HANDSHAKE_FAILURE);
}

// The server demands a client certificate and trusts root, but "client" comes from otherroot. TLS
// 1.3 has to be off: there the client finishes its handshake before the server has judged the
// certificate, so the alert would arrive after SSL_connect had returned.
TEST_F(TlsTest, ClientCertificateFromAnUnknownAuthorityIsTheUnknownCaAlert) {
    Serve("localhost", {"-no_tls1_3", "-Verify", "1", "-verify_return_error", "-CAfile", pki_->root().cert});
    auto s = Client();
    s->SetCertString(pki_->Get("client").CertPem());
    s->SetKeyString(pki_->Get("client").KeyPem());
    auto e = ThrownBy<CSSLCertException>([&] { s->connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), SSL_ERR_ALERT_UNKNOWN_CA);
}

// The lists are an empty one, an unknown name, and one that removes what it has just selected. All
// three go to the same socket, and the connect at the end shows that its earlier ciphers still
// work.
TEST_F(TlsTest, RefusedCipherListLeavesTheContextAsItWas) {
    Serve("localhost");
    auto s = Client();
    for (const char* list : {"", "NO-SUCH-CIPHER", "eNULL:!eNULL"}) {
        auto e = ThrownBy<CSSLSocketException>([&] { s->SetCipher(list); });
        ASSERT_TRUE(e) << list;
        EXPECT_EQ(e->GetMessage(), "CSSLSocket::SetCipher : CheckCipher() fail");
    }
    EXPECT_NO_THROW(s->connect());
}

// localhost is issued by root and stranger by otherroot, so reading only the first certificate of
// the text would fail the second pass.
TEST_F(TlsTest, CaTextWithTwoCertificatesTrustsBoth) {
    std::string bundle = pki_->root().CertPem() + pki_->Get("otherroot").CertPem();
    for (const char* name : {"localhost", "stranger"}) {
        Serve(name);
        CSSLSocket s;
        s.setHostPort("localhost", server_->port());
        s.SetCACertString(bundle);
        EXPECT_NO_THROW(s.connect()) << name;
    }
}

// The texts are PEM of another type, text without any PEM markers, and a certificate cut off
// before its END line.
TEST_F(TlsTest, CaTextsThatHoldNoCertificateAreRefused) {
    std::string truncated = pki_->root().CertPem();
    truncated.resize(truncated.size() / 2);
    for (const std::string& text : {pki_->root().KeyPem(), std::string(300, 'x'), truncated}) {
        CSSLSocket s;
        auto e = ThrownBy<CSSLCertException>([&] { s.SetCACertString(text); });
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetMessage(), "CSSLSocket::SetCACertString : PEM_read_bio_X509() fail");
    }
}

TEST_F(TlsTest, CaCertificateFileByPath) {
    Serve("localhost");
    CSSLSocket s;
    s.setHostPort("localhost", server_->port());
    // Here cert is the path of the PEM file, where the other tests pass the text from CertPem().
    // The same setter accepts both.
    s.SetCACertString(pki_->root().cert);
    EXPECT_NO_THROW(s.connect());
}

TEST_F(TlsTest, PlatformTrustServesOnlyASocketWithoutCaText) {
    Serve("localhost");
    // The platform's trusted certificates, here just the test root.
    qvtest::ScopedEnv file("SSL_CERT_FILE", pki_->root().cert);
    // Points the directory lookup away from the system's own certificates, so that only the file
    // above counts.
    qvtest::ScopedEnv dir("SSL_CERT_DIR", pki_->dir() + "/none");
    CSSLSocket s;
    s.setHostPort("localhost", server_->port());
    EXPECT_NO_THROW(s.connect());
    s.close();
    // CA certificates of its own replace the platform's, also after a first connect.
    s.SetCACertString(pki_->Get("otherroot").CertPem());
    // The server's issuer is still the one named by SSL_CERT_FILE, so a successful connect would
    // mean that the platform's certificates were consulted as well.
    auto e = ThrownBy<CSSLVerifyException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetCode(), CSSLVerifyException::KIND_VERIFY_RESULT);
}

// The platform's certificates are read once for all sockets: what one socket trusts of
// its own never reaches another, and other places named by the environment are read.
TEST_F(TlsTest, PlatformTrustIsSharedButNeverWidenedByOneSocket) {
    Serve("localhost");
    qvtest::ScopedEnv dir("SSL_CERT_DIR", pki_->dir() + "/none");
    // Held in an optional so that the setting can be ended and replaced halfway through the test
    // while dir stays in force.
    std::optional<qvtest::ScopedEnv> file;
    file.emplace("SSL_CERT_FILE", pki_->Get("otherroot").cert);
    // True only for a failed chain check; a connect that succeeds or fails with another kind gives
    // false. The close lets the same socket connect again afterwards.
    auto connectFails = [&](CSSLSocket& s) {
        s.setHostPort("localhost", server_->port());
        auto e = ThrownBy<CSSLVerifyException>([&] { s.connect(); });
        s.close();
        return e && e->GetCode() == CSSLVerifyException::KIND_VERIFY_RESULT;
    };
    CSSLSocket first;
    EXPECT_TRUE(connectFails(first));
    first.SetCACertString(pki_->root().CertPem());
    EXPECT_NO_THROW(first.connect());
    first.close();
    CSSLSocket second;
    EXPECT_TRUE(connectFails(second)) << "the first socket's CA certificate reached the platform's";

    // The platform's certificates have already been read under the old path. The third socket has
    // no CA text, so it connects only if the new path is noticed.
    file.reset();
    file.emplace("SSL_CERT_FILE", pki_->root().cert);
    CSSLSocket third;
    third.setHostPort("localhost", server_->port());
    EXPECT_NO_THROW(third.connect());
}

TEST_F(TlsTest, AnUpdatedTrustBundleIsReadAgain) {
    Serve("localhost");
    qvtest::ScopedEnv dir("SSL_CERT_DIR", pki_->dir() + "/none");
    std::string bundle = pki_->dir() + "/bundle.pem";
    // Copying to a side file and renaming it puts the new bundle in place in one step, so a reader
    // finds either the old content or the new, never half a file.
    auto install = [&](const std::string& from) {
        std::filesystem::copy_file(from, bundle + ".new", std::filesystem::copy_options::overwrite_existing);
        std::filesystem::rename(bundle + ".new", bundle);
    };
    install(pki_->Get("otherroot").cert);
    qvtest::ScopedEnv file("SSL_CERT_FILE", bundle);
    CSSLSocket first;
    first.setHostPort("localhost", server_->port());
    EXPECT_TRUE(ThrownBy<CSSLVerifyException>([&] { first.connect(); }));
    first.close();

    install(pki_->root().cert);  // as a system update replaces the bundle
    // The environment is the same as for the first socket, so only the file itself can show that
    // the trusted certificates must be read again.
    CSSLSocket second;
    second.setHostPort("localhost", server_->port());
    EXPECT_NO_THROW(second.connect());
}

// A folder is refused for both setters. The certificate goes in before the key, because the key is
// checked against it.
TEST_F(TlsTest, OwnCertificateAndKeyChecks) {
    CSSLSocket s;
    auto dir = ThrownBy<CSSLCertException>([&] { s.SetCertString(pki_->dir()); });
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->GetMessage(), "CSSLSocket::SetCertString : Not File Name");
    EXPECT_TRUE(ThrownBy<CSSLCertException>([&] { s.SetKeyString(pki_->dir()); }));

    s.SetCertString(pki_->Get("other").cert);
    auto mismatch = ThrownBy<CSSLSetCertKeyException>([&] { s.SetKeyString(pki_->Get("upper").KeyPem()); });
    ASSERT_TRUE(mismatch);
    EXPECT_EQ(mismatch->GetMessage(), "CSSLSocket::SetKeyString : SSL_CTX_use_PrivateKey() fail");
    // The refused key must not spoil the socket: the matching one is still accepted after it.
    EXPECT_TRUE(s.SetKeyString(pki_->Get("other").KeyPem()));
}

// Without a callback of its own, OpenSSL asks for the pass phrase on the terminal, which would
// leave an unattended program waiting. The key must be refused with an exception instead.
TEST_F(TlsTest, EncryptedKeyIsRefusedWithoutAskingForAPassPhrase) {
    qvtest::TempDir dir;
    std::string encrypted = dir.Sub("encrypted.key");
    std::string output;
    ASSERT_EQ(qvtest::RunProgramWithErrors({"/usr/bin/openssl", "pkey", "-in", pki_->Get("localhost").key,
                                            "-aes128", "-passout", "pass:secret", "-out", encrypted},
                                           &output),
              0)
        << output;
    CSSLSocket s;
    auto e = ThrownBy<CSSLSetCertKeyException>([&] { s.SetKeyString(qvtest::ReadFileBytes(encrypted)); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CSSLSocket::SetKeyString : PEM_read_bio_PrivateKey() fail");
}

TEST_F(TlsTest, NonBlockingConnectFinishesInWaitConnect) {
    Serve("localhost");
    auto s = Client();
    s->setNonBlocking();
    // A non-blocking connect may finish at once, which counts as 1. Otherwise -1 sends the test
    // into the loop, which calls waitConnect until it returns 1 or ten seconds have passed.
    int result = s->connect() ? 1 : -1;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (result != 1 && std::chrono::steady_clock::now() < deadline) result = s->waitConnect(200);
    ASSERT_EQ(result, 1);
    EXPECT_EQ(s->getPeerCertData().subject.commonName, "localhost");
}

TEST_F(TlsTest, FactoryMakesTlsSockets) {
    std::unique_ptr<CSocketInterface> s = CreateSocket(true);
    EXPECT_NE(dynamic_cast<CSSLSocket*>(s.get()), nullptr);
}

// The peer accepts the TCP connection and then stays silent, so only the handshake timeout can end
// the connect.
TEST(TlsSocket, PeerThatNeverAnswersTheHandshakeTimesOut) {
    qvtest::ScriptedServer silent([](qvtest::PeerConnection& c) { c.WaitClosed(5s); });
    CSSLSocket s;
    s.setHostPort("127.0.0.1", silent.port());
    s.setHandshakeTimeout(200);
    auto e = ThrownBy<CSSLSocketException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CSSLSocket::connect : SSL_connect() timeout");
}

// The server reads the client's first bytes and answers in plain text, which is no TLS record. The
// message has to differ from those for a timeout and for a certificate alert.
TEST(TlsSocket, PlainHttpPeerFailsTheHandshake) {
    qvtest::ScriptedServer http([](qvtest::PeerConnection& c) {
        c.ReadSome();
        c.Write("HTTP/1.0 400 Bad Request\r\n\r\n");
    });
    CSSLSocket s;
    s.setHostPort("127.0.0.1", http.port());
    auto e = ThrownBy<CSSLSocketException>([&] { s.connect(); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->GetMessage(), "CSSLSocket::connect : SSL_connect() fail");
}

// Reading and writing before any connect must throw, while closing such a socket does no harm.
TEST(TlsSocket, UnconnectedSocketRefusesReadsAndWrites) {
    CSSLSocket s;
    char buffer[4];
    auto r = ThrownBy<CSSLSocketException>([&] { s.recv(buffer, 4); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->GetMessage(), "CSSLSocket::recv : SSLSocket was closed");
    EXPECT_TRUE(ThrownBy<CSSLSocketException>([&] { s.send("x", 1); }));
    EXPECT_NO_THROW(s.close());
}

// Older OpenSSL packed the library into the top 8 bits, the function into the next 12 and the
// reason into the last 12: 0x14094410 is library 0x14, function 0x094, reason 0x410. OpenSSL 3 no
// longer reports functions, so they have to be supplied for the known reasons; for
// WRONG_VERSION_NUMBER that part stays 0.
TEST(TlsSocket, LegacyErrorNumbersFromOpenSsl3Reasons) {
    EXPECT_EQ(LegacySslErrorCode(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_CIPHERS_AVAILABLE)), 0x140830B5);
    EXPECT_EQ(LegacySslErrorCode(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE)), 0x14094410);
    EXPECT_EQ(LegacySslErrorCode(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_TLSV1_ALERT_UNKNOWN_CA)), 0x14094418);
    EXPECT_EQ(LegacySslErrorCode(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_WRONG_VERSION_NUMBER)),
              (ERR_LIB_SSL << 24) | SSL_R_WRONG_VERSION_NUMBER);
    EXPECT_EQ(LegacySslErrorCode(0), 0);
}

}  // namespace
