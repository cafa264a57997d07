/*
 * Runs one tunnel session on its own thread and reports its progress to the owning service.
 * InitThread enters the global section, makes the packet lists and the adapter object, and runs
 * the connect; the event set by Connected then brings OnConnected, which opens the adapter, starts
 * the server link and leaves the section. After that, event callbacks move frames between the
 * adapter and the packet lists. Disconnect records the result and ends the loop, and ExitThread
 * tears down and sends the final status. Stop comes from the service thread, so the link pointer
 * and the connect flag it looks at are guarded by m_linkLock.
 */
#include "service/core/zr_session.h"

#include <new>

#include "common/log_output.h"
#include "platform/base/thread.h"
#include "platform/base/wait.h"
#include "service/core/service_globals.h"
#include "service/core/zr_session_result.h"
#include "service/service_log_ids.h"

using qv::platform::Event;
using qv::platform::WaitItem;

namespace {

using namespace ServiceLog::Session;

constexpr uint32_t kCat = LOG_CAT_SERVER;

CLogOutput* Log() { return g_pServiceLog; }

// The fingerprint in hexadecimal; where the TLS layer gives none (all zero: a suite whose
// MAC is neither SHA-1 nor MD5, as with TLS 1.3) the certificate's shown text stands in.
std::string CertificateKey(const std::array<uint8_t, 20>& fingerprint, const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string key;
    bool zero = true;
    for (uint8_t b : fingerprint) {
        zero = zero && b == 0;
        key += digits[b >> 4];
        key += digits[b & 15];
    }
    // The prefixes keep the two kinds of key apart, so that a shown text can never equal a
    // fingerprint. A byte 0x3f adds "3f", which makes 40 digits for the 20 bytes.
    return zero ? "text:" + text : "sha:" + key;
}

}  // namespace

CZRSession::CZRSession(CZRSessionOwner& owner, const ZRSessionSettings& settings)
    : CZRSessionInterface(owner),
      m_name(settings.name),
      m_keepConnect(settings.keepConnect),
      m_settings(settings) {
    // Manual reset, so that one stop request stays visible to every later wait. If the event
    // cannot be made the member stays empty, and InitThread refuses to run.
    if (auto event = Event::Create(Event::Mode::kManualReset)) m_stopRequested = std::move(event).value();
    SetForce(settings.force ? 1 : 0);
}

CZRSession::~CZRSession() {
    // A session that never ran (its Start failed) still owns what it made.
    ExitSession();
}

void CZRSession::SetForce(int force) {
    // InitThread hands this value to the adapter object when it makes it, so a change after that
    // point does not reach the adapter.
    m_force = force;
    DebugLogInfoId(Log(), kCat, kLogSetForce, force ? "TRUE" : "FALSE");
}

std::string CZRSession::GetAddressText() const {
    // The text is copied under the lock, as SetAdapterAddresses may replace it while another
    // thread asks.
    std::lock_guard lock(m_textLock);
    return m_addressText;
}

std::optional<ZRSessionQuery> CZRSession::GetPendingQuery() const {
    // Holds a question only while WaitAnserCA is waiting for its answer; at other times the result
    // is empty.
    std::lock_guard lock(m_certLock);
    return m_pendingQuery;
}

// ---------------------------------------------------------------------------------------
// Start-up: the connect phase.

bool CZRSession::EnterGlobalSection() {
    // The wait gives way to a stop: a session queued behind another one's stalled connect
    // must still end at once when the user disconnects it. (A timed lock would do the same
    // without the polling, but the thread sanitizer of our tool chain cannot see it.)
    auto& section = GlobalCriticalSection();
    while (!section.try_lock()) {
        // A result of 0 means that the stop event was signalled; anything else is the end of one
        // poll interval, after which the lock is tried again. The event must exist, which
        // InitThread checks before it comes here.
        if (qv::platform::WaitForOne(m_stopRequested->AsWaitItem(), ZRSESSION_SECTION_POLL) == 0)
            return false;
    }
    m_globalLockHeld = true;
    return true;
}

void CZRSession::LeaveGlobalSection() {
    // The flag makes a second call harmless: OnConnected leaves the section on success, and
    // ExitThread calls this again for the sessions that never got that far.
    if (!m_globalLockHeld) return;
    m_globalLockHeld = false;
    GlobalCriticalSection().unlock();
}

