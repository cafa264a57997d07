/*
 * Runs one session's link to the server. SetupClient creates and configures the tunnel client,
 * Connect logs in and sets up the adapter, and the thread loop then sends the packets queued by
 * the adapter. Received frames arrive through the client's callback and go into the receive list,
 * while a watcher thread polls the local interface that carries the link. The callback and the
 * watcher both report an end by setting the exit event, which the loop answers with OnZRExit.
 */
#include "service/core/zr_server_com.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/log_output.h"
#include "common/resource_module.h"
#include "net/protocol/broker_exception.h"
#include "net/protocol/zr_client_exception.h"
#include "net/protocol/zr_protocol_exception.h"
#include "net/socket/socket_exception.h"
#include "net/util/util.h"
#include "net/util/util_exception.h"
#include "platform/base/debug_output.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"
#include "platform/base/thread.h"
#include "platform/base/wait.h"
#include "platform/iphelper/ip_address.h"
#include "platform/iphelper/ip_helper.h"
#include "service/adapter_control/zr_driver.h"
#include "service/adapter_control/zr_driver_error.h"
#include "service/core/zr_session_interface.h"
#include "service/frame_path/zr_packet.h"
#include "service/frame_path/zr_packet_list.h"
#include "service/frame_path/zr_send_packet_list.h"
#include "service/service_log_ids.h"

namespace Protocol = Kvor::ZR::Protocol;
namespace Net = Kvor::Net;
using qv::platform::Event;
using qv::platform::WaitItem;

namespace {

using namespace ServiceLog::ServerCom;

constexpr uint32_t IDS_CLIENT_NAME = 2104;
constexpr uint32_t IDS_CLIENT_VERSION = 2105;
constexpr uint32_t IDS_REASON_ADAPTER_ADDRESS = 2203;
constexpr uint32_t IDS_REASON_IPV6_NOT_INSTALLED = 300;
constexpr uint32_t IDS_REASON_IPV6_NO_SUPPORT = 301;
constexpr uint32_t IDS_REASON_IPV6_DISABLED = 305;

constexpr uint32_t IDS_QUERY_UNTRUSTED = 1010;
constexpr uint32_t IDS_QUERY_EXPIRED = 1027;
constexpr uint32_t IDS_QUERY_NAME = 1032;

// Result codes the server link sets (group << 16 | index).
constexpr uint32_t RESULT_NONE = 0;
constexpr uint32_t RESULT_NETWORK = 0x10000;
constexpr uint32_t RESULT_TLS = 0x10001;
constexpr uint32_t RESULT_UNTRUSTED = 0x10002;
constexpr uint32_t RESULT_BROKER_HTTP_4XX = 0x2000a;
constexpr uint32_t RESULT_CONNECT_FAILED = 0x30001;
constexpr uint32_t RESULT_INTERNAL = 0x50000;
constexpr uint32_t RESULT_PROXY_AUTH = 0x60000;
constexpr uint32_t RESULT_PROXY_SETTING = 0x60001;

constexpr HRESULT ERR_GENERIC = 0x80010001;
constexpr HRESULT ERR_BROKER_BASE = 0x84150000;
constexpr HRESULT ERR_SOCKET = 1;
constexpr HRESULT ERR_TLS = 2;
constexpr HRESULT ERR_CERT_TIME = 0x81000100;
constexpr HRESULT ERR_CERT_UNTRUSTED = 0x81000101;
constexpr HRESULT ERR_CERT_NAME = 0x81000102;
constexpr HRESULT ERR_PROXY_AUTH = 0x82000100;
constexpr HRESULT ERR_PROXY_STATUS = 0x82000101;
constexpr HRESULT ERR_PROXY_CONNECTION = 0x80000101;
constexpr HRESULT ERR_DRIVER_OTHER = 0x80100109;

struct BrokerCodeRow {
    int code;
    uint32_t result;
};
// Broker reply codes and what they mean for the session. 409 (the account is busy
// elsewhere) is a failure like any code the table does not know.
constexpr BrokerCodeRow BROKER_CODE_TABLE[] = {
    {101, 0x20000}, {102, 0x20001}, {300, 0x20002}, {400, 0x20003}, {403, 0x20004},
    {404, 0x20005}, {405, 0x20006}, {406, 0x20007}, {500, 0x20008}, {503, 0x20009},
};

struct ServerCodeRow {
    int code;
    uint32_t result;
};
// Server codes have a table of their own because the same number gives another result than from
// the broker: 404 becomes 0x30009 here and 0x20005 there.
constexpr ServerCodeRow SERVER_CODE_TABLE[] = {
    {101, 0x30003}, {300, 0x30004}, {301, 0x30005}, {400, 0x30006}, {402, 0x30007},
    {403, 0x30008}, {404, 0x30009}, {405, 0x3000a}, {406, 0x3000b}, {500, 0x3000c},
};

// Ties an adapter failure to the session's result code, the reason text and the error code that
// this object then reports. Driver error 0x87030003, for example, gives result 0x40000 and own
// error 0x8010010b.
struct DriverErrorRow {
    HRESULT driverError;
    uint32_t result;
    uint32_t reasonId;  // 0: no reason text
    HRESULT ownError;
};
constexpr DriverErrorRow DRIVER_ERROR_TABLE[] = {
    {0x87030003, 0x40000, IDS_REASON_ADAPTER_ADDRESS, 0x8010010b},
    {0x8703000b, 0x40007, IDS_REASON_IPV6_DISABLED, 0x8010010e},
    {0x8703000c, 0x40009, IDS_REASON_IPV6_NOT_INSTALLED, 0x80100110},
    {0x8703000d, 0x40008, IDS_REASON_IPV6_NO_SUPPORT, 0x8010010f},
};

constexpr const char* CLIENT_CIPHER = "AES128-SHA";
constexpr const char* CA_BUNDLE_FOLDER = "cert";
constexpr const char* CA_BUNDLE_FILE = "ca-bundle.crt";
constexpr size_t READ_CHUNK = 1024;
constexpr size_t SERVER_ADDRESS_LOG_MAX = 64;

// Interface states as the watcher reads them.
constexpr int IF_OPER_UP = 1;
constexpr int IF_OPER_DOWN = 2;
constexpr int IF_OPER_NOT_PRESENT = 6;

template <class... Kinds, class... Args>
void Info(LogId<Kinds...> id, const Args&... args) {
    DebugLogInfoId(g_pServiceLog, LOG_CAT_SERVER, id, args...);
}
template <class... Kinds, class... Args>
void Fatal(LogId<Kinds...> id, uint32_t category, const Args&... args) {
    DebugLogFatalId(g_pServiceLog, category, id, args...);
}
template <class... Args>
void Text(uint32_t category, const char* format, const Args&... args) {
    DebugLogInfo(g_pServiceLog, category, format, args...);
}

// Drops the bytes below 0x20 and 0x7F, so a name from a certificate cannot bring line breaks into
// the text that MakeCertText builds from lines. The loop variable is unsigned, so bytes from 0x80
// up pass the test and UTF-8 text stays whole.
std::string WithoutControls(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
    return out;
}

// A part that is empty after cleaning is left out together with its label: common name a and unit
// b without an organization give CN=a, OU=b.
std::string NameLine(const Net::SSLCertName& name) {
    std::string line;
    auto part = [&line](const char* label, const std::string& value) {
        std::string clean = WithoutControls(value);
        if (clean.empty()) return;
        if (!line.empty()) line += ", ";
        line += label;
        line += clean;
    };
    part("CN=", name.commonName);
    part("O=", name.organization);
    part("OU=", name.organizationalUnit);
    return line;
}

std::string TimeLine(const Net::SSLCertTime& t) {
    char text[64];
    std::snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d", t[0], t[1], t[2], t[3], t[4], t[5]);
    return text;
}

// A route line "prefix/length": the prefix text and the length, -1 when the length is
// not a plain decimal number (the adapter control refuses it then).
std::pair<std::string, int> SplitRoute(const std::string& line) {
    // With p as the prefix, p/8 gives length 8, p alone gives 0, and p/ or p/x or p/1234 gives -1.
    // The limit of three digits keeps std::stoi from overflowing; whether the number fits the
    // address family is not tested here.
    size_t slash = line.find('/');
    if (slash == std::string::npos) return {line, 0};
    std::string digits = line.substr(slash + 1);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos)
        return {line.substr(0, slash), -1};
    return {line.substr(0, slash), std::stoi(digits)};
}

