/*
 * Turns each account action into one GET request and its answer into a result code and a payload.
 * The public action methods only list their fields; SendAction builds query and URL, performs the
 * request with an AnswerSink that limits what is read, and either parses the answer or goes
 * through Fail. An action replaces the result code, payload and error text of the one before, so
 * they must be read before the next is sent.
 */
#include "app/web/web_action_request.h"

#include <climits>
#include <optional>

#include "common/log_output.h"
#include "platform/base/text.h"
#include "platform/inet/inet_request.h"

namespace {

constexpr const char* USER_AGENT = "QVsa";
constexpr std::string_view ANSWER_LINE_END = "\r\n";

// The actions that carry the account's password.
bool CarriesPassword(std::string_view action) {
    // SendAction logs a warning for these when the scheme is plain http, so an action that gains a
    // password field has to be listed here.
    return action == "reqConfirmMail" || action == "authorize" || action == "changePassword" ||
           action == "setFilteringLevel" || action == "getProperties";
}

// The leading decimal number of a text, as the runtime's atoi reads it: blanks, a sign,
// digits; 0 when there is none.
int LeadingNumber(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size() && (text[pos] == ' ' || (text[pos] >= '\t' && text[pos] <= '\r'))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
    long long value = 0;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
        value = value * 10 + (text[pos] - '0');
        // Pinned one past INT_MAX, the value cannot overflow however many digits follow: a further
        // 9 takes 2147483648 to 21474836489, which is pinned again. With a minus it becomes
        // exactly INT_MIN, without one it is cut to INT_MAX below.
        if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The answer as text: bytes that are no UTF-8 become U+FFFD.
std::string AnswerText(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // DecodeUtf8 moves pos on, so the loop needs no step of its own.
    size_t pos = 0;
    while (pos < bytes.size()) qv::platform::AppendUtf8(out, qv::platform::DecodeUtf8(bytes, pos));
    return out;
}

// Reads a 200 answer whole up to the limit; any other status is not read at all.
class AnswerSink : public qv::platform::InetReplySink {
public:
    explicit AnswerSink(const std::atomic<bool>* stop) : m_stop(stop) {}

    void OnHeader(int status, std::optional<uint64_t>) override { m_status = status; }

    bool OnData(std::string_view bytes) override {
        // Refusing the data ends the transfer; SendAction still sees the status and returns 998.
        if (m_status != 200) return false;
        // The body never grows past the limit, so this cannot wrap below zero. With 65000 bytes
        // held and 1000 arriving, room is 536: those are kept, and the false below ends the
        // transfer with a shortened answer.
        size_t room = CWebActionRequest::MAX_ANSWER_BYTES - m_body.size();
        m_body.append(bytes.substr(0, room));
        return bytes.size() <= room;
    }

    bool ShouldStop() override { return m_stop && m_stop->load(); }

    const std::string& body() const { return m_body; }

private:
    const std::atomic<bool>* m_stop;
    int m_status = 0;
    std::string m_body;
};

}  // namespace

CWebActionRequest::CWebActionRequest(CLogOutput* log, QueryCopy copy) : m_log(log), m_queryCopy(copy) {}

void CWebActionRequest::SetCredentials(const std::string& email, const std::string& password) {
    m_email = email;
    m_password = password;
}

int CWebActionRequest::ReqConfirmMail(const std::string& email, const std::string& password,
                                      const std::string& mac, const std::string& user) {
    return SendAction("reqConfirmMail",
                      {{"email", email}, {"password", password}, {"mac", mac}, {"comusername", user}});
}

int CWebActionRequest::ConfirmPass(const std::string& email) {
    return SendAction("confirmPass", {{"email", email}});
}

int CWebActionRequest::ConfirmAuthUrl(const std::string& email) {
    return SendAction("confirmAuthUrl", {{"email", email}});
}

int CWebActionRequest::Authorize(const std::string& email, const std::string& password) {
    return SendAction("authorize", {{"email", email}, {"password", password}});
}

int CWebActionRequest::ChangePassword(const std::string& newPassword) {
    // The stored password stays as it was, even after a success; later actions send it until
    // SetCredentials is called.
    return SendAction("changePassword",
                      {{"email", m_email}, {"password", m_password}, {"newpassword", newPassword}});
}

int CWebActionRequest::SetFilteringLevel(int level) {
    return SendAction(
        "setFilteringLevel",
        {{"email", m_email}, {"password", m_password}, {"filteringlevel", std::to_string(level)}});
}

int CWebActionRequest::GetProperties() {
    return SendAction("getProperties", {{"email", m_email}, {"password", m_password}});
}

// Without fields the query is empty and the URL ends in ".do?".
int CWebActionRequest::InstallReport() { return SendAction("installReport", {}); }

std::string CWebActionRequest::BuildQuery(const std::vector<QueryField>& fields) {
    std::string query;
    for (const auto& [name, value] : fields) {
        if (!query.empty()) query += '&';
        // Names go in unescaped, so they must hold no character with a meaning in a query.
        query.append(name);
        query += '=';
        query += qv::platform::EscapeInetText(value);
    }
    return query;
}

std::string CWebActionRequest::BuildUrl(const std::string& base, std::string_view action,
                                        const std::string& query) {
    std::string url = base;
    if (url.empty() || url.back() != '/') url += '/';
    url.append(action);
    url += ".do?";
    url += query;
    return url;
}

std::pair<int, std::string> CWebActionRequest::ParseAnswer(std::string_view answer) {
    std::string text = AnswerText(answer);
    // An answer of "200", CR LF and "abc" gives 200 and "abc". Without a CR LF the whole text
    // counts as the first line and the payload is empty; a lone line feed does not end the line.
    size_t end = text.find(ANSWER_LINE_END);
    if (end == std::string::npos) return {LeadingNumber(text), std::string()};
    return {LeadingNumber(std::string_view(text).substr(0, end)), text.substr(end + ANSWER_LINE_END.size())};
}

int CWebActionRequest::Fail(std::string_view action, uint32_t error, std::string text) {
    m_errorText = std::move(text);
    m_resultCode = RESULT_REQUEST_FAILED;
    // Cleared so that an earlier answer is not taken for this one's.
    m_payload.clear();
    LogWarn(m_log, LOG_CAT_CLIENT, "SCAPP:{CWebActionRequest::SendAction} [E%08x]%s failed: %s", error,
            std::string(action), m_errorText);
    return m_resultCode;
}

int CWebActionRequest::SendAction(std::string_view action, const std::vector<QueryField>& fields) {
    const std::string query = BuildQuery(fields);
    qv::platform::InetRequest request;
    request.method = "GET";
    request.url = BuildUrl(m_baseUrl, action, query);
    request.userAgent = USER_AGENT;
    request.proxyMode = qv::platform::InetProxyMode::kSystem;
    request.ignoreCertErrors = m_ignoreCertErrors;
    if (m_queryCopy == QueryCopy::kBody) request.body = query;

    // The URL holds the account's password: only its parts before the query are logged.
    std::optional<qv::platform::InetUrl> url = qv::platform::SplitInetUrl(request.url);
    if (!url) return Fail(action, 0, "the address of the account service is not a valid http or https URL");
    if (url->scheme == "http" && CarriesPassword(action))
        LogWarn(m_log, LOG_CAT_CLIENT,
                "SCAPP:{CWebActionRequest::SendAction} [W%08x]%s sends the password without TLS to %s", 0u,
                std::string(action), url->host);

    AnswerSink sink(m_stop);
    qv::platform::InetOutcome outcome = qv::platform::PerformInetRequest(request, sink);
    // The sink itself stops the transfer on a status other than 200 or a body over the limit; both
    // are complete answers here. A transfer stopped through the flag is not, and becomes 999.
    bool completed = outcome.error == 0 || (outcome.stopped && outcome.status != 0 && !sink.ShouldStop());
    if (!completed) return Fail(action, outcome.inetError, outcome.message);

    m_errorText.clear();
    if (outcome.status != 200) {
        m_resultCode = RESULT_HTTP_ERROR;
        m_payload.clear();
        return m_resultCode;
    }
    // An empty or non-numeric first line gives the code 0.
    std::tie(m_resultCode, m_payload) = ParseAnswer(sink.body());
    return m_resultCode;
}
