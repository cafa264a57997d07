/*
 * Starts a tunnel peer, builds a client whose settings match it, and turns the end of a connect
 * into a value that tests can compare. StartPeer has to come first, because it fills the peer, the
 * kind, the TLS flag and the certificates that MakeClient and Configure read. Connect then yields
 * a ConnectOutcome, which a test holds against one made by Linked or Failed; the stream operator
 * makes a mismatch readable.
 */
#include "tests/net/zr_client_test_util.h"

#include <ostream>

#include "net/protocol/broker_exception.h"
#include "net/protocol/zr_client_exception.h"
#include "net/protocol/zr_hub_client.h"
#include "net/protocol/zr_ppp_client.h"
#include "net/socket/socket_exception.h"
#include "net/util/util_exception.h"
#include "tests/net/ssl_test_util.h"

namespace nettest {

using namespace Kvor::ZR::Protocol;
using namespace std::chrono_literals;
namespace Net = Kvor::Net;

// GoogleTest finds this operator through the type's namespace when it prints a failed comparison.
// An empty exception name alone means linked; message and code are not consulted.
std::ostream& operator<<(std::ostream& out, const ConnectOutcome& o) {
    if (o.exception.empty()) return out << "linked";
    return out << o.exception << " \"" << o.message << "\" (" << o.code << ")";
}

ConnectOutcome Linked() { return {}; }

ConnectOutcome Failed(std::string exception, std::string message, int code) {
    return {std::move(exception), std::move(message), code};
}

// Handlers are tried from top to bottom, so a class derived from another one listed here must
// stand above it, or it is reported under its base's name. An exception that matches no handler
// passes through to the test.
ConnectOutcome Connect(CZRClientInterface& client, bool brokerOnly) {
    try {
        client.connect(brokerOnly);
        return Linked();
    } catch (const CZRConnectingDisconnect& e) {
        return Failed("CZRConnectingDisconnect", e.GetMessage(), e.GetCode());
    } catch (const CZRServerTimeoutException& e) {
        return Failed("CZRServerTimeoutException", e.GetMessage(), e.GetCode());
    } catch (const CZRServerMessageProtocolException& e) {
        return Failed("CZRServerMessageProtocolException", e.GetMessage(), e.GetCode());
    } catch (const CIllegalPacScriptException& e) {
        return Failed("CIllegalPacScriptException", e.GetMessage(), e.GetCode());
    } catch (const CBrokerResponseErrorException& e) {
        return Failed("CBrokerResponseErrorException", e.GetMessage(), e.GetCode());
    } catch (const CBrokerHTTPResponseErrorException& e) {
        return Failed("CBrokerHTTPResponseErrorException", e.GetMessage(), e.GetCode());
    } catch (const CBrokerTimeoutException& e) {
        return Failed("CBrokerTimeoutException", e.GetMessage(), e.GetCode());
    } catch (const CZRProtocolException& e) {
        return Failed("CZRProtocolException", e.GetMessage(), e.GetCode());
    } catch (const Net::CProxyAuthException& e) {
        return Failed("CProxyAuthException", e.GetMessage(), e.GetCode());
    } catch (const Net::CProxyReturnCodeException& e) {
        return Failed("CProxyReturnCodeException", e.GetMessage(), e.GetCode());
    } catch (const Net::CTcpClosedException& e) {
        return Failed("CTcpClosedException", e.GetMessage(), e.GetCode());
    } catch (const Net::CNonSSLSocketException& e) {
        return Failed("CNonSSLSocketException", e.GetMessage(), e.GetCode());
    } catch (const Net::CSSLVerifyException& e) {
        return Failed("CSSLVerifyException", e.GetMessage(), e.GetCode());
    } catch (const Net::CSocketLibException& e) {
        return Failed("CSocketLibException", e.GetMessage(), e.GetCode());
    } catch (const Kvor::Util::CUtilException& e) {
        return Failed("CUtilException", e.GetMessage(), e.GetCode());
    }
}

// The ASSERT macros return from this function alone, so a test that calls it runs on after a
// failure unless it checks for one.
void TunnelFixture::StartPeer(qvtest::TunnelPeerConfig config, bool tls) {
    tls_ = tls;
    hub_ = config.kind == "hub";
    if (tls) {
        std::string why;
        pki_ = SharedPki::Get(&why);
        ASSERT_TRUE(pki_) << "no test certificates: " << why;
        config.tlsCert = pki_->Get("localhost").cert;
        config.tlsKey = pki_->Get("localhost").key;
        // A peer without a broker stays without one; any other setting becomes https.
        config.broker = config.broker == "none" ? "none" : "https";
        // The certificate is issued for localhost, so the address has to be given by that name for
        // it to match.
        if (config.brokerAddress == "127.0.0.1") config.brokerAddress = "localhost";
    }
    std::string why;
    peer_ = qvtest::TunnelPeer::Start(config, &why);
    ASSERT_TRUE(peer_) << why;
}

std::unique_ptr<CZRClient> TunnelFixture::MakeClient() {
    std::unique_ptr<CZRClient> client;
    if (hub_)
        client = std::make_unique<CZRHubClient>();
    else
        client = std::make_unique<CZRPppClient>();
    Configure(*client);
    return client;
}

void TunnelFixture::Configure(CZRClient& client) {
    // Uses the same name as the certificate under TLS; reads peer_, which must already be started.
    client.SetBrokerURI(peer_->BrokerUri(tls_ ? "localhost" : "127.0.0.1"));
    client.SetAccount("alice");
    client.SetPassword("secret_1-x");
    client.SetAntiOverlapString(kAntiOverlap);
    client.SetClientName(kClientName);
    client.SetClientVersion(kClientVersion);
    client.SetUseSSL(tls_);
    if (tls_) {
        client.SetBrokerCACert(pki_->root().CertPem());
        client.SetServerCACert(pki_->root().CertPem());
    }
    // Designated initialisers must keep the order in which the fields are declared.
    client.SetTimeLimits({.replyIdle = 1500ms, .replyTotal = 3s, .serverConnect = 3s});
}

}  // namespace nettest