// Leaves the global section held on success, since the connect is complete only in OnConnected. On
// a failure the section is also still held if it was entered, and ExitThread gives it back.
int CZRSession::InitThread() {
    DebugLogInfoId(Log(), kCat, kLogInitThread);
    if (!CZRThread::InitThread() || !m_stopRequested) {
        Disconnect(ZRRESULT_INTERNAL);
        return 0;
    }
    // The result is not needed here: if an answer event is missing, WaitAnserCA finds it null and
    // refuses the certificate.
    InitCertEvent();
    if (!EnterGlobalSection() || IsStopping()) {
        DebugLogFatalId(Log(), LOG_CAT_SERVICE, kLogInitStopping);
        return 0;
    }
    SetTimeout(ZRSESSION_LOOP_TIMEOUT);
    // The settings carry a copy of the connection; a name that differs from the session's own
    // means that no matching connection was found for it.
    if (m_settings.name.empty() || m_settings.connection.GetName() != m_name) {
        Disconnect(ZRRESULT_INTERNAL);
        SetErrorCode(ZRSESSION_E_NO_SETTINGS);
        DebugLogFatalId(Log(), kCat, kLogGetConfigConnectionError, GetErrorCode());
        LogFatalId(Log(), kCat, kLogGetConfigConnectionError, GetErrorCode());
        return 0;
    }
    // Sent only after the section has been entered, so a session still queued behind another one
    // does not yet report that it is connecting.
    SetSessionStatus(ZRSESSION_STATUS_CONNECTING);

    // The lists throw when their pools cannot have memory; on this thread that would
    // end the whole service.
    try {
        m_sendPacList = std::make_unique<CZRSendPacketList>();
        m_recvPacList = std::make_unique<CZRPacketList>(CZRPacketList::DEFAULT_POOL_SIZE);
        m_vnic = std::make_unique<CZRVNICCom>(m_settings.client.GetHardwareId(), m_force);
    } catch (const std::bad_alloc&) {
        // What could not be made stays null and is reported just below.
    }
    if (!m_sendPacList || !m_recvPacList || !m_vnic) {
        Disconnect(ZRRESULT_ALLOC);
        SetErrorCode(ZRSESSION_E_ALLOC);
        return 0;
    }
    // The packets hold the largest frame whatever the MTU; only the adapter takes it.
    m_vnic->SetMTUSize(static_cast<uint32_t>(m_settings.network.GetMTU()));
    if (!m_vnic->GetDriver()) {
        HRESULT adapterError = m_vnic->GetAdapterErrorCode();
        Disconnect(SessionResultOfAdapterCreate(adapterError));
        SetErrorCode(ZRSESSION_E_NO_ADAPTER);
        DebugLogFatalId(Log(), kCat, kLogDriverInitError, adapterError);
        LogFatalId(Log(), kCat, kLogDriverInitError, adapterError);
        return 0;
    }
    m_vnic->GetDriver()->SetRouteDuplicate(m_settings.network.GetRoutedupl() ? 1 : 0);
    if (IsStopping() || !ConnectZRServer()) {
        // Code 0 adds no result of its own, so a more precise code that ConnectZRServer recorded
        // before it returned 0 is kept.
        Disconnect(0);
        return 0;
    }
    DebugLogInfoId(Log(), kCat, kLogInitThreadFin);
    return 1;
}

int CZRSession::OnTimer() {
    const auto now = std::chrono::steady_clock::now();
    if (m_sendPacList) m_sendPacList->GiveBackIfIdle(now);
    if (m_recvPacList) m_recvPacList->GiveBackIfIdle(now);
    return 1;
}