// The operational state of the interface that holds the address: 1 up, 2 down, 6 when
// no interface holds it; nullopt when the interfaces cannot be read.
std::optional<int> GetIfOperStatus(const std::string& addressText) {
    auto wanted = qv::platform::IpAddress::Parse(addressText);
    // Text that does not parse counts as an address that no interface holds, which the watcher
    // takes as a lost interface.
    if (!wanted) return IF_OPER_NOT_PRESENT;
    auto adapters = qv::platform::GetAdapters();
    // A failed read is kept apart from a missing address: WatchOnce goes on after the first and
    // ends the link after the second.
    if (!adapters) return std::nullopt;
    for (const qv::platform::NetAdapter& adapter : *adapters) {
        if (adapter.loopback) continue;
        for (const qv::platform::AdapterAddress& address : adapter.addresses) {
            if (address.temporary) continue;
            // Both sides are compared in their printed form, so the spelling of the wanted address
            // in the caller's text does not matter.
            if (address.address.ToString() == wanted->ToString())
                return adapter.operational ? IF_OPER_UP : IF_OPER_DOWN;
        }
    }
    return IF_OPER_NOT_PRESENT;
}

}  // namespace

CZRServerCom::CZRServerCom(CZRThread* parent, CZRServerComSession& session)
    : CZRThread(parent), m_session(session) {
    // Made here rather than in Connect so that every thread that may touch them finds
    // them; Connect only clears them.
    if (auto event = Event::Create(Event::Mode::kAutoReset)) m_hExitEvent.emplace(std::move(*event));
    if (auto event = Event::Create(Event::Mode::kAutoReset)) m_hWatcherStopEvent.emplace(std::move(*event));
}

CZRServerCom::~CZRServerCom() {
    // The loop uses this object's members: it must end before they go, which the base
    // destructor would see to only after them.
    if (IsRunning()) Stop();
    if (m_client) Info(kLogDisconnectClose);
    Teardown();
    // The counters live in the client, so they are read after the disconnect but before the reset
    // destroys it.
    if (m_client) ReportFrameCounts();
    m_client.reset();
}

void CZRServerCom::ReportFrameCounts() const {
    const auto c = m_client->GetFrameCounters();
    // No line is written for a link that neither sent nor received a frame.
    if (c.framesSent == 0 && c.framesReceived == 0) return;
    // For whoever watches the service's output (the benchmark does); the log stays as it is.
    using std::to_string;
    qv::platform::WriteDebugOutput(
        "qvservice: tunnel frames: " + to_string(c.framesSent) + " sent, " + to_string(c.framesDropped) +
        " dropped at the full send queue, " + to_string(c.framesRefused) + " refused, " +
        to_string(c.framesUnsent) + " unsent at the end, " + to_string(c.framesReceived) + " received; " +
        to_string(c.writeCalls) + " writes, " + to_string(c.readCalls) + " reads\n");
}

// Called from ExitThread and from the destructor. The client object stays, since the destructor
// still reads its counters. The events go last because the watcher waits on one of them and the
// client's callback sets both. They are made only in the constructor, so after this call
// InitThread refuses to start the thread again.
void CZRServerCom::Teardown() {
    DisconnectClient();
    StopWatcher();
    m_hExitEvent.reset();
    m_hWatcherStopEvent.reset();
}

// Ends the link but keeps the client object, which ConnectSteps uses again for a retry or the
// second broker. No exception may leave it, as it also runs inside the destructor and in handlers
// that are already dealing with a failure.
void CZRServerCom::DisconnectClient() {
    if (!m_client) return;
    try {
        m_client->disconnect();
    } catch (...) {
        // The link is gone either way.
    }
}

// --- client set-up ---

