/*
 * Keeps one connection in memory and converts it to and from its XML element. The setters store a
 * value and, apart from the password's, log it; texts that must stay on one line are checked
 * first. The broker table is reached through the current broker number, so that number has to be
 * chosen before a broker is set or fetched. Writing and reading use the same three child elements,
 * network, user and server, and the same keywords and tags, so a change on one side needs its
 * match on the other.
 */
#include "common/config_connection_con_info.h"

#include <optional>

#include "common/hresult.h"
#include "common/log_output.h"
#include "common/xml_element.h"
#include "platform/base/format.h"

namespace {

// Index 0 gives "broker" and index 31 gives "broker_31". ToXML and FromXML both take their tags
// from here, which keeps the two in step.
std::string BrokerTag(uint32_t index) {
    return index == 0 ? std::string("broker")
                      : qv::platform::Format("broker_%d", index).value_or(std::string());
}

// The length 3 is given because a view made from the bare literal would end before the NUL, and
// NUL would then pass. An empty text is accepted.
bool IsLineSafe(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// A refused text is not logged: it may be a password, and its line breaks would split the log line.
bool RefuseText(const char* format) {
    // The format gets the error code as its sole argument, so it must hold exactly one conversion,
    // the %08x.
    LogWarn(g_pConfLog, LOG_CAT_CONF, format, E_INVALIDARG);
    return false;
}

// TRUE and FALSE appear in log lines, while ON and OFF are what ToXML writes. FromXML compares
// with "ON", so the spelling of OnOff is part of the file format.
const char* TrueFalse(bool on) { return on ? "TRUE" : "FALSE"; }
const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

// CONN_LAYER_NONE and numbers without a keyword become an empty text, so such a number cannot be
// told from NONE in the file.
const char* LayerKeyword(int32_t layer) {
    switch (layer) {
        case CONN_LAYER_PPP:
            return "PPP";
        case CONN_LAYER_HUB:
            return "HUB";
        default:
            return "";
    }
}

// The comparison is exact: "PPP" gives 2 and "HUB" gives 1, while "ppp" or an empty text gives
// CONN_LAYER_NONE.
int32_t LayerFromKeyword(std::string_view keyword) {
    if (keyword == "PPP") return CONN_LAYER_PPP;
    if (keyword == "HUB") return CONN_LAYER_HUB;
    return CONN_LAYER_NONE;
}

}  // namespace

CConfigConnectionConInfo::CConfigConnectionConInfo() = default;
CConfigConnectionConInfo::~CConfigConnectionConInfo() = default;

std::string CConfigConnectionConInfo::GetBroker() const {
    // SetBrokerNumber and FromXML do no range check, so it is made here: 31 is the last valid
    // index, and 32 would read past the array.
    if (brokernumber_ >= CONN_BROKER_COUNT) return {};
    return brokers_[brokernumber_];
}

bool CConfigConnectionConInfo::SetName(std::string_view name) {
    if (!IsLineSafe(name))
        return RefuseText(
            "LIB_CONF:{CConfigConnectionConInfo::SetName} [E%08x]a name may not hold CR, LF or NUL");
    name_ = name;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionConInfo::SetName} name=%s", name_);
    return true;
}

bool CConfigConnectionConInfo::SetUser(std::string_view user) {
    if (!IsLineSafe(user))
        return RefuseText(
            "LIB_CONF:{CConfigConnectionConInfo::SetUser} [E%08x]a user name may not hold CR, LF or NUL");
    username_ = user;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionConInfo::SetUser} username=%s",
                 username_);
    return true;
}

bool CConfigConnectionConInfo::SetPassword(std::string_view password) {
    if (!IsLineSafe(password))
        return RefuseText(
            "LIB_CONF:{CConfigConnectionConInfo::SetPassword} [E%08x]a password may not hold CR, LF or NUL");
    password_ = password;
    return true;
}

// The target entry is the one chosen by the last SetBrokerNumber or FromXML. After
// SetBrokerNumber(3) the text lands in brokers_[3], which ToXML writes as "broker_3".
bool CConfigConnectionConInfo::SetBroker(std::string_view broker) {
    if (brokernumber_ >= CONN_BROKER_COUNT) {
        LogWarn(g_pConfLog, LOG_CAT_CONF,
                "LIB_CONF:{CConfigConnectionConInfo::SetBroker} [E%08x]brokernumber=%lu lies outside 0..%u, "
                "broker not set",
                E_INVALIDARG, brokernumber_, CONN_BROKER_COUNT - 1);
        return false;
    }
    brokers_[brokernumber_] = broker;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionConInfo::SetBroker}  broker=%s",
                 brokers_[brokernumber_]);
    return true;
}

void CConfigConnectionConInfo::SetBrokerV6(std::string_view broker) {
    brokerV6_ = broker;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionConInfo::SetBrokerV6}  brokerV6=%s",
                 brokerV6_);
}

