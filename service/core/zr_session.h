#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/event.h"
#include "service/core/thread_event.h"
#include "service/core/zr_server_com.h"
#include "service/core/zr_session_interface.h"
#include "service/frame_path/zr_packet_list.h"
#include "service/frame_path/zr_send_packet_list.h"
#include "service/frame_path/zr_vnic_com.h"

// Error codes of the session.
inline constexpr HRESULT ZRSESSION_E_NO_SETTINGS = 0x80010003;  // connection or proxy record missing
inline constexpr HRESULT ZRSESSION_E_NO_ANSWER_EVENT = 0x80010004;
inline constexpr HRESULT ZRSESSION_E_CHILD = 0x80010005;  // a child that is not the server link
inline constexpr HRESULT ZRSESSION_E_ALLOC = 0x80000006;
inline constexpr HRESULT ZRSESSION_E_NO_ADAPTER = 0x80000001;

// How long the session's loop waits before its (idle) timer, and how often a stop repeats
// its cancel of a connect that is still running.
inline constexpr uint32_t ZRSESSION_LOOP_TIMEOUT = 10000;
inline constexpr std::chrono::milliseconds ZRSESSION_CANCEL_INTERVAL{100};
// How often a session waiting for the global critical section looks again.
inline constexpr std::chrono::milliseconds ZRSESSION_SECTION_POLL{20};

// The names of the certificate question's answer events.
inline constexpr const char* ZRSESSION_ANSWER_YES = "ANSWER_YES";
inline constexpr const char* ZRSESSION_ANSWER_NO = "ANSWER_NO";

// The thread of one active connection. Its start-up takes an adapter, lets the server
// link ask the broker and log in (the whole connect phase holds the global critical
// section, so no two sessions ever set up at once), connects the adapter and starts the
// server link's thread; its loop then moves frames between the adapter and the packet
// lists, holding the adapter's reads back while the send list is full. It reports each
// step to the user interface, asks the user about untrusted certificates, and at its end
// says why, with a message number, a disconnect reason and the next action.
//
// Threads: the session's own thread runs the start-up (with the server link's Connect and
// the certificate question), the loop and the end. The service thread calls Stop,
// AnswerSession and the getters; the server link's threads call the CZRServerComSession
// operations marked "any thread". A stop from the service thread cancels every phase at
// once: a waiting question, a connect in progress (through the tunnel client's
// disconnect) and the wait for the global critical section; a stopped session always ends
// as an ordered stop (NORMAL_EXIT, "NORMAL").
class CZRSession : public CZRSessionInterface, public CZRServerComSession {
public:
    CZRSession(CZRSessionOwner& owner, const ZRSessionSettings& settings);
    ~CZRSession() override;

    void SetForce(int force);

    // CZRSessionInterface (service thread).
    std::string GetName() const override { return m_name; }
    int32_t GetSessionStatus() const override { return m_sessionStatus.load(); }
    std::string GetAddressText() const override;
    uint32_t GetDisconnectReason() const override { return m_reason.load(); }
    std::optional<ZRSessionQuery> GetPendingQuery() const override;
    int AnswerSession(int yes) override;
    int GetExitNextCommand() override;
    bool GetCertificateAnswer() const override { return m_certificateAnswer.load() != 0; }
    bool GetKeepConnect() const override { return m_keepConnect; }

    // CZRServerComSession.
    void SetResultCode(uint32_t code) override { m_resultCode = code; }
    uint32_t GetResultCode() const override { return m_resultCode.load(); }
    void SetSessionStatus(int32_t status) override;
    void SetReasonText(const std::string& text) override;
    int Connected() override;
    int WaitAnserCA(const std::string& certificateText, uint32_t messageId) override;
    void SetCertificateAnswer(int accepted) override { m_certificateAnswer = accepted; }
    // A certificate is accepted by its fingerprint (or text) and connection, which only its
    // question knows: these record the certificate just accepted, and the check stays on
    // (false) so that WaitAnserCA answers at once for a certificate accepted before.
    void AddAcceptedBrokerCert(const std::string& name) override;
    bool IsAcceptedBrokerCert(const std::string& name) const override;
    void AddAcceptedServerCert(const std::string& name) override;
    bool IsAcceptedServerCert(const std::string& name) const override;
    void SetAdapterAddresses(const std::string& address, const std::string& secondAddress) override;
    void SetAdapterDNSList(const std::vector<std::string>& servers) override;
    void SetAdapterRouteList(const std::vector<std::string>& routes) override;
    std::string GetAntiOverlapString() const override;
    std::string GetConfigFolder() const override;

