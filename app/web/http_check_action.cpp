/*
 * Sends one POST to the URL and turns its outcome into the inherited state and an error number.
 * StatusSink notes the status and declines the body, which ends the exchange early; Run has to
 * tell that apart from a stop asked for through the flag.
 */
#include "app/web/http_check_action.h"

#include "platform/base/format.h"
#include "platform/inet/inet_request.h"

namespace {

constexpr const char* USER_AGENT = "QVClient";

// Takes the status and nothing of the body.
class StatusSink : public qv::platform::InetReplySink {
public:
    explicit StatusSink(const std::atomic<bool>* stop) : m_stop(stop) {}
    void OnHeader(int status, std::optional<uint64_t>) override { m_status = status; }
    bool OnData(std::string_view) override { return false; }
    bool ShouldStop() override { return m_stop && m_stop->load(); }
    int status() const { return m_status; }

private:
    const std::atomic<bool>* m_stop;
    int m_status = 0;
};

}  // namespace

HTTPCheckAction::HTTPCheckAction(std::string name, std::string key, std::string url)
    : CheckAction(std::move(name), std::move(key)), m_url(std::move(url)) {}

std::string HTTPCheckAction::Describe() const {
    return qv::platform::Format("%s to %s", m_name, m_url).value_or("");
}

std::string HTTPCheckAction::Report() {
    m_report = qv::platform::Format("%s=%d&%s_URL=%s", m_key, m_state, m_key, m_url).value_or("");
    return m_report;
}

void HTTPCheckAction::Run() {
    m_state = 1;
    m_errorCode = 0;
    // State 1 with error 0 marks an address that could not be split.
    if (!qv::platform::SplitInetUrl(m_url)) return;

    qv::platform::InetRequest request;
    request.method = "POST";
    request.url = m_url;
    request.userAgent = USER_AGENT;
    request.proxyMode = qv::platform::InetProxyMode::kSystem;
    request.ignoreCertErrors = m_ignoreCertErrors;
    StatusSink sink(m_stop);
    qv::platform::InetOutcome outcome = qv::platform::PerformInetRequest(request, sink);
    // A 404 page, for example, is cut off by the sink with its status noted and counts as
    // answered; the same cut with the stop flag set counts as failed.
    bool answered = outcome.error == 0 || (outcome.stopped && sink.status() != 0 && !sink.ShouldStop());
    if (answered) {
        m_state = 0;
        return;
    }
    m_errorCode = outcome.inetError;
}