// Takes any number. GetBroker and SetBroker refuse to use one above 31, and ToXML writes it
// unchanged.
void CConfigConnectionConInfo::SetBrokerNumber(uint32_t number) {
    brokernumber_ = number;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF,
                 "LIB_CONF:{CConfigConnectionConInfo::SetBrokerNumber} brokernumber=%d", number);
}

void CConfigConnectionConInfo::SetLayer(int32_t layer) {
    layer_ = layer;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionConInfo::SetLayer} layer=%d", layer);
}

void CConfigConnectionConInfo::SetEncryption(bool on) {
    encryption_ = on;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionConInfo::SetEncryption} encryption=%s",
                 TrueFalse(on));
}

void CConfigConnectionConInfo::SetKeepconnect(bool on) {
    keepconnect_ = on;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF,
                 "LIB_CONF:{CConfigConnectionConInfo::SetKeepconnect} keepconnect=%s", TrueFalse(on));
}

void CConfigConnectionConInfo::SetV6Conn(bool on) {
    v6conn_ = on;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionConInfo::SetV6Conn} v6conn=%s",
                 TrueFalse(on));
}

void CConfigConnectionConInfo::SetServerCertCheck(bool on) {
    servercertcheck_ = on;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF,
                 "LIB_CONF:{CConfigConnectionConInfo::SetServerCertCheck} servercertcheck=%s", TrueFalse(on));
}

// Every broker element is written, empty ones too, so the table's shape is plain in the file.
bool CConfigConnectionConInfo::ToXML(CXMLElement& parent) {
    // The first failed write ends the conversion, and what was written before it stays in the
    // tree. A caller that gets false must not save that tree.
    if (!WriteString(parent, "name", name_)) return false;

    auto network = parent.GetChild("network");
    if (!network || !WriteString(*network, "layer", LayerKeyword(layer_)) ||
        !WriteString(*network, "encryption", encryption_ ? "SSL" : "NonSSL"))
        return false;

    auto user = parent.GetChild("user");
    if (!user || !WriteString(*user, "username", username_) || !WriteString(*user, "password", password_) ||
        !WriteString(*user, "keepconnect", OnOff(keepconnect_)) ||
        !WriteString(*user, "v6conn", OnOff(v6conn_)) ||
        !WriteString(*user, "brokernumber",
                     qv::platform::Format("%lu", brokernumber_).value_or(std::string())) ||
        !WriteString(*user, "servercertcheck", OnOff(servercertcheck_)))
        return false;

    auto server = parent.GetChild("server");
    if (!server) return false;
    for (uint32_t i = 0; i < CONN_BROKER_COUNT; ++i)
        if (!WriteString(*server, BrokerTag(i), brokers_[i])) return false;
    return WriteString(*server, "brokerV6", brokerV6_);
}

// Fields are filled while reading, so a failure halfway leaves a mix of old and new values.
// CConfigConnectionList::SetParam therefore reads into a fresh object and drops it on failure.
bool CConfigConnectionConInfo::FromXML(CXMLElement& parent) {
    if (!ReadString(parent, "name", name_)) return false;

    auto network = parent.GetChild("network");
    if (!network) return false;
    // The optionals separate a failed read, which ends the conversion, from a successful one that
    // yields no keyword, which leaves the field at its present value.
    std::optional<std::string> layer;
    std::optional<std::string> encryption;
    if (!ReadKeyword(*network, "layer", layer) || !ReadKeyword(*network, "encryption", encryption))
        return false;
    if (layer) layer_ = LayerFromKeyword(*layer);
    // Exactly "SSL" turns encryption on; a different keyword turns it off.
    if (encryption) encryption_ = *encryption == "SSL";

    auto user = parent.GetChild("user");
    if (!user) return false;
    // Follows the same rule for the user flags: no keyword keeps the flag, "ON" sets it, and
    // another keyword clears it.
    auto readOnOff = [&user](std::string_view tag, bool& flag) {
        std::optional<std::string> keyword;
        if (!ReadKeyword(*user, tag, keyword)) return false;
        if (keyword) flag = *keyword == "ON";
        return true;
    };
    if (!ReadString(*user, "username", username_) || !ReadString(*user, "password", password_) ||
        !readOnOff("keepconnect", keepconnect_) || !readOnOff("v6conn", v6conn_) ||
        !ReadUInt32(*user, "brokernumber", brokernumber_) || !readOnOff("servercertcheck", servercertcheck_))
        return false;

    auto server = parent.GetChild("server");
    if (!server) return false;
    // A broker element that cannot be got leaves that entry as it is.
    for (uint32_t i = 0; i < CONN_BROKER_COUNT; ++i) ReadString(*server, BrokerTag(i), brokers_[i]);
    return ReadString(*server, "brokerV6", brokerV6_);
}
