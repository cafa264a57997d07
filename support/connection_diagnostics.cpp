/*
 * Writes the network section of the support report: interfaces, routes and a test of the brokers
 * of the configured connections. RunConnectionTests splits a connection's broker text into URIs
 * and hands them one at a time to TestBroker, which traces the broker's host, has QueryBroker ask
 * it for a server and traces that too. QueryBroker puts a new tunnel client in client_, and
 * SetProxyFromUserFile works on that same client, so it must run after the client is created and
 * before connect. Text from the configuration or a broker is filtered before it is printed or
 * becomes a command argument.
 */
#include "support/connection_diagnostics.h"

#include "common/config_user.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "service/core/zr_server_com.h"
#include "support/support_output.h"
#include "support/support_strings.h"

namespace {

constexpr const char* CA_BUNDLE_FOLDER = "cert";
constexpr const char* CA_BUNDLE_FILE = "ca-bundle.crt";
constexpr std::string_view SCHEME_END = "://";

// Bytes from 0x80 up do not count as control characters, so multi-byte UTF-8 text stays readable
// in the report.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// A text from the configuration or a broker as a report line shows it: control
// characters become '?', so that it cannot forge lines of its own.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (IsControl(static_cast<unsigned char>(c))) c = '?';
    }
    return out;
}

// The broker text of a connection holds one URI or two separated by ";". The tool asks
// the first broker of a connection ("broker"), whichever one the service would use.
std::vector<std::string> BrokerUris(const CConfigConnectionConInfo& item) {
    // The broker number is changed on a copy, so the item in the loaded document keeps its own
    // choice.
    CConfigConnectionConInfo first = item;
    first.SetBrokerNumber(0);
    std::string broker = first.GetBroker();
    size_t semicolon = broker.find(';');
    if (semicolon == std::string::npos) return {broker};
    // Only the first ";" splits: "a;b;c" gives "a" and "b;c", while "a;" gives "a" and an empty
    // text that TestBroker turns down.
    return {broker.substr(0, semicolon), broker.substr(semicolon + 1)};
}