bool CZRServerCom::SetupClient(int kind) {
    Info(kLogSetupClient);
    m_kind = kind;
    try {
        // A factory, when one is set, replaces the normal creation. A null result and an exception
        // end the same way, in the test for a missing client below.
        m_client = m_clientFactory ? m_clientFactory(kind != 0) : Protocol::CreateZRClient(kind != 0);
    } catch (...) {
        m_client.reset();
    }
    if (!m_client) {
        Fatal(kLogSetupClientError, LOG_CAT_SERVER);
        return false;
    }
    Protocol::CZRClientInterface& client = *m_client;
    // Each setting gets a try block of its own, so one that throws does not keep the later ones
    // from being made.
    auto step = [](auto&& body) {
        try {
            body();
        } catch (...) {
            // A setting the client refuses stays at its default; connect reports the rest.
        }
    };
    if (m_connection) {
        // Account and password are converted from UTF-8 to the ANSI code page before the client
        // gets them, as the proxy values are in SetProxySetting.
        step([&] { client.SetAccount(qv::platform::Utf8ToAnsi(m_connection->GetUser())); });
        step([&] { client.SetPassword(qv::platform::Utf8ToAnsi(m_connection->GetPassword())); });
    }
    step([&] { client.SetAntiOverlapString(m_session.GetAntiOverlapString()); });
    step([&] { client.SetBrokerCipher(CLIENT_CIPHER); });
    step([&] { client.SetServerCipher(CLIENT_CIPHER); });
    step([&] { SetCACert(); });
    if (m_connection) step([&] { client.SetUseSSL(m_connection->GetEncryption()); });
    step([&] { client.SetClientVersion(LoadResString(IDS_CLIENT_VERSION).value_or("")); });
    step([&] { client.SetClientName(LoadResString(IDS_CLIENT_NAME).value_or("")); });
    // The client keeps calling back with this plain pointer, so it must be disconnected before
    // this object goes away.
    step([&] { client.SetFrameCallback(&CZRServerCom::RecvZRFrame, this); });
    step([&] { SetProxySetting(); });
    const std::string name = m_connection ? m_connection->GetName() : std::string();
    // Two things turn a certificate check off: the connection's own setting, which covers broker
    // and server, or an earlier acceptance, which is noted by connection name and separately for
    // each of the two.
    const bool checkOff = m_connection && !m_connection->GetServerCertCheck();
    step([&] { client.SetBrokerSkipCertCheck(checkOff || m_session.IsAcceptedBrokerCert(name)); });
    step([&] { client.SetServerSkipCertCheck(checkOff || m_session.IsAcceptedServerCert(name)); });
    Info(kLogSetupClientFin);
    return true;
}

// Gives the same bundle to the client for the broker and for the server. When the file cannot be
// read it returns 0 and sets neither; SetupClient does not look at the result and goes on with the
// other settings.
int CZRServerCom::SetCACert() {
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::SetCACert} Start");
    if (!m_client) {
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::SetCACert} m_pZRProtocol is NULL");
        return 0;
    }
    std::string folder = qv::platform::JoinPath(m_session.GetConfigFolder(), CA_BUNDLE_FOLDER);
    std::string fileName = qv::platform::JoinPath(folder, CA_BUNDLE_FILE);
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::SetCACert} FileName = %s", fileName);
    std::string text;
    if (!ReadFileData(fileName, text)) {
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::SetCACert} ReadFileData failed");
        return 0;
    }
    m_client->SetBrokerCACert(text);
    m_client->SetServerCACert(text);
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::SetCACert} Fin");
    return 1;
}

bool CZRServerCom::ReadFileData(const std::string& name, std::string& text) {
    if (name.empty()) return false;
    std::ifstream file(name, std::ios::binary);
    if (!file) return false;
    // A read that meets the end of the file fails but still reports its bytes through gcount, so
    // the short last piece is not lost: 2500 bytes arrive as 1024, 1024 and 452.
    char chunk[READ_CHUNK];
    // Until the end of the file, whatever its length said when it was opened: a file
    // that shrinks meanwhile ends the loop instead of spinning on it.
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) text.append(chunk, file.gcount());
    // A read error ends the loop just as the end of the file does, and bad() tells the two apart.
    // After an error, text may already hold part of the data.
    return !file.bad();
}

// Takes the proxy from the first of four environment variables that is set and not empty. A value
// without a scheme gets the http one put in front, so that proxy:8080 can be parsed as a URL. A
// value that does not parse ends the search with an empty host and port 0; the variables after it
// are not tried.
bool CZRServerCom::GetIEProxySetting(std::string& host, uint16_t& port) {
    host.clear();
    port = 0;
    for (const char* name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        std::string url = value;
        if (url.find("://") == std::string::npos) url = "http://" + url;
        try {
            std::string path;
            bool https = false;
            Kvor::Util::CUtil::AnalyzeURI(url, host, port, https, path);
            return true;
        } catch (...) {
            host.clear();
            port = 0;
            return false;
        }
    }
    return false;
}

void CZRServerCom::SetProxySetting() {
    if (!m_client) return;
    std::string host, user, password;
    uint16_t port = 0;
    // Without proxy settings, or with the selection none, host and port stay empty and 0. The
    // configured selection takes the stored values, and any other one asks the environment. The
    // four setters below run in each of these cases, so values from an earlier set-up are
    // overwritten.
    const int32_t select = m_proxy ? m_proxy->GetConnSelect() : PROXY_CONNSELECT_NONE;
    if (select == PROXY_CONNSELECT_CONFIGURED) {
        host = m_proxy->GetProxyHost();
        port = m_proxy->GetProxyPort();
        if (m_proxy->GetProxyAuth()) {
            user = m_proxy->GetProxyUser();
            password = m_proxy->GetProxyPassword();
        }
    } else if (select != PROXY_CONNSELECT_NONE) {
        GetIEProxySetting(host, port);
    }
    m_client->SetProxyHost(qv::platform::Utf8ToAnsi(host));
    m_client->SetProxyPort(port);
    m_client->SetProxyUser(qv::platform::Utf8ToAnsi(user));
    m_client->SetProxyPassword(qv::platform::Utf8ToAnsi(password));
}