int CZRSession::ConnectZRServer() {
    DebugLogInfoId(Log(), kCat, kLogConnectZRServer);
    // Until its Start succeeds this object belongs to the session, and ExitSession deletes it.
    // Once started it is a child thread, and the session merely drops its pointer.
    auto* serverCom = new (std::nothrow) CZRServerCom(this, *this);
    if (!serverCom) {
        Disconnect(ZRRESULT_ALLOC);
        SetErrorCode(ZRSESSION_E_ALLOC);
        return 0;
    }
    {
        std::lock_guard lock(m_linkLock);
        m_serverCom = serverCom;
    }
    auto event = Event::Create(Event::Mode::kAutoReset);
    if (!event) {
        Disconnect(ZRRESULT_INTERNAL);
        return 0;
    }
    m_connectFinished = std::move(event).value();
    serverCom->SetConnectionInfo(&m_settings.connection);
    serverCom->SetProxyInfo(&m_settings.proxy);
    // The callback is in place before the connect begins, so the signal of a quick connect has its
    // handler.
    if (!AddEvent(*m_connectFinished, &CZRSession::OnConnectedCallback) || !serverCom->SetupClient(0)) {
        Disconnect(ZRRESULT_INTERNAL);
        return 0;
    }
    serverCom->SetDriver(m_vnic->GetDriver());
    serverCom->SetRecvPacList(m_recvPacList.get());
    serverCom->SetSendPacList(m_sendPacList.get());
    SetSessionStatus(ZRSESSION_STATUS_CONNECTING_ZR);
    {
        // From here a stop cancels the connect through the tunnel client; a stop that came
        // before sees no connect and is seen here instead.
        std::lock_guard lock(m_linkLock);
        if (IsStopping()) return 0;
        m_connectRunning = true;
    }
    // Runs without m_linkLock. CancelConnect needs that lock to interrupt a connect in progress,
    // and would otherwise wait until the connect had ended by itself.
    int result = serverCom->Connect();
    {
        std::lock_guard lock(m_linkLock);
        // Stop repeats its cancel only while this flag is set, so clearing it ends that loop.
        m_connectRunning = false;
    }
    if (result) DebugLogInfoId(Log(), kCat, kLogConnectZRServerFin);
    // A connect that succeeded while a stop came in still counts as failed, and InitThread then
    // ends the session.
    return result && !IsStopping() ? 1 : 0;
}

int CZRSession::OnConnectedCallback(CZRThread* thread, WaitItem) {
    return static_cast<CZRSession*>(thread)->OnConnected();
}

int CZRSession::OnConnected() {
    DebugLogInfoId(Log(), kCat, kLogOnConnected);
    // The event tells that the connect is over, not how it went; the link's error code decides
    // that.
    if (!m_serverCom || m_serverCom->GetErrorCode() != S_OK) {
        Disconnect(0);
        DebugLogInfoId(Log(), kCat, kLogOnConnectedDisconnect);
        return 0;
    }
    m_vnic->SetSendPacList(m_sendPacList.get());
    m_vnic->SetRecvPacList(m_recvPacList.get());
    // The adapter's events enter the table before the adapter is opened, so that its first signals
    // already have a callback.
    if (!AddVNICEvent()) {
        DebugLogFatalId(Log(), kCat, kLogOnConnectedAddVNICEvent);
        Disconnect(ZRRESULT_INTERNAL);
        return 0;
    }
    if (!m_vnic->Connect()) {
        HRESULT adapterError = m_vnic->GetAdapterErrorCode();
        SetErrorCode(adapterError);
        DebugLogFatalId(Log(), kCat, kLogOnConnectedVNICConnect, adapterError);
        Disconnect(SessionResultOfAdapterConnect(adapterError));
        return 0;
    }
    // From here on ExitThread has an address to release on the adapter; without the flag it would
    // do so for an adapter that was never opened.
    m_adapterConnected = true;
    // The open adapter's completions are taken on this thread from now on, beside the read
    // event, rather than handed over by another thread.
    m_completions = m_vnic->PumpCompletions();
    // A negative descriptor means there are no completions to wait for, and the read event is then
    // watched alone.
    if (m_completions.fd >= 0) AddEvent(m_completions, &CZRSession::OnCompletionsCallback);
    if (!m_serverCom->Start()) {
        DebugLogFatalId(Log(), kCat, kLogOnConnectedStartError, m_serverCom->GetErrorCode());
        Disconnect(ZRRESULT_INTERNAL);
        return 0;
    }
    // Tells ExitThread that the link is now a child thread, which ExitSession must not delete.
    m_serverComStarted = true;
    SetSessionStatus(ZRSESSION_STATUS_CONNECTED);
    // Lets the next queued session begin its connect. The failure paths above do not do this
    // themselves; ExitThread does it for them.
    LeaveGlobalSection();
    DebugLogInfoId(Log(), kCat, kLogOnConnectedFin);
    return 1;
}

