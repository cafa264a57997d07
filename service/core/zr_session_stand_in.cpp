/*
 * Runs a session that has no tunnel from a queue of scripted steps. Push queues a step and signals
 * the script's step event; the session's own thread wakes in its event loop, and RunSteps takes
 * steps until the queue is empty, a question is open or the session has ended. TakeStep changes
 * the status and reports to the owner, while End records the outcome and lets the loop finish,
 * after which ExitThread sends the closing reports. The script is shared and guarded by its own
 * lock; the session's lock guards its texts, question and answer.
 */
#include "service/core/zr_session_stand_in.h"

#include "common/log_output.h"
#include "service/service_log_ids.h"

using namespace std::chrono_literals;
using qv::platform::Event;

namespace {

using namespace ServiceLog::SessionStandIn;
// A hold that nobody releases does not keep the service from ending.
constexpr std::chrono::milliseconds kHoldLimit = 30s;

}  // namespace

CZRStandInScript::CZRStandInScript()
    : m_stepEvent(std::move(Event::Create(Event::Mode::kAutoReset)).value()),
      m_releaseEvent(std::move(Event::Create(Event::Mode::kAutoReset)).value()) {}

void CZRStandInScript::Push(ZRStandInStep step) {
    {
        std::lock_guard lock(m_lock);
        m_steps.push_back(std::move(step));
    }
    // Several pushes may leave just one signal on an auto-reset event, so RunSteps empties the
    // queue on a wake instead of taking a single step.
    m_stepEvent->Set();
}

void CZRStandInScript::HoldAt(int32_t status) {
    std::lock_guard lock(m_lock);
    m_holds.insert(status);
}

// The signal stays until a wait takes it, so a Release that comes before the pause lets that pause
// pass at once.
void CZRStandInScript::Release() { m_releaseEvent->Set(); }

void CZRStandInScript::SetNextActionOnStop(int nextAction) {
    std::lock_guard lock(m_lock);
    m_nextActionOnStop = nextAction;
}

int CZRStandInScript::GetNextActionOnStop() const {
    std::lock_guard lock(m_lock);
    return m_nextActionOnStop;
}

ZRSessionSettings CZRStandInScript::GetSettings() const {
    std::lock_guard lock(m_lock);
    return m_settings;
}

void CZRStandInScript::SetSettings(const ZRSessionSettings& settings) {
    std::lock_guard lock(m_lock);
    m_settings = settings;
}

std::optional<ZRStandInStep> CZRStandInScript::Take() {
    std::lock_guard lock(m_lock);
    if (m_steps.empty()) return std::nullopt;
    ZRStandInStep step = std::move(m_steps.front());
    m_steps.pop_front();
    return step;
}

bool CZRStandInScript::IsHeldAt(int32_t status) const {
    std::lock_guard lock(m_lock);
    return m_holds.count(status) != 0;
}

// False means that the limit passed or the wait failed without a Release.
bool CZRStandInScript::WaitForRelease(std::chrono::milliseconds limit) const {
    return qv::platform::WaitForOne(m_releaseEvent->AsWaitItem(), limit) == 0;
}

CZRSessionStandIn::CZRSessionStandIn(CZRSessionOwner& owner, const ZRSessionSettings& settings,
                                     std::shared_ptr<CZRStandInScript> script)
    : CZRSessionInterface(owner),
      m_name(settings.name),
      m_keepConnect(settings.keepConnect),
      m_script(std::move(script)) {}

std::string CZRSessionStandIn::GetAddressText() const {
    std::lock_guard lock(m_lock);
    return m_addressText;
}

std::optional<ZRSessionQuery> CZRSessionStandIn::GetPendingQuery() const {
    std::lock_guard lock(m_lock);
    return m_query;
}

int CZRSessionStandIn::AnswerSession(int yes) {
    {
        // Any value but 1 counts as no. A further answer given before the first is used replaces
        // it.
        std::lock_guard lock(m_lock);
        // Without a question the answer waits for the next one, which then needs no asking.
        m_answer = yes == 1;
    }
    // An answer has no event of its own; the step event wakes the thread so that RunSteps looks at
    // the question again.
    m_script->SignalStep();
    return 1;
}

int CZRSessionStandIn::InitThread() {
    // When this fails, the loop is skipped but ExitThread still runs, and it then reports an
    // internal error because no End has set a message.
    if (!CZRThread::InitThread()) return 0;
    if (!AddEvent(m_script->GetStepEvent(), &CZRSessionStandIn::OnStepEvent)) return 0;
    // Steps pushed before the thread ran are taken at once.
    m_script->SignalStep();
    return 1;
}

int CZRSessionStandIn::OnStepEvent(CZRThread* thread, qv::platform::WaitItem) {
    // The cast holds because InitThread registers this callback on the session itself and the loop
    // passes its own object.
    static_cast<CZRSessionStandIn*>(thread)->RunSteps();
    return 1;
}

void CZRSessionStandIn::RunSteps() {
    // Steps queued behind a kEnd step stay in the script, since m_ended stops the loop right after
    // it.
    while (!IsStopRequested() && !m_ended) {
        std::optional<bool> answer;
        {
            std::lock_guard lock(m_lock);
            if (m_query) {
                // An open question holds back the steps behind it. With Connecting, Query,
                // Connected queued, the first run stops here after Query; AnswerSession(1) brings
                // the thread back, and Connected follows.
                if (!m_answer) return;
                answer = *m_answer;
                // An answer serves one question, so the next one has to be answered anew.
                m_answer.reset();
            }
        }
        // Handled outside the block above because ResolveQuery takes m_lock itself.
        if (answer) {
            ResolveQuery(*answer);
            continue;
        }
        auto step = m_script->Take();
        if (!step) return;
        TakeStep(*step);
    }
}