// Builds four lines, each ended by CR LF: issuer, subject, start and end of validity. A name with
// no usable part leaves its line empty instead of dropping it, so the lines after it keep their
// places.
std::string CZRServerCom::MakeCertText(const Net::SSLCertData& record) {
    return NameLine(record.issuer) + "\r\n" + NameLine(record.subject) + "\r\n" + TimeLine(record.notBefore) +
           "\r\n" + TimeLine(record.notAfter) + "\r\n";
}

// --- connect ---

int CZRServerCom::Connect() {
    Info(kLogConnect);
    // Both events may still be set from an earlier link. A leftover signal would end the new loop
    // or the new watcher as soon as it started waiting.
    if (m_hExitEvent) m_hExitEvent->Reset();
    if (m_hWatcherStopEvent) m_hWatcherStopEvent->Reset();
    if (!m_connection || !m_client) {
        m_session.SetResultCode(RESULT_INTERNAL);
        SetErrorCode(ZRSERVERCOM_E_NOT_INITIALIZED);
        Fatal(kLogNotInitialized, LOG_CAT_SERVER, GetErrorCode());
        return 0;
    }
    try {
        return ConnectSteps();
    } catch (...) {
        // Most likely a broker text that is no http or https URI: a setting that no retry
        // mends.
        Fatal(kLogConnectError, LOG_CAT_PACKET, GetErrorCode());
        m_session.SetResultCode(RESULT_INTERNAL);
        // The exception may have come after the login, when the client is already linked.
        DisconnectClient();
        return 0;
    }
}

// Works through at most two brokers: from the text a;b it tries a and then b, and without a
// semicolon there is just one. InnerConnect's answer steers the loop. Connected leaves it, next
// broker moves on to the second, and failed gives up. Retry, which follows an accepted
// certificate, matches none of the tests and so connects again with the same broker.
int CZRServerCom::ConnectSteps() {
    std::string brokers = m_connection->GetV6Conn() ? m_connection->GetBrokerV6() : m_connection->GetBroker();
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::Connect} Broker to access = %s", brokers);
    std::string primary = brokers;
    std::optional<std::string> secondary;
    if (size_t semicolon = brokers.find(';'); semicolon != std::string::npos) {
        primary = brokers.substr(0, semicolon);
        secondary = brokers.substr(semicolon + 1);
    }
    m_client->SetBrokerURI(primary);
    for (;;) {
        int result = InnerConnect();
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::Connect} InnerConnectReturn = %d", result);
        if (result == ZRSERVERCOM_INNER_CONNECTED) break;
        if (result == ZRSERVERCOM_INNER_NEXT_BROKER && secondary) {
            m_client->SetBrokerURI(*secondary);
            // Emptied once used, so that a further next-broker answer ends the loop instead of
            // trying the second broker again.
            secondary.reset();
            continue;
        }
        if (result == ZRSERVERCOM_INNER_NEXT_BROKER || result == ZRSERVERCOM_INNER_FAILED) {
            Info(kLogConnectFin);
            // Also called after a failed attempt; InnerConnect has put the failure's result code
            // into the session by then.
            m_session.Connected();
            return 0;
        }
    }
    // From here on the client is linked: every failure takes it down at once.
    if (!ConfigureAdapter()) {
        DisconnectClient();
        return 0;
    }
    m_session.Connected();
    Info(kLogConnectFin);
    return 1;
}

// Sets the adapter's address first, then the routes, then the DNS servers. m_isIPv6 must be known
// before SetROUTE, which picks its way of adding routes by it. When this returns false the result
// code is already in the session, and the caller takes the link down.
bool CZRServerCom::ConfigureAdapter() {
    m_session.SetSessionStatus(ZRSESSION_STATUS_CONFIGURATION);
    m_address = m_client->GetIpAddress();
    m_isIPv6 = CZRDriver::IsIPv6Address(m_address);
    if (!m_driver) {
        m_session.SetResultCode(RESULT_INTERNAL);
        SetErrorCode(ZRSERVERCOM_E_NOT_INITIALIZED);
        Fatal(kLogNotInitialized, LOG_CAT_SERVER, GetErrorCode());
        return false;
    }
    // The DNS list is left empty here because SetDNS passes the servers in a call of its own,
    // which in turn leaves address and prefix length empty.
    if (!m_driver->SetIPAddress({m_address}, {m_client->GetPrefixLength()}, {})) {
        SetResultFromDriver();
        return false;
    }
    m_session.SetAdapterAddresses(m_address, m_driver->GetSecondAddress());
    if (!SetROUTE() || !SetDNS()) return false;
    Info(kLogConnectOk);
    if (!m_recvList || !m_sendList) {
        SetErrorCode(ZRSERVERCOM_E_NO_PACKET_LIST);
        Fatal(m_recvList ? kLogSendListError : kLogRecvListError, LOG_CAT_SERVER, GetErrorCode());
        m_session.SetResultCode(RESULT_INTERNAL);
        return false;
    }
    return true;
}

// Makes one connection attempt and starts the watcher after a successful login. On each result
// other than connected the client has been disconnected before the return, so ConnectSteps can
// change the broker and call this again.
int CZRServerCom::InnerConnect() {
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::InnerConnect} start");
    int result = ZRSERVERCOM_INNER_FAILED;
    try {
        m_client->connect(false);
        std::string server = m_client->GetServerAddress().substr(0, SERVER_ADDRESS_LOG_MAX);
        const auto& ports = m_client->GetServerPorts();
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::InnerConnect} Connect OK : %s(%d)", server,
             ports.empty() ? 0 : int(ports.front()));
        if (!StartWatcher()) {
            // Without the watcher a lost interface would go unnoticed: an internal failure.
            m_session.SetResultCode(RESULT_INTERNAL);
            SetErrorCode(ZRTHREAD_E_CREATE);
            DisconnectClient();
            return ZRSERVERCOM_INNER_FAILED;
        }
        // An earlier broker or a certificate question may have left its codes behind. The result
        // must be back at RESULT_NONE, because OnLinkEnded records a network failure only while no
        // other result is set.
        SetErrorCode(S_OK);
        m_session.SetResultCode(RESULT_NONE);
        return ZRSERVERCOM_INNER_CONNECTED;
    } catch (...) {
        result = HandleConnectException();
    }
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::InnerConnect} Connect error");
    DisconnectClient();
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::InnerConnect} Connect NG");
    return result;
}