    // CZRThread.
    int Stop() override;
    int OnStop() override;
    int OnChildStop(ZRThreadHandle childThread) override;
    int InitThread() override;
    void ExitThread() override;
    // The loop was quiet for its time-out: packet lists idle for long give their memory back.
    int OnTimer() override;

    // Records a result (the first failure wins) and ends the loop.
    void Disconnect(uint32_t code);
    int ConnectZRServer();
    int OnConnected();
    int AddVNICEvent();
    int InitCertEvent();
    void SendDisconnectedInformation();
    void ExitSession();

private:
    static int OnConnectedCallback(CZRThread* thread, qv::platform::WaitItem event);
    static int OnReadCallback(CZRThread* thread, qv::platform::WaitItem event);
    static int OnWriteCallback(CZRThread* thread, qv::platform::WaitItem event);
    static int OnWriteCompleteCallback(CZRThread* thread, qv::platform::WaitItem event);
    static int OnSendSpaceCallback(CZRThread* thread, qv::platform::WaitItem event);
    static int OnCompletionsCallback(CZRThread* thread, qv::platform::WaitItem event);
    // The adapter's read completed (or, with completions, its completions wait).
    int OnRead(bool completions);
    // The adapter's read events in and out of the table.
    void AddReadEvents();
    void RemoveReadEvents();
    int OnSendSpace();
    bool EnterGlobalSection();
    void LeaveGlobalSection();
    // Cancels the server link's connect while one runs (service thread).
    void CancelConnect();
    bool IsStopping() const { return m_bStopping.load(); }

    const std::string m_name;
    const bool m_keepConnect;
    ZRSessionSettings m_settings;  // the copies the session works on
    std::unique_ptr<CZRVNICCom> m_vnic;
    std::unique_ptr<CZRPacketList> m_recvPacList;
    std::unique_ptr<CZRSendPacketList> m_sendPacList;
    // Owned here until it is started, then by the child list. m_linkLock guards the
    // pointer and m_connectRunning against a stop from the service thread.
    CZRServerCom* m_serverCom = nullptr;
    mutable std::mutex m_linkLock;
    bool m_connectRunning = false;
    std::optional<qv::platform::Event> m_connectFinished;  // auto reset
    std::optional<qv::platform::Event> m_stopRequested;    // manual reset, set by Stop
    int m_force = 0;
    std::atomic<uint32_t> m_resultCode{0};
    std::atomic<int32_t> m_sessionStatus{ZRSESSION_STATUS_CREATED};
    std::atomic<uint32_t> m_reason{ZRSESSION_REASON_NORMAL};
    bool m_reasonDecided = false;  // session thread
    bool m_serverComStarted = false;
    bool m_adapterConnected = false;
    bool m_waitingForSpace = false;        // the read event is out of the table
    qv::platform::WaitItem m_completions;  // the adapter's completions, taken on this thread
    bool m_globalLockHeld = false;
    std::atomic<bool> m_bStopping{false};
    std::atomic<int> m_certificateAnswer{0};
    // The certificate question: its events, the question while it waits, and what
    // identifies the certificate the user accepted last (session thread).
    mutable std::mutex m_certLock;
    CThreadEvent m_certEvents;
    std::optional<ZRSessionQuery> m_pendingQuery;
    std::string m_askedCertificate;
    mutable std::mutex m_textLock;  // the two texts below
    std::string m_reasonText;
    std::string m_addressText;
};

// The factory of the tunnel sessions: the service's default.
ZRSessionFactory MakeSessionFactory();