int CZRSession::Connected() {
    DebugLogInfoId(Log(), kCat, kLogConnected);
    if (!m_connectFinished) {
        DebugLogFatalId(Log(), kCat, kLogConnectedSetEventError, ZRSESSION_E_NO_ANSWER_EVENT);
        Disconnect(ZRRESULT_INTERNAL);
        return 0;
    }
    // Only wakes the session's loop. The adapter is opened in OnConnected, as a callback of that
    // loop, and not inside this call.
    m_connectFinished->Set();
    DebugLogInfoId(Log(), kCat, kLogConnectedFin);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Connected operation: the adapter's events and the flow control towards the server link.

int CZRSession::AddVNICEvent() {
    // Watches three events: frames read from the adapter, frames from the server link waiting in
    // the receive list, and finished adapter writes. A failure part way leaves the earlier ones in
    // the table, and the caller ends the session.
    DebugLogInfoId(Log(), kCat, kLogAddVNICEvent);
    if (!AddEvent(m_vnic->GetReadEvent(), &CZRSession::OnReadCallback)) {
        DebugLogFatalId(Log(), kCat, kLogAddWriteEventError);
        return 0;
    }
    if (!AddEvent(m_recvPacList->GetEvent(), &CZRSession::OnWriteCallback)) {
        DebugLogFatalId(Log(), kCat, kLogAddWriteCompleteEventError);
        return 0;
    }
    if (!AddEvent(m_vnic->GetWriteEvent(), &CZRSession::OnWriteCompleteCallback)) {
        DebugLogFatalId(Log(), kCat, kLogAddReadCompleteEventError);
        return 0;
    }
    DebugLogInfoId(Log(), kCat, kLogAddVNICEventFin);
    return 1;
}

int CZRSession::OnReadCallback(CZRThread* thread, WaitItem) {
    return static_cast<CZRSession*>(thread)->OnRead(false);
}

int CZRSession::OnCompletionsCallback(CZRThread* thread, WaitItem) {
    return static_cast<CZRSession*>(thread)->OnRead(true);
}

int CZRSession::OnWriteCallback(CZRThread* thread, WaitItem) {
    auto* session = static_cast<CZRSession*>(thread);
    // A failed write is not tried again: it ends the session with the adapter's result code.
    if (session->m_vnic->OnWrite()) return 1;
    session->Disconnect(ZRRESULT_ADAPTER);
    return 0;
}

int CZRSession::OnWriteCompleteCallback(CZRThread* thread, WaitItem) {
    auto* session = static_cast<CZRSession*>(thread);
    if (session->m_vnic->OnWriteComplete()) return 1;
    session->Disconnect(ZRRESULT_ADAPTER);
    return 0;
}

int CZRSession::OnSendSpaceCallback(CZRThread* thread, WaitItem) {
    return static_cast<CZRSession*>(thread)->OnSendSpace();
}

// While the server link falls behind, the adapter's reads wait instead of losing frames:
// the read events leave the table until the send list has room again.
int CZRSession::OnRead(bool completions) {
    if (!(completions ? m_vnic->OnCompletions() : m_vnic->OnReadComplete())) {
        Disconnect(ZRRESULT_ADAPTER);
        return 0;
    }
    // Checking the flag first keeps the space event from being added a second time while the reads
    // are already held back.
    if (m_waitingForSpace || m_sendPacList->HasRoom()) return 1;
    DebugLogInfoId(Log(), LOG_CAT_PACKET, kLogFlowHold);
    RemoveReadEvents();
    AddEvent(m_sendPacList->GetSpaceEvent(), &CZRSession::OnSendSpaceCallback);
    m_waitingForSpace = true;
    return 1;
}

void CZRSession::AddReadEvents() {
    AddEvent(m_vnic->GetReadEvent(), &CZRSession::OnReadCallback);
    if (m_completions.fd >= 0) AddEvent(m_completions, &CZRSession::OnCompletionsCallback);
}

void CZRSession::RemoveReadEvents() {
    RemoveEvent(m_vnic->GetReadEvent());
    if (m_completions.fd >= 0) RemoveEvent(m_completions);
}

int CZRSession::OnSendSpace() {
    // A wake-up without room, or after the reads were resumed, changes nothing, so the hold lasts
    // until the list can really take frames.
    if (!m_waitingForSpace || !m_sendPacList->HasRoom()) return 1;
    DebugLogInfoId(Log(), LOG_CAT_PACKET, kLogFlowResume);
    RemoveEvent(m_sendPacList->GetSpaceEvent());
    AddReadEvents();
    m_waitingForSpace = false;
    return 1;
}

// ---------------------------------------------------------------------------------------
// What the server link hands over.

void CZRSession::SetReasonText(const std::string& text) {
    std::lock_guard lock(m_textLock);
    m_reasonText = text;
}

void CZRSession::SetAdapterAddresses(const std::string& address, const std::string& secondAddress) {
    {
        std::lock_guard lock(m_textLock);
        m_addressText = address;
    }
    // The address text is kept even without an adapter object, because the CONNECTED status
    // reports it. The second address is optional and reaches the adapter only when it is not
    // empty.
    if (!m_vnic) return;
    m_vnic->SetAddress(address);
    if (!secondAddress.empty()) m_vnic->SetAddress(secondAddress);
}

void CZRSession::SetAdapterDNSList(const std::vector<std::string>& servers) {
    if (m_vnic) m_vnic->SetDNSList(servers);
}

void CZRSession::SetAdapterRouteList(const std::vector<std::string>& routes) {
    if (m_vnic) m_vnic->SetRouteList(routes);
}

// The leading colons select the global function; without them the method would call itself without
// end.
std::string CZRSession::GetAntiOverlapString() const { return ::GetAntiOverlapString(); }

std::string CZRSession::GetConfigFolder() const { return GetServiceConfigFolder(); }

// ---------------------------------------------------------------------------------------
// Status messages.

void CZRSession::SetSessionStatus(int32_t status) {
    DebugLogInfoId(Log(), kCat, kLogSetSessionStatus);
    CZRSessionOwner& owner = GetOwner();
    // Stored before the message goes out, so an owner that asks for the status while handling the
    // message sees the new one.
    m_sessionStatus = status;
    switch (status) {
        case ZRSESSION_STATUS_CONNECTING:
            DebugLogInfoId(Log(), kCat, kLogStatusConnecting);
            owner.SendConnecting(m_name);
            break;
        case ZRSESSION_STATUS_CONNECTED:
            DebugLogInfoId(Log(), kCat, kLogStatusConnected);
            owner.SendConnected(m_name, GetAddressText());
            break;
        case ZRSESSION_STATUS_DISCONNECTING:
            DebugLogInfoId(Log(), kCat, kLogStatusDisconnecting);
            owner.SendDisConnecting(m_name);
            break;
        case ZRSESSION_STATUS_DISCONNECTED:
            DebugLogInfoId(Log(), kCat, kLogStatusDisconnected);
            // The information that explains the end goes out before the disconnected message
            // itself.
            SendDisconnectedInformation();
            owner.SendDisconnected(m_name, m_reason.load());
            break;
        case ZRSESSION_STATUS_CONNECTING_ZR:
            DebugLogInfoId(Log(), kCat, kLogStatusConnectingZR);
            owner.SendInformation(m_name, IDS_MSG_CONNECTING_ZR, "");
            // This step and the configuration step are announced to the owner but are no lasting
            // status: the session goes on as CONNECTING.
            m_sessionStatus = ZRSESSION_STATUS_CONNECTING;
            break;
        case ZRSESSION_STATUS_CONFIGURATION:
            DebugLogInfoId(Log(), kCat, kLogStatusConfiguration);
            owner.SendInformation(m_name, IDS_MSG_CONFIGURATION, "");
            m_sessionStatus = ZRSESSION_STATUS_CONNECTING;
            break;
        default:
            break;
    }
    DebugLogInfoId(Log(), kCat, kLogSetSessionStatusFin);
}

void CZRSession::SendDisconnectedInformation() {
    DebugLogInfoId(Log(), kCat, kLogSendDisconnectedInformation);
    std::string text;
    {
        std::lock_guard lock(m_textLock);
        // Copied so that the owner is called without m_textLock held.
        text = m_reasonText;
    }
    GetOwner().SendInformation(m_name, LookupSessionResult(m_resultCode.load()).messageId, text);
    DebugLogInfoId(Log(), kCat, kLogSendDisconnectedInformationFin);
}

// ---------------------------------------------------------------------------------------
// The end.

void CZRSession::Disconnect(uint32_t code) {
    uint32_t expected = 0;
    // The first code that is not 0 wins. After ZRRESULT_ADAPTER a later ZRRESULT_INTERNAL is
    // ignored, so follow-up failures do not hide the cause.
    if (code != 0) m_resultCode.compare_exchange_strong(expected, code);
    // The reason is fixed by the first call, even one with code 0, because it depends on whether
    // the session was connected at that moment. Later calls may still fill in an empty result code
    // but leave the reason alone.
    if (!m_reasonDecided) {
        m_reasonDecided = true;
        m_reason = SessionReasonOf(m_resultCode.load(), m_sessionStatus.load() == ZRSESSION_STATUS_CONNECTED);
    }
    DebugLogInfoId(Log(), kCat, kLogDisconnect, m_reason.load(), m_resultCode.load());
    LogInfoId(Log(), kCat, kLogDisconnect, m_reason.load(), m_resultCode.load());
    EndLoop();
}

// The service thread: the stop reaches every phase. The flag first, so that whatever the
// session does next sees it; then the waits that do not watch the thread's own stop event
// (the certificate question, the global critical section) and a connect in progress.
int CZRSession::Stop() {
    m_bStopping = true;
    if (m_stopRequested) m_stopRequested->Set();
    CancelConnect();
    // A cancel that came just before the connect started (or a second broker attempt after
    // it) finds the connect running on the next round.
    if (IsRunning()) {
        // Ends when the thread has ended (0) or when no connect is running any more. The lock is
        // released before CancelConnect, which takes it itself.
        while (qv::platform::WaitForOne(GetThreadEndItem(), ZRSESSION_CANCEL_INTERVAL) != 0) {
            bool running;
            {
                std::lock_guard lock(m_linkLock);
                running = m_connectRunning;
            }
            if (!running) break;
            CancelConnect();
        }
    }
    return CZRThread::Stop();
}

void CZRSession::CancelConnect() {
    std::lock_guard lock(m_linkLock);
    if (!m_serverCom) return;
    // Set even when no connect is running, so that the link object knows of the stop before a
    // connect might begin.
    m_serverCom->SetStopping(true);
    if (!m_connectRunning) return;
    if (auto* client = m_serverCom->GetClient()) {
        DebugLogInfoId(Log(), kCat, kLogStopCancel);
        try {
            client->disconnect();
        } catch (...) {
            // The connect ends either way.
        }
    }
}

int CZRSession::OnStop() {
    if (m_recvPacList) m_recvPacList->SignalEvent();
    CZRThread::OnStop();
    m_reason = ZRSESSION_REASON_NORMAL;
    // Marks the reason as final, so that a Disconnect caused by the shutdown cannot turn the
    // normal end into an error.
    m_reasonDecided = true;
    return 1;
}

int CZRSession::OnChildStop(ZRThreadHandle childThread) {
    DebugLogInfoId(Log(), kCat, kLogOnChildStop);
    CZRThread* child = SearchChildThread(childThread);
    if (!child) {
        DebugLogFatalId(Log(), kCat, kLogOnChildStopNotFound);
        return 0;
    }
    if (child != m_serverCom) {
        DebugLogFatalId(Log(), kCat, kLogOnChildStopOther, ZRSESSION_E_CHILD);
        return 0;
    }
    // Read before the base class takes the child out of its table, after which the object must not
    // be used. The pointer is cleared under the lock first, so that a cancel from the service
    // thread no longer finds it.
    HRESULT linkError = m_serverCom->GetErrorCode();
    {
        std::lock_guard lock(m_linkLock);
        m_serverCom = nullptr;
    }
    CZRThread::OnChildStop(childThread);
    DebugLogInfoId(Log(), kCat, kLogOnChildStopErrcode, static_cast<int32_t>(linkError));
    Disconnect(0);
    DebugLogInfoId(Log(), kCat, kLogOnChildStopFin);
    return 1;
}

void CZRSession::ExitThread() {
    DebugLogInfoId(Log(), kCat, kLogExitThread, GetThreadId());
    // Must come before ExitSession, which destroys the adapter object.
    if (m_adapterConnected) m_vnic->ExecIpconfig("release");
    SetSessionStatus(ZRSESSION_STATUS_DISCONNECTING);
    if (m_serverComStarted) {
        std::lock_guard lock(m_linkLock);
        // Without this ExitSession would delete a link that runs as a child thread.
        m_serverCom = nullptr;
    }
    CZRThread::ExitThread();
    ExitSession();
    // A stopped session is an ordered end whatever failed on the way: the user asked for
    // it, and no reconnect may follow.
    if (IsStopping()) {
        m_resultCode = ZRRESULT_OK;
        m_reason = ZRSESSION_REASON_NORMAL;
        SetReasonText("");
    } else if (!m_reasonDecided) {
        Disconnect(0);
    }
    // Comes after the result, reason and text are settled, because the messages sent here read all
    // three.
    SetSessionStatus(ZRSESSION_STATUS_DISCONNECTED);
    LeaveGlobalSection();
    DebugLogInfoId(Log(), kCat, kLogExitThreadFin);
}

// Everything made for the connect goes, the server link first: it uses the adapter
// object and the packet lists until its client is gone.
void CZRSession::ExitSession() {
    DebugLogInfoId(Log(), kCat, kLogExitSession);
    CZRServerCom* unstarted = nullptr;
    {
        std::lock_guard lock(m_linkLock);
        // The pointer is taken under the lock and the object deleted outside it, so Stop is not
        // held up by the destruction. A second run, from the destructor after ExitThread, finds
        // null and deletes nothing.
        std::swap(unstarted, m_serverCom);
    }
    delete unstarted;
    m_vnic.reset();
    m_connectFinished.reset();
    m_sendPacList.reset();
    m_recvPacList.reset();
    {
        // AnswerSession looks up and sets these events under the same lock, so they cannot be
        // closed in the middle of an answer.
        std::lock_guard lock(m_certLock);
        m_certEvents.CloseEvents();
    }
    DebugLogInfoId(Log(), kCat, kLogExitSessionFin);
}

int CZRSession::GetExitNextCommand() {
    const uint32_t code = m_resultCode.load();
    // A stopped session asks for a normal exit whatever its code and keep-connect setting say.
    // CZRService::OnChildStop reads the result to decide about a reconnect.
    const int next = IsStopping() ? ZRSESSION_NEXT_NORMAL_EXIT : SessionNextAction(code, m_keepConnect);
    // The code is logged as two halves: 0x00030005 would appear as 3 and 5.
    DebugLogInfoId(Log(), kCat, kLogGetExitNextCommand, static_cast<int32_t>(code >> 16),
                   static_cast<int32_t>(code & 0xFFFF), m_keepConnect ? 1 : 0, SessionNextActionName(next));
    return next;
}

// ---------------------------------------------------------------------------------------
// The certificate question.

int CZRSession::InitCertEvent() {
    DebugLogInfoId(Log(), kCat, kLogInitCertEvent);
    std::lock_guard lock(m_certLock);
    m_certEvents.SetOwnerThreadId(GetThreadId());
    int ok = m_certEvents.CreateEvent(ZRSESSION_ANSWER_YES) && m_certEvents.CreateEvent(ZRSESSION_ANSWER_NO);
    // Adds the stop event to the wait for an answer, which has no time limit of its own and would
    // otherwise hold a stopped session until the user answered.
    if (m_stopRequested) m_certEvents.SetExtraHandle(m_stopRequested->AsWaitItem());
    DebugLogInfoId(Log(), kCat, kLogInitCertEventFin);
    return ok;
}

// Returns 1 to go on with the certificate and 0 to refuse it. It blocks the calling thread until
// an answer or a stop, unless the owner already has the certificate among the accepted ones.
int CZRSession::WaitAnserCA(const std::string& certificateText, uint32_t messageId) {
    if (IsStopping()) {
        DebugLogFatalId(Log(), kCat, kLogWaitStopping);
        return 0;
    }
    CZRServerCom* serverCom = m_serverCom;  // this thread alone changes it now
    // Before the broker stage is done the certificate is the broker's, afterwards the server's.
    // This picks which of the owner's two lists is asked; without a client it is the server's
    // list.
    const bool broker = serverCom && serverCom->GetClient() && !serverCom->GetClient()->IsBrokerDone();
    const std::string key = CertificateKey(
        serverCom ? serverCom->GetCertData().fingerprint : std::array<uint8_t, 20>{}, certificateText);
    CZRSessionOwner& owner = GetOwner();
    if (broker ? owner.IsAcceptedBrokerCert(m_name, key) : owner.IsAcceptedServerCert(m_name, key)) {
        DebugLogInfoId(Log(), kCat, kLogRememberedCertificate, m_name);
        m_askedCertificate = key;
        return 1;
    }
    const Event* yes;
    const Event* no;
    {
        // Only an answer to this question counts: what came before is forgotten.
        std::lock_guard lock(m_certLock);
        yes = m_certEvents.GetEvent(ZRSESSION_ANSWER_YES);
        no = m_certEvents.GetEvent(ZRSESSION_ANSWER_NO);
        if (!yes || !no) return 0;
        yes->TryConsume();
        no->TryConsume();
        // Set under the same lock that covers the clearing of old signals, so AnswerSession can
        // signal only after both are done.
        m_pendingQuery = ZRSessionQuery{messageId, certificateText};
    }
    DebugLogInfoId(Log(), kCat, kLogSetSessionStatus);
    // Set directly rather than through SetSessionStatus, because the query that follows is the
    // message to the owner.
    m_sessionStatus = ZRSESSION_STATUS_WAIT_ANSWER;
    DebugLogInfoId(Log(), kCat, kLogSetSessionStatusFin);
    std::string answer;
    // If the query cannot be sent nothing is waited for, and the empty answer ends as a refusal
    // below.
    if (owner.SendQuery(m_name, messageId, certificateText))
        answer = m_certEvents.WaitEvents(ZRTHREAD_INFINITE);
    {
        std::lock_guard lock(m_certLock);
        // Withdrawn whatever the outcome, so that a late answer finds no question and is dropped.
        m_pendingQuery.reset();
    }
    if (IsStopping()) {
        DebugLogFatalId(Log(), kCat, kLogWaitStopping);
        return 0;
    }
    if (answer == ZRSESSION_ANSWER_YES) {
        // Kept for AddAcceptedBrokerCert and AddAcceptedServerCert, which get a name but no
        // certificate.
        m_askedCertificate = key;
        SetSessionStatus(ZRSESSION_STATUS_CONNECTING);
        return 1;
    }
    if (answer != ZRSESSION_ANSWER_NO) DebugLogFatalId(Log(), kCat, kLogWaitError);
    m_sessionStatus = ZRSESSION_STATUS_CONNECTING;
    return 0;
}

int CZRSession::AnswerSession(int yes) {
    DebugLogInfoId(Log(), kCat, yes == 1 ? kLogAnswerYes : kLogAnswerNo);
    std::lock_guard lock(m_certLock);
    if (!m_pendingQuery) {
        // An answer that no question waits for (a second click, a late one) is dropped, so
        // that it cannot decide a question asked later.
        DebugLogWarnId(Log(), kCat, kLogAnswerWithoutQuestion);
        return 1;
    }
    // Only the value 1 is a yes; 0, 2 or any other number is taken as a no.
    const Event* event = m_certEvents.GetEvent(yes == 1 ? ZRSESSION_ANSWER_YES : ZRSESSION_ANSWER_NO);
    if (!event) {
        SetErrorCode(ZRSESSION_E_NO_ANSWER_EVENT);
        DebugLogFatalId(Log(), kCat, kLogAnswerEventNotFound, GetErrorCode());
        return 0;
    }
    event->Set();
    DebugLogInfoId(Log(), kCat, kLogAnswerFix);
    return 1;
}

void CZRSession::AddAcceptedBrokerCert(const std::string& name) {
    // Empty when no certificate was accepted in this session, and then there is nothing to
    // remember.
    if (!m_askedCertificate.empty()) GetOwner().AddAcceptedBrokerCert(name, m_askedCertificate);
}

// No certificate is passed in, so this cannot look one up. The remembered ones are checked in
// WaitAnserCA, which has the key; the server variant below works the same way.
bool CZRSession::IsAcceptedBrokerCert(const std::string&) const { return false; }

void CZRSession::AddAcceptedServerCert(const std::string& name) {
    if (!m_askedCertificate.empty()) GetOwner().AddAcceptedServerCert(name, m_askedCertificate);
}

bool CZRSession::IsAcceptedServerCert(const std::string&) const { return false; }

ZRSessionFactory MakeSessionFactory() {
    return [](CZRSessionOwner& owner,
              const ZRSessionSettings& settings) -> std::unique_ptr<CZRSessionInterface> {
        // When there is no memory for the object the factory gives a null pointer, which the
        // caller has to check.
        return std::unique_ptr<CZRSessionInterface>(new (std::nothrow) CZRSession(owner, settings));
    };
}