// Called inside a catch block: rethrows the exception in flight and maps it.
int CZRServerCom::HandleConnectException() {
    // Socket and TLS errors can come from either phase of the login. Before the broker step is
    // done the second broker may still help; after it the attempt has failed.
    const int byPhase = m_client->IsBrokerDone() ? ZRSERVERCOM_INNER_FAILED : ZRSERVERCOM_INNER_NEXT_BROKER;
    auto fail = [this](uint32_t result, HRESULT error, int ret) {
        m_session.SetResultCode(result);
        SetErrorCode(error);
        return ret;
    };
    try {
        // With no exception in flight this bare throw would end the process through
        // std::terminate. The handlers are tried from top to bottom, so one for a derived type has
        // to stand above one for its base.
        throw;
    } catch (const Protocol::CBrokerHTTPResponseErrorException& e) {
        // Each HTTP error status moves on to the next broker, and only the result code differs:
        // 404 gives RESULT_BROKER_HTTP_4XX, while 500 gives RESULT_CONNECT_FAILED.
        if (e.GetCode() >= 400 && e.GetCode() <= 499)
            return fail(RESULT_BROKER_HTTP_4XX, RESULT_BROKER_HTTP_4XX, ZRSERVERCOM_INNER_NEXT_BROKER);
        return fail(RESULT_CONNECT_FAILED, RESULT_CONNECT_FAILED, ZRSERVERCOM_INNER_NEXT_BROKER);
    } catch (const Protocol::CBrokerResponseErrorException& e) {
        // A reply code from the broker ends the attempt without trying the second one. Code 403 is
        // in the table and gives result 0x20004 with error 0x84150000 + 403 = 0x84150193.
        for (const BrokerCodeRow& row : BROKER_CODE_TABLE)
            if (row.code == e.GetCode())
                return fail(row.result, ERR_BROKER_BASE + e.GetCode(), ZRSERVERCOM_INNER_FAILED);
        // 409 included: a refusal is never a normal end.
        if (e.GetCode() >= 0 && e.GetCode() < 0x10000)
            return fail(RESULT_CONNECT_FAILED, ERR_BROKER_BASE + e.GetCode(), ZRSERVERCOM_INNER_FAILED);
        // A code outside 0 to 0xFFFF would change the upper half of ERR_BROKER_BASE when added to
        // it, so the general error is used instead.
        return fail(RESULT_CONNECT_FAILED, ERR_GENERIC, ZRSERVERCOM_INNER_FAILED);
    } catch (const Protocol::CBrokerTimeoutException&) {
        return fail(RESULT_NETWORK, ERR_GENERIC, ZRSERVERCOM_INNER_NEXT_BROKER);
    } catch (const Protocol::CZRServerTimeoutException&) {
        return fail(RESULT_NETWORK, ERR_GENERIC, ZRSERVERCOM_INNER_FAILED);
    } catch (const Protocol::CZRServerMessageProtocolException& e) {
        // The row's result serves as the error code as well: 402 gives 0x30007 for both. A code
        // without a row counts as a network failure.
        for (const ServerCodeRow& row : SERVER_CODE_TABLE)
            if (row.code == e.GetCode()) return fail(row.result, row.result, ZRSERVERCOM_INNER_FAILED);
        return fail(RESULT_NETWORK, RESULT_NETWORK, ZRSERVERCOM_INNER_FAILED);
    } catch (const Net::CNonSSLSocketException&) {
        return fail(RESULT_NETWORK, ERR_SOCKET, byPhase);
    } catch (const Net::CSSLSocketException&) {
        return fail(RESULT_TLS, ERR_TLS, byPhase);
    } catch (const Net::CSSLSetCertKeyException&) {
        // Our own certificate material was refused: a TLS failure, not a normal end.
        return fail(RESULT_TLS, ERR_TLS, ZRSERVERCOM_INNER_FAILED);
    } catch (const Net::CSSLCertException&) {
        return fail(RESULT_TLS, ERR_TLS, ZRSERVERCOM_INNER_FAILED);
    } catch (const Net::CSSLVerifyException& e) {
        return HandleCertificateQuestion(e.GetCertData(), e.GetCode());
    } catch (const Net::CProxyAuthException&) {
        return fail(RESULT_PROXY_AUTH, ERR_PROXY_AUTH, ZRSERVERCOM_INNER_FAILED);
    } catch (const Net::CProxyReturnCodeException& e) {
        // Status 407 must be tested first, since it also lies in the 4xx range of the next test.
        if (e.GetCode() == 407) return fail(RESULT_PROXY_AUTH, ERR_PROXY_AUTH, ZRSERVERCOM_INNER_FAILED);
        if (e.GetCode() >= 400 && e.GetCode() <= 499)
            return fail(RESULT_PROXY_SETTING, ERR_PROXY_STATUS, ZRSERVERCOM_INNER_FAILED);
        // A proxy that could not reach the broker or server (502, 504...).
        return fail(RESULT_CONNECT_FAILED, ERR_PROXY_STATUS, ZRSERVERCOM_INNER_FAILED);
    } catch (const Net::CProxyConnectionException&) {
        return fail(RESULT_CONNECT_FAILED, ERR_PROXY_CONNECTION, ZRSERVERCOM_INNER_FAILED);
    } catch (...) {
        return fail(RESULT_NETWORK, ERR_GENERIC, byPhase);
    }
}

