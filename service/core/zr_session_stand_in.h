#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/base/event.h"
#include "service/core/zr_session_interface.h"

// One step that a stand-in session takes when it is told to.
struct ZRStandInStep {
    enum class Kind { kConnecting, kProgress, kConnected, kQuery, kEnd };

    static ZRStandInStep Connecting() { return {Kind::kConnecting}; }
    // ZRSESSION_STATUS_CONNECTING_ZR or ZRSESSION_STATUS_CONFIGURATION.
    static ZRStandInStep Progress(int32_t status) { return {Kind::kProgress, status}; }
    static ZRStandInStep Connected(std::string address) { return {Kind::kConnected, 0, std::move(address)}; }
    // A certificate question (message 1010, 1027 or 1032); it waits for the answer.
    static ZRStandInStep Query(uint32_t messageId, std::string certificateText) {
        return {Kind::kQuery, 0, std::move(certificateText), messageId};
    }
    // The session ends with its final INFORMATION (messageId and text), its reason and
    // the next action that its result asks for.
    static ZRStandInStep End(int nextAction, uint32_t reason, uint32_t messageId, std::string text = {}) {
        return {Kind::kEnd, 0, std::move(text), messageId, nextAction, reason};
    }

    Kind kind = Kind::kConnecting;
    int32_t status = 0;
    std::string text;
    uint32_t messageId = 0;
    int nextAction = ZRSESSION_NEXT_NORMAL_EXIT;
    uint32_t reason = ZRSESSION_REASON_NORMAL;
};

// What one stand-in session is told, and what may be seen of it: shared between whoever
// tells it (a test, the build's default plan) and the session, which may be gone already.
class CZRStandInScript {
public:
    CZRStandInScript();

    // Any thread: the session takes the steps in order.
    void Push(ZRStandInStep step);
    // The session's end pauses right after it set this status (disconnecting or
    // disconnected) until Release, so that a status request can find it there. Each
    // Release lets one pause go.
    void HoldAt(int32_t status);
    void Release();
    // The next action that a stop from outside gives (normally NORMAL_EXIT): a session
    // whose link fails just as the user disconnects.
    void SetNextActionOnStop(int nextAction);
    int GetNextActionOnStop() const;

    // The settings the session was made with (set by the factory).
    ZRSessionSettings GetSettings() const;
    void SetSettings(const ZRSessionSettings& settings);

    // For the session.
    std::optional<ZRStandInStep> Take();
    qv::platform::WaitItem GetStepEvent() const { return m_stepEvent->AsWaitItem(); }
    void SignalStep() const { m_stepEvent->Set(); }
    bool IsHeldAt(int32_t status) const;
    bool WaitForRelease(std::chrono::milliseconds limit) const;

private:
    mutable std::mutex m_lock;
    std::deque<ZRStandInStep> m_steps;
    std::set<int32_t> m_holds;
    ZRSessionSettings m_settings;
    std::optional<qv::platform::Event> m_stepEvent;     // auto reset
    std::optional<qv::platform::Event> m_releaseEvent;  // auto reset
    int m_nextActionOnStop = ZRSESSION_NEXT_NORMAL_EXIT;
};

// A session without a tunnel: it walks the status sequence as its script tells it and
// reports each step as a real session does. It lets the service core be tested, and the
// program run where there is no driver host.
class CZRSessionStandIn : public CZRSessionInterface {
public:
    CZRSessionStandIn(CZRSessionOwner& owner, const ZRSessionSettings& settings,
                      std::shared_ptr<CZRStandInScript> script);

    std::string GetName() const override { return m_name; }
    int32_t GetSessionStatus() const override { return m_sessionStatus.load(); }
    std::string GetAddressText() const override;
    uint32_t GetDisconnectReason() const override { return m_reason.load(); }
    std::optional<ZRSessionQuery> GetPendingQuery() const override;
    int AnswerSession(int yes) override;
    int GetExitNextCommand() override { return m_nextAction.load(); }
    bool GetCertificateAnswer() const override { return m_certificateAnswer.load(); }
    bool GetKeepConnect() const override { return m_keepConnect; }

    int InitThread() override;
    void ExitThread() override;
    int OnStop() override;

private:
    static int OnStepEvent(CZRThread* thread, qv::platform::WaitItem event);
    void RunSteps();
    void TakeStep(const ZRStandInStep& step);
    void ResolveQuery(bool yes);
    void End(int nextAction, uint32_t reason, uint32_t messageId, std::string text);
    void HoldIfAsked(int32_t status);

    const std::string m_name;
    const bool m_keepConnect;
    std::shared_ptr<CZRStandInScript> m_script;
    std::atomic<int32_t> m_sessionStatus{ZRSESSION_STATUS_CREATED};
    std::atomic<uint32_t> m_reason{ZRSESSION_REASON_NORMAL};
    std::atomic<int> m_nextAction{ZRSESSION_NEXT_NORMAL_EXIT};
    std::atomic<bool> m_certificateAnswer{false};
    std::atomic<bool> m_ended{false};
    mutable std::mutex m_lock;  // the texts and the question below
    std::string m_addressText;
    std::optional<ZRSessionQuery> m_query;
    std::optional<bool> m_answer;  // given before or while a question waits
    uint32_t m_endMessageId = 0;
    std::string m_endText;
};

// Sessions for a run without a driver host: each reports CONNECTING,
// says in the log that it has no tunnel, and ends as an internal error of the service
// (INFORMATION 1014, DISCONNECTED "CONNECTERR", no reconnect).
ZRSessionFactory MakeStandInSessionFactory();