void CZRSessionStandIn::TakeStep(const ZRStandInStep& step) {
    CZRSessionOwner& owner = GetOwner();
    switch (step.kind) {
        case ZRStandInStep::Kind::kConnecting:
            m_sessionStatus = ZRSESSION_STATUS_CONNECTING;
            owner.SendConnecting(m_name);
            break;
        case ZRStandInStep::Kind::kProgress:
            m_sessionStatus = step.status;
            owner.SendInformation(
                m_name,
                step.status == ZRSESSION_STATUS_CONFIGURATION ? IDS_MSG_CONFIGURATION : IDS_MSG_CONNECTING_ZR,
                "");
            // The progress status can be seen only while the owner handles the information; then
            // the session counts as connecting again.
            m_sessionStatus = ZRSESSION_STATUS_CONNECTING;
            break;
        case ZRStandInStep::Kind::kConnected: {
            {
                std::lock_guard lock(m_lock);
                // Stored before the status changes, so whoever sees CONNECTED also finds the
                // address.
                m_addressText = step.text;
            }
            m_sessionStatus = ZRSESSION_STATUS_CONNECTED;
            owner.SendConnected(m_name, step.text);
            break;
        }
        case ZRStandInStep::Kind::kQuery: {
            std::lock_guard lock(m_lock);
            m_query = ZRSessionQuery{step.messageId, step.text};
            if (m_answer) break;  // answered before it was asked: resolved by the caller's loop
            m_sessionStatus = ZRSESSION_STATUS_WAIT_ANSWER;
            owner.SendQuery(m_name, step.messageId, step.text);
            break;
        }
        case ZRStandInStep::Kind::kEnd:
            End(step.nextAction, step.reason, step.messageId, step.text);
            break;
    }
}

// A no ends the session with an error exit. A yes records the certificate answer and reports
// CONNECTING once more before the next step is taken.
void CZRSessionStandIn::ResolveQuery(bool yes) {
    {
        std::lock_guard lock(m_lock);
        m_query.reset();
    }
    if (!yes) {
        End(ZRSESSION_NEXT_ERR_EXIT, ZRSESSION_REASON_CONNECTERR, IDS_MSG_TLS_AUTH_ERROR, "");
        return;
    }
    m_certificateAnswer = true;
    m_sessionStatus = ZRSESSION_STATUS_CONNECTING;
    GetOwner().SendConnecting(m_name);
}

void CZRSessionStandIn::End(int nextAction, uint32_t reason, uint32_t messageId, std::string text) {
    // The first end wins: later calls change neither the action nor the message, and do not end
    // the loop again.
    if (m_ended.exchange(true)) return;
    m_nextAction = nextAction;
    m_reason = reason;
    {
        std::lock_guard lock(m_lock);
        m_endMessageId = messageId;
        m_endText = std::move(text);
    }
    EndLoop();
}

int CZRSessionStandIn::OnStop() {
    CZRThread::OnStop();
    // Stopped from outside (a user's DISCONNECT, the service's end): an ordered end.
    End(m_script->GetNextActionOnStop(), ZRSESSION_REASON_NORMAL, IDS_MSG_DISCONNECTED, "");
    // End leaves the reason alone if an end was already recorded; this line makes a stop report
    // the normal reason in that case too.
    m_reason = ZRSESSION_REASON_NORMAL;
    return 1;
}

void CZRSessionStandIn::ExitThread() {
    CZRThread::ExitThread();
    CZRSessionOwner& owner = GetOwner();
    {
        std::lock_guard lock(m_lock);
        // From here on no question is pending, so a status request during disconnecting cannot
        // offer one.
        m_query.reset();
    }
    m_sessionStatus = ZRSESSION_STATUS_DISCONNECTING;
    owner.SendDisConnecting(m_name);
    HoldIfAsked(ZRSESSION_STATUS_DISCONNECTING);
    uint32_t messageId;
    std::string text;
    {
        std::lock_guard lock(m_lock);
        // Zero means that End never ran, as after a failed InitThread.
        messageId = m_endMessageId ? m_endMessageId : IDS_MSG_INTERNAL_ERROR;
        text = m_endText;
    }
    m_sessionStatus = ZRSESSION_STATUS_DISCONNECTED;
    owner.SendInformation(m_name, messageId, text);
    owner.SendDisconnected(m_name, m_reason.load());
    // The pause follows the reports, so the owner has heard of the end while this thread is still
    // running.
    HoldIfAsked(ZRSESSION_STATUS_DISCONNECTED);
}

void CZRSessionStandIn::HoldIfAsked(int32_t status) {
    // The result is ignored: after the limit the session goes on ending as if released.
    if (m_script->IsHeldAt(status)) m_script->WaitForRelease(kHoldLimit);
}

ZRSessionFactory MakeStandInSessionFactory() {
    return [](CZRSessionOwner& owner,
              const ZRSessionSettings& settings) -> std::unique_ptr<CZRSessionInterface> {
        // Both steps are queued before the session exists; InitThread signals the step event, so
        // they run as soon as its thread starts. After the return the session alone keeps the
        // script alive.
        auto script = std::make_shared<CZRStandInScript>();
        script->SetSettings(settings);
        script->Push(ZRStandInStep::Connecting());
        script->Push(
            ZRStandInStep::End(ZRSESSION_NEXT_ERR_EXIT, ZRSESSION_REASON_CONNECTERR, IDS_MSG_INTERNAL_ERROR));
        LogWarnId(g_pServiceLog, LOG_CAT_SERVER, kLogNoTunnel, settings.name);
        return std::make_unique<CZRSessionStandIn>(owner, settings, std::move(script));
    };
}