// Turns a failed certificate check into a question and blocks in WaitAnserCA until it returns.
// Kind 1 asks about the validity time, kind 2 about the name, and other kinds about trust. Only
// the answer 1 accepts; the retry it returns makes ConnectSteps connect again with the same
// broker.
int CZRServerCom::HandleCertificateQuestion(const Net::SSLCertData& record, int kind) {
    m_certData = record;
    uint32_t messageId = IDS_QUERY_UNTRUSTED;
    HRESULT error = ERR_CERT_UNTRUSTED;
    if (kind == 2) {
        messageId = IDS_QUERY_NAME;
        error = ERR_CERT_NAME;
    } else if (kind == 1) {
        messageId = IDS_QUERY_EXPIRED;
        error = ERR_CERT_TIME;
    }
    // Set before the question, so the codes already stand when it is not answered with yes. After
    // a yes, a successful retry clears them in InnerConnect.
    m_session.SetResultCode(RESULT_UNTRUSTED);
    SetErrorCode(error);
    std::string text = MakeCertText(m_certData);
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::InnerConnect} CertName = %s", text);
    if (m_session.WaitAnserCA(text, messageId) != 1) {
        m_session.SetCertificateAnswer(0);
        return ZRSERVERCOM_INNER_FAILED;
    }
    const std::string name = m_connection ? m_connection->GetName() : std::string();
    // The phase tells whose certificate was in question: the broker's until the broker step is
    // done, the server's afterwards. The answer goes into the client for the coming retry and is
    // noted under the connection's name, where a later SetupClient finds it.
    if (!m_client->IsBrokerDone()) {
        m_client->SetBrokerSkipCertCheck(true);
        m_session.AddAcceptedBrokerCert(name);
    } else {
        m_client->SetServerSkipCertCheck(true);
        m_session.AddAcceptedServerCert(name);
    }
    m_session.SetCertificateAnswer(1);
    return ZRSERVERCOM_INNER_RETRY;
}

// Translates the driver's last error through DRIVER_ERROR_TABLE. 0x8703000b, for example, gives
// result 0x40007, own error 0x8010010e and a reason text if the resource has one. A code without a
// row, or a missing driver, gives RESULT_INTERNAL and ERR_DRIVER_OTHER with no reason text.
void CZRServerCom::SetResultFromDriver() {
    const HRESULT driverError = m_driver ? m_driver->GetErrorCode() : S_OK;
    uint32_t result = RESULT_INTERNAL;
    HRESULT own = ERR_DRIVER_OTHER;
    for (const DriverErrorRow& row : DRIVER_ERROR_TABLE) {
        if (row.driverError != driverError) continue;
        result = row.result;
        own = row.ownError;
        if (auto text = LoadResString(row.reasonId)) m_session.SetReasonText(*text);
        break;
    }
    m_session.SetResultCode(result);
    SetErrorCode(own);
    Fatal(kLogAnalysisError, LOG_CAT_PACKET, driverError);
}

int CZRServerCom::SetROUTE() {
    Info(kLogSetRoute);
    const std::vector<std::string> routes = m_client ? m_client->GetRoutes() : std::vector<std::string>{};
    // A server that sends no routes is a normal case: it counts as success and the driver is not
    // asked.
    if (routes.empty()) {
        Info(kLogSetRouteFin);
        return 1;
    }
    std::vector<std::string> prefixes;
    std::vector<int> lengths;
    for (const std::string& line : routes) {
        auto [prefix, length] = SplitRoute(line);
        Text(LOG_CAT_DRV, "LIB_DRV:{CZRServerCom::SetROUTE} Route String = %s", prefix);
        Text(LOG_CAT_DRV, "LIB_DRV:{CZRServerCom::SetROUTE} Route Mask Number = %d", length);
        prefixes.push_back(std::move(prefix));
        lengths.push_back(length);
    }
    // The whole list is checked before the first route is added below, so a malformed line, which
    // SplitRoute marks with length -1, is met before that loop starts.
    if (!m_driver || !m_driver->CheckRoute(prefixes, lengths)) {
        SetResultFromDriver();
        return 0;
    }
    int result = 1;
    // IPv4 routes are only handed to the session here, as the unsplit lines. IPv6 routes are added
    // through the driver one at a time, and the first failure ends the loop and the set-up.
    if (!m_isIPv6) {
        m_session.SetAdapterRouteList(routes);
    } else {
        for (size_t i = 0; i < prefixes.size(); ++i) {
            if (!m_driver->AddRouteV6(prefixes[i], lengths[i])) {
                // A route that could not be added is a failed set-up, not a normal end.
                SetResultFromDriver();
                result = 0;
                break;
            }
        }
    }
    Info(kLogSetRouteFin);
    return result;
}

int CZRServerCom::SetDNS() {
    Info(kLogSetDns);
    const std::vector<std::string> servers =
        m_client ? m_client->GetDnsAddresses() : std::vector<std::string>{};
    // No servers means success with the adapter's DNS settings left as they are.
    if (servers.empty()) {
        Info(kLogSetDnsFin);
        return 1;
    }
    if (!m_driver || !m_driver->SetIPAddress({}, {}, servers)) {
        SetResultFromDriver();
        return 0;
    }
    // The list is read back from the driver, so the session gets the driver's view of it and not
    // the client's.
    m_session.SetAdapterDNSList(m_driver->GetDNSList());
    Info(kLogSetDnsFin);
    return 1;
}

// --- frames ---

void CZRServerCom::RecvZRFrame(Protocol::ZRFrameBuffer* frame, void* user) {
    // The user pointer is the object that SetupClient registered together with this function.
    static_cast<CZRServerCom*>(user)->OnRecvFrame(frame);
}

// Takes what the tunnel delivers: a null frame reports the end of the link, any other is copied
// into a packet of the receive list. A frame with an unusable length or version is dropped without
// a log line, and the link goes on.
void CZRServerCom::OnRecvFrame(const Protocol::ZRFrameBuffer* frame) {
    if (!frame) {
        OnLinkEnded();
        return;
    }
    if (frame->length == 0 || frame->length > Protocol::ZRFrameBuffer::MAX_LENGTH) return;
    // The upper four bits of the first byte hold the IP version: 0x45 gives 4 and 0x60 gives 6.
    // The length test above makes sure that this byte belongs to the frame.
    const uint8_t version = frame->payload[0] >> 4;
    uint16_t etherType = 0;
    if (version == 4)
        etherType = CZRPacket::ETHERTYPE_IPV4;
    else if (version == 6)
        etherType = CZRPacket::ETHERTYPE_IPV6;
    else
        return;  // neither IPv4 nor IPv6: the adapter would get a frame of no type
    if (!m_recvList) return;
    // A packet taken here must end in AddPacket or, when a later step fails, go back through
    // RemovePacket; each way out below keeps to that.
    CZRPacket* packet = m_recvList->CreatePacket();
    if (!packet) {
        SetErrorCode(ZRSERVERCOM_E_NO_PACKET);
        Fatal(kLogCreatePacketError, LOG_CAT_PACKET, GetErrorCode());
        // The frame is given up, and other threads get a chance to run and take packets from the
        // list before the next one comes.
        std::this_thread::yield();
        return;
    }
    if (!packet->SetPayload(frame->payload, frame->length)) {
        m_recvList->RemovePacket(packet);
        return;
    }
    packet->SetDataLinkProtocol(etherType);
    if (!m_recvList->AddPacket(packet)) m_recvList->RemovePacket(packet);
}