// Each setting on its own: one the client refuses stays at its default.
template <class Body>
void Step(Body&& body) {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

CConnectionDiagnostics::CConnectionDiagnostics(CSupportOutput& output, std::string installFolder)
    : output_(output), installFolder_(std::move(installFolder)) {
    // The file comes from the configuration folder, so SetConfigFolder must have run before this
    // object is made.
    Load();
}

CConnectionDiagnostics::~CConnectionDiagnostics() { client_.reset(); }

void CConnectionDiagnostics::PrintInterfaceConfig() {
    output_.PrintHeader(IDS_SUPPORT_INTERFACES);
    for (const SupportCommand& command : SUPPORT_INTERFACE_COMMANDS) output_.RunCommand(command);
}

void CConnectionDiagnostics::PrintRouteTable() {
    output_.PrintHeader(IDS_SUPPORT_ROUTES);
    for (const SupportCommand& command : SUPPORT_ROUTE_COMMANDS) output_.RunCommand(command);
}

std::optional<std::string> CConnectionDiagnostics::BrokerHostText(std::string_view uri) {
    size_t colon = uri.find(':');
    // compare stops at the end of the text, so a URI that ends in ":" is a mismatch and throws
    // nothing.
    if (colon == std::string_view::npos || uri.compare(colon, SCHEME_END.size(), SCHEME_END) != 0)
        return std::nullopt;
    std::string_view host = uri.substr(colon + SCHEME_END.size());
    size_t slash = host.find('/');
    if (slash != std::string_view::npos && slash > 0) host = host.substr(0, slash);
    return std::string(host);
}

bool CConnectionDiagnostics::IsTraceableHost(std::string_view host) {
    // The empty test comes first because front() needs at least one character.
    if (host.empty() || host.front() == '-') return false;
    for (unsigned char c : host) {
        if (c == ' ' || IsControl(c)) return false;
    }
    return true;
}

void CConnectionDiagnostics::RunConnectionTests() {
    for (int32_t i = 0; i < GetConnectionCount(); ++i) {
        const CConfigConnectionConInfo* item = GetConnectionItem(i);
        if (!item) continue;
        // A URI that is no use ends this connection's tests, not the next one's.
        for (const std::string& uri : BrokerUris(*item)) {
            if (!TestBroker(uri, *item)) break;
        }
    }
}

bool CConnectionDiagnostics::TestBroker(const std::string& uri, const CConfigConnectionConInfo& item) {
    output_.PrintHeader(IDS_SUPPORT_TRACE_BROKER);
    std::optional<std::string> host = BrokerHostText(uri);
    if (!host) {
        output_.PrintText("ZR32SUPPORT>no broker address to test: \"%s\"\n", Printable(uri));
        return false;
    }
    if (!IsTraceableHost(*host)) {
        output_.PrintText("ZR32SUPPORT>refused to trace the broker address \"%s\"\n", Printable(*host));
        return false;
    }
    TraceRoute(*host);

    output_.PrintHeader(IDS_SUPPORT_TRACE_SERVER);
    std::string address;
    std::vector<uint16_t> ports;
    if (QueryBroker(uri, item, address, ports)) {
        if (IsTraceableHost(address))
            TraceRoute(address);
        else
            output_.PrintText("ZR32SUPPORT>refused to trace the server address \"%s\"\n", Printable(address));
    }
    output_.PrintText("ZR Server Port No.\n");
    for (uint16_t port : ports) output_.PrintText("%u\n", port);
    // True even when the query failed and no port was listed: the result judges only the URI, so a
    // broker that does not answer still lets the connection's second one be tested.
    return true;
}

void CConnectionDiagnostics::TraceRoute(const std::string& host) {
    output_.RunCommand(SUPPORT_PROGRAM_TRACEPATH, {host});
}

bool CConnectionDiagnostics::QueryBroker(const std::string& uri, const CConfigConnectionConInfo& item,
                                         std::string& serverAddress, std::vector<uint16_t>& serverPorts) {
    // The previous client goes first: if creation throws, client_ is null and the query fails
    // instead of running on the last broker's client.
    client_.reset();
    try {
        client_ = Kvor::ZR::Protocol::CreateZRClient(false);
    } catch (...) {
    }
    if (!client_) return false;
    Kvor::ZR::Protocol::CZRClientInterface& client = *client_;
    Step([&] { client.SetAccount(qv::platform::Utf8ToAnsi(item.GetUser())); });
    Step([&] { client.SetPassword(qv::platform::Utf8ToAnsi(item.GetPassword())); });
    Step([&] { client.SetUseSSL(true); });
    Step([&] { client.SetBrokerURI(uri); });
    Step([&] { SetProxyFromUserFile(); });
    Step([&] {
        std::string folder = qv::platform::JoinPath(installFolder_, CA_BUNDLE_FOLDER);
        std::string pem;
        if (CZRServerCom::ReadFileData(qv::platform::JoinPath(folder, CA_BUNDLE_FILE), pem))
            client.SetBrokerCACert(pem);
    });
    Step([&] { client.connect(true); });
    // Step swallows what connect throws, so an empty server address is the sign of failure here.
    // The client then stays in client_ until the next query or the destructor.
    if (client.GetServerAddress().empty()) return false;
    serverAddress = client.GetServerAddress();
    serverPorts = client.GetServerPorts();
    Step([&] { client.disconnect(); });
    return true;
}

void CConnectionDiagnostics::SetProxyFromUserFile() {
    if (!client_) return;
    CConfigUser user;
    user.Load();
    const CConfigUserProxyInfo& proxy = *user.GetProxyInfo();
    std::string host, name, password;
    uint16_t port = 0;
    // With no proxy selected, host, name and password stay empty and the port 0. A value that is
    // neither of the two named ones takes host and port from the system setting, without a login.
    const int32_t select = proxy.GetConnSelect();
    if (select == PROXY_CONNSELECT_CONFIGURED) {
        host = proxy.GetProxyHost();
        port = proxy.GetProxyPort();
        if (proxy.GetProxyAuth()) {
            name = proxy.GetProxyUser();
            password = proxy.GetProxyPassword();
        }
    } else if (select != PROXY_CONNSELECT_NONE) {
        CZRServerCom::GetIEProxySetting(host, port);
    }
    // All four values are set even when empty, so the client's proxy settings come from this
    // selection alone.
    client_->SetProxyHost(qv::platform::Utf8ToAnsi(host));
    client_->SetProxyPort(port);
    client_->SetProxyUser(qv::platform::Utf8ToAnsi(name));
    client_->SetProxyPassword(qv::platform::Utf8ToAnsi(password));
}
