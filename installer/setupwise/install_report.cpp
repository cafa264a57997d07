/*
 * Chooses the control server's address and sends the install report to it on a background thread.
 * Start hands Run a share of the State; Run stores the result and wakes the waiters, and WaitDone,
 * Done and GetResultCode read it under the same mutex. The stop flag is atomic instead, as the
 * request watches it while no lock is held.
 */
#include "installer/setupwise/install_report.h"

#include "app/web/web_action_request.h"
#include "common/config_connection_list.h"
#include "common/config_zr_client.h"

std::string InstallReportBaseUrl(CConfigZRClient& client, CConfigConnectionList& connections) {
    CConfigZRClientServerInfo* server = client.GetServerInfo();
    // The count is tested first, so item 0 is asked for only when there is one.
    bool v6 = connections.GetConnectionCount() > 0 && connections.GetConnectionItem(0)->GetV6Conn();
    std::string url = v6 ? server->GetCtrlServerV6() : server->GetCtrlServer();
    // The empty test guards back(), which must not be called on an empty string.
    if (url.empty() || url.back() != '/') url += '/';
    return url;
}

CInstallReport::CInstallReport() : m_state(std::make_shared<State>()) {}

CInstallReport::~CInstallReport() {
    // Stop is set before the join; the other way round, the join would wait for the request to run
    // its full course.
    m_state->stop = true;
    if (m_thread.joinable()) m_thread.join();
}

void CInstallReport::Start(const std::string& baseUrl) {
    // The thread is joined only in the destructor, so it stays joinable after it ends and a second
    // Start does nothing.
    if (m_thread.joinable()) return;
    m_thread = std::thread(&CInstallReport::Run, m_state, baseUrl);
}

void CInstallReport::Run(std::shared_ptr<State> state, std::string baseUrl) {
    // The installer's request sends its query in the address alone, with no body.
    CWebActionRequest request(nullptr, CWebActionRequest::QueryCopy::kNone);
    request.SetBaseUrl(baseUrl);
    request.SetStopFlag(&state->stop);
    int result = request.InstallReport();
    // Locked only after the request, so readers are not held up while it runs.
    std::lock_guard lock(state->mutex);
    state->result = result;
    state->done = true;
    state->over.notify_all();
}

bool CInstallReport::WaitDone(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_state->mutex);
    // The predicate covers a request that ended before the wait began, and wakeups without cause.
    return m_state->over.wait_for(lock, limit, [this] { return m_state->done; });
}

bool CInstallReport::Done() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->done;
}

int CInstallReport::GetResultCode() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->result;
}