// Runs inside the client's callback when the link has ended. It wakes the loop and the watcher,
// gives the watcher a limited time to finish and then records the reason. The thread is not joined
// here; StopWatcher does that.
void CZRServerCom::OnLinkEnded() {
    if (m_hExitEvent) m_hExitEvent->Set();
    if (m_hWatcherStopEvent) m_hWatcherStopEvent->Set();
    WaitItem watcherEnd;
    bool started = false;
    {
        // The lock covers only the look at the watcher. Waiting under it would hold up
        // StartWatcher and StopWatcher for the whole wait.
        std::lock_guard lock(m_watcherLock);
        started = m_watcher.Started();
        if (started) watcherEnd = m_watcher.FinishedItem();
    }
    if (started) qv::platform::WaitForOne(watcherEnd, WATCHER_JOIN_LIMIT);
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::RecvZRFrame} CheckIFThread::CheckIFThread was terminated");
    // A result that is already set names the cause better and is kept. Otherwise an end during a
    // stop remains RESULT_NONE, and any other end counts as a network failure.
    if (m_session.GetResultCode() == RESULT_NONE)
        m_session.SetResultCode(m_stopping ? RESULT_NONE : RESULT_NETWORK);
}

namespace {
// How long one frame waits for room in the tunnel client's send queue, and one round of
// OnSend in all (the thread's other events wait meanwhile).
constexpr std::chrono::milliseconds kSendRoomWait{50};
constexpr std::chrono::milliseconds kSendRoundWait{500};
}  // namespace

int CZRServerCom::OnSend() {
    Info(kLogOnSend);
    if (!m_sendList) return 0;
    int result = 1;
    // The count is taken once, so packets that arrive during the round do not lengthen it and the
    // thread gets back to its other events.
    const uint32_t count = m_sendList->GetPacketCount();
    // A send thread that is only slower for a moment is waited for, so that a burst from
    // the adapter is not dropped at the tunnel client's full queue; the send list behind
    // holds the rest and, once full, holds back the adapter's reads. A send thread that
    // makes no room for a while (a server that stopped reading) is not waited for again in
    // this round: its frames meet the queue's drop rule.
    bool waitForRoom = m_client != nullptr;
    const auto roundLimit = std::chrono::steady_clock::now() + kSendRoundWait;
    for (uint32_t i = 0; i < count; ++i) {
        if (waitForRoom) {
            // The nearer limit wins: a frame that starts waiting 480 ms into the round gets 20 ms,
            // not 50.
            const auto deadline = std::min(std::chrono::steady_clock::now() + kSendRoomWait, roundLimit);
            waitForRoom = m_client->WaitForSendRoom(deadline);
        }
        CZRPacket* packet = m_sendList->GetHeadPacket();
        if (!packet) {
            Fatal(kLogOnSendHeadError, LOG_CAT_SERVER);
            return 0;
        }
        // One packet that cannot go is dropped; the rest of the queue still goes, as no
        // further wake-up would come for it.
        if (!SendPacket(packet)) {
            Fatal(kLogOnSendSendError, LOG_CAT_SERVER);
            result = 0;
        }
        // Done for sent and failed packets alike. SendPacket has copied what it needed into the
        // client's buffer, so the packet is no longer used.
        m_sendList->RemovePacket(packet);
    }
    Info(kLogOnSendFin);
    return result;
}

int CZRServerCom::SendPacket(CZRPacket* packet) {
    Info(kLogSendPacket);
    // A null packet gets size 0 and fails the same test as an empty one. The upper bound has to be
    // tested before the copy into the client's buffer.
    const uint32_t size = packet ? packet->GetBufferSize() : 0;
    if (size == 0 || size > Protocol::ZRFrameBuffer::MAX_LENGTH) {
        Fatal(kLogSendPacketEmpty, LOG_CAT_SERVER);
        return 0;
    }
    // A missing client and one without a free buffer end alike: the method returns 0 and OnSend
    // drops the packet.
    Protocol::ZRFrameBuffer* buffer = m_client ? m_client->GetFreeBuffer() : nullptr;
    if (!buffer) {
        Fatal(kLogNoClientBuffer, LOG_CAT_SERVER);
        return 0;
    }
    std::memcpy(buffer->payload, packet->GetPayloadData(), size);
    buffer->type = Protocol::ZRFrameBuffer::TYPE_DATA;
    buffer->length = static_cast<uint16_t>(size);
    try {
        // The client owns the buffer again whatever it answers.
        return m_client->SendPacket(buffer) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

// --- the interface watcher ---

bool CZRServerCom::StartWatcher() {
    std::lock_guard lock(m_watcherLock);
    // A watcher that was started before is kept, so a second call does not start another thread.
    if (m_watcher.Started()) return true;
    // Cleared before the start, since a signal left from an earlier stop would end the new thread
    // at its first wait.
    if (m_hWatcherStopEvent) m_hWatcherStopEvent->Reset();
    return m_watcher.Start([this] { CheckIFThread(); }).ok();
}

// Sets the stop event before the join, which would otherwise last until the watcher found a reason
// of its own to end. The lock is held during the join, so code on the watcher thread must not take
// m_watcherLock; CheckIFThread and WatchOnce do not.
void CZRServerCom::StopWatcher() {
    std::lock_guard lock(m_watcherLock);
    if (!m_watcher.Started()) return;
    if (m_hWatcherStopEvent) m_hWatcherStopEvent->Set();
    m_watcher.Join();
}

void CZRServerCom::CheckIFThread() {
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} Enthered CheckIFThread");
    // Without the event nothing could tell the thread to stop, so it ends at once and a join
    // returns quickly.
    if (!m_hWatcherStopEvent) return;
    const WaitItem stop = m_hWatcherStopEvent->AsWaitItem();
    // This wait is both the pause between two looks and the way out: a time-out means look again,
    // while a set event or a failed wait ends the loop. The interval is read anew for each wait,
    // so a change takes effect from the next one.
    while (qv::platform::WaitForOne(stop, m_watchInterval.load()) == qv::platform::kWaitTimedOut) {
        if (!WatchOnce()) return;
    }
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} Exit CheckIFThread");
}

// Takes one look at the interface and returns false when the watching is over. What cannot be
// found out, such as a missing socket, local address or interface list, is no reason to end the
// link; the look is repeated after the next interval.
bool CZRServerCom::WatchOnce() {
    const int32_t status = m_session.GetSessionStatus();
    if (status == ZRSESSION_STATUS_DISCONNECTING || status == ZRSESSION_STATUS_DISCONNECTED) {
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} Seems like the zrcon was disconnected");
        return false;
    }
    // While the session is still connecting, the look is put off to the next round.
    if (status == ZRSESSION_STATUS_CONNECTING) return true;
    const Net::SocketHandle socket = m_client ? m_client->GetSocket() : Net::INVALID_SOCKET_HANDLE;
    if (socket == Net::INVALID_SOCKET_HANDLE) {
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} Failed int getting NIC Status");
        return true;
    }
    // The tunnel socket's own local address tells which interface carries the link, so other
    // interfaces may come and go without effect.
    const std::string local = qv::platform::SocketLocalAddressText(socket);
    if (local.empty()) return true;
    if (local == "127.0.0.1" || local == "::1") {
        // A local relay carries the tunnel: there is no interface to watch.
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} Security trap Detected!!");
        return false;
    }
    const std::optional<int> oper = GetIfOperStatus(local);
    if (!oper) return true;
    Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} NIC Status(%s) is %d", local, *oper);
    if (*oper == IF_OPER_UP) {
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} IF  Opertional");
        return true;
    }
    if (*oper == IF_OPER_DOWN || *oper == IF_OPER_NOT_PRESENT) {
        // The watcher only signals and ends; the loop thread does the disconnect in OnZRExit.
        if (m_hExitEvent) m_hExitEvent->Set();
        Text(LOG_CAT_SERVICE, "SERVICE:{CZRServerCom::CheckIFThread} Disconnection Detected!!");
        return false;
    }
    return true;
}

// Runs on the loop's thread after OnLinkEnded or the watcher has set the exit event. It
// disconnects the client, lets the base class stop and then ends the loop. The base class's OnStop
// is named directly, so the override in this class is not called.
int CZRServerCom::OnZRExit() {
    Info(kLogOnZRExit);
    DisconnectClient();
    CZRThread::OnStop();
    EndLoop();
    Info(kLogOnZRExitFin);
    return 1;
}

// --- the thread ---

int CZRServerCom::OnZRExitCallback(CZRThread* thread, WaitItem) {
    // The cast holds because InitThread of this class is what registers the two callbacks.
    return static_cast<CZRServerCom*>(thread)->OnZRExit();
}

int CZRServerCom::OnSendCallback(CZRThread* thread, WaitItem) {
    return static_cast<CZRServerCom*>(thread)->OnSend();
}

// Prepares the loop: after the base class's own set-up it registers the exit event with
// OnZRExitCallback and the send list's event with OnSendCallback. A return of 0 means that the
// thread is not ready, with the reason in the error code.
int CZRServerCom::InitThread() {
    Info(kLogInitThread);
    if (!CZRThread::InitThread()) {
        Fatal(kLogInitThreadBase, LOG_CAT_SERVER, GetErrorCode());
        return 0;
    }
    // Without the exit event a lost link could not end the loop, and without the send list there
    // would be no event to wake OnSend.
    if (!m_hExitEvent || !m_sendList) {
        SetErrorCode(ZRSERVERCOM_E_THREAD_INIT);
        Fatal(kLogInitThreadSendList, LOG_CAT_SERVER, GetErrorCode());
        return 0;
    }
    if (!AddEvent(*m_hExitEvent, &CZRServerCom::OnZRExitCallback)) {
        // The code that AddEvent left is kept and one bit is added to it, so the value shows both
        // the cause and the step that failed.
        SetErrorCode(GetErrorCode() | ZRSERVERCOM_E_ADD_EVENT_BIT);
        Fatal(kLogInitThreadExitEvent, LOG_CAT_SERVER, GetErrorCode());
        return 0;
    }
    if (!AddEvent(m_sendList->GetEvent(), &CZRServerCom::OnSendCallback)) {
        SetErrorCode(GetErrorCode() | ZRSERVERCOM_E_ADD_EVENT_BIT);
        Fatal(kLogInitThreadWriteEvent, LOG_CAT_SERVER, GetErrorCode());
        return 0;
    }
    // Done last, when both events are in place, so a failed set-up leaves the priority as it was.
    qv::platform::RaiseCurrentThreadPriority();
    Info(kLogInitThreadOk);
    return 1;
}

void CZRServerCom::ExitThread() {
    CZRThread::ExitThread();
    // Both events leave the loop's list before Teardown destroys the exit event, so the list keeps
    // no wait item of an event that is gone.
    if (m_hExitEvent) RemoveEvent(m_hExitEvent->AsWaitItem());
    if (m_sendList) RemoveEvent(m_sendList->GetEvent());
    // The client first (its threads call back into this object), then the watcher, then
    // the events they set.
    Teardown();
}

// Adds only log lines around the base class's stop. The client is not disconnected here; that
// happens in Teardown when the thread exits.
int CZRServerCom::OnStop() {
    Info(kLogOnStop);
    int result = CZRThread::OnStop();
    Info(kLogOnStopFin);
    return result;
}

// Logs around the base class's pause and returns its result; neither the client nor the watcher is
// told of it here.
int CZRServerCom::Pause() {
    Info(kLogPause);
    int result = CZRThread::Pause();
    Info(kLogPauseFin);
    return result;
}

// Undoes Pause through the base class and, like it, does not touch the client or set up the link
// again.
int CZRServerCom::Restart() {
    Info(kLogRestart);
    int result = CZRThread::Restart();
    Info(kLogRestartFin);
    return result;
}
