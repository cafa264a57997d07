/*
 * Serves one client at a time over two named pipes, one for commands coming in and one for status
 * messages going out. AddSendMsg queues a message under m_lock and sets the send event; SendPipe
 * takes the whole queue and writes it under m_pipeLock. Trouble found while writing or checking
 * does not replace the pipes on the spot: it sets a flag and the receive event, and the next
 * RecvPipe closes the pair and creates it again. Where both locks are held, m_pipeLock is taken
 * first.
 */
#include "service/pipe_channel/zr_sc_app_com.h"

#include <array>
#include <new>

#include "common/log_output.h"
#include "service/service_log_ids.h"

using qv::platform::Event;

namespace {

using SteadyClock = std::chrono::steady_clock;

using namespace ServiceLog::SCAppCom;

// By command number: the line that names the command found.
constexpr std::array<uint32_t, 9> kLogCommandIds = {4467, 4468, 4469, 4470, 4471, 4472, 4576, 4577, 4610};
// By message type: the line that names the message queued.
constexpr std::array<uint32_t, 6> kLogMessageIds = {4483, 4484, 4538, 4485, 4486, 4487};

// A name that already holds the prefix comes back unchanged. RecreatePipes depends on this,
// because it passes in the full names that CreatePipe stored.
std::string FullPipeName(const std::string& name) {
    if (name.find(PIPE_NAME_PREFIX) != std::string::npos) return name;
    return std::string(PIPE_NAME_PREFIX) + name;
}

// Raw ticks fit an atomic integer. CheckPipes turns a difference of two such values back into a
// duration of the same clock.
int64_t NowTicks() { return SteadyClock::now().time_since_epoch().count(); }

// Fills the slot or leaves it empty. Only the first failure is kept in error, so the constructor
// can try all five events and still report the one that failed first.
template <class T>
bool Store(std::optional<T>& slot, qv::platform::Result<T> made, HRESULT& error) {
    if (!made) {
        if (error == S_OK) error = qv::platform::FoldWin32(made.error().win32);
        return false;
    }
    slot.emplace(std::move(made).value());
    return true;
}

}  // namespace

CZRSCAppCom::CZRSCAppCom() {
    HRESULT error = S_OK;
    Store(m_recvEvent, PipeEvent::Create(), error);
    Store(m_sendIoEvent, PipeEvent::Create(), error);
    Store(m_sendEvent, Event::Create(Event::Mode::kManualReset), error);
    Store(m_recvConnectEvent, PipeEvent::Create(), error);
    Store(m_sendConnectEvent, PipeEvent::Create(), error);
    SetErrorCode(error);
}

CZRSCAppCom::~CZRSCAppCom() {
    if (IsValid()) ClosePipe();
}

// The getters and the pipe calls dereference these optionals without a test of their own, so one
// missing event makes the whole object unusable.
bool CZRSCAppCom::IsValid() const {
    return m_recvEvent && m_sendIoEvent && m_sendEvent && m_recvConnectEvent && m_sendConnectEvent;
}

// A failed call leaves the ends it has made so far in place, and the next call would then stop
// with SCAPPCOM_E_EXISTS. ClosePipe has to run in between, as RecreatePipes does.
int CZRSCAppCom::CreatePipe(const std::string& sendName, const std::string& recvName) {
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogCreatePipe);
    if (!IsValid()) return 0;
    std::lock_guard pipes(m_pipeLock);
    if (m_pSendPipe) {
        SetErrorCode(SCAPPCOM_E_EXISTS);
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogCreateSendExists, GetErrorCode());
        return 0;
    }
    if (m_pRecvPipe) {
        SetErrorCode(SCAPPCOM_E_EXISTS);
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogCreateRecvExists, GetErrorCode());
        return 0;
    }
    m_pSendPipe.reset(new (std::nothrow) CNamedPipe);
    if (!m_pSendPipe) {
        SetErrorCode(SCAPPCOM_E_ALLOC);
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogCreateSendAlloc, GetErrorCode());
        return 0;
    }
    m_pRecvPipe.reset(new (std::nothrow) CNamedPipe);
    if (!m_pRecvPipe) {
        SetErrorCode(SCAPPCOM_E_ALLOC);
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogCreateRecvAlloc, GetErrorCode());
        return 0;
    }
    // Writes end at a deadline; reads never wait, so a silent client cannot hold the
    // service thread.
    m_pSendPipe->SetWriteTimeout(m_writeTimeout.load());
    m_pRecvPipe->SetReadWait(std::chrono::milliseconds(0));

    std::string sendFull = FullPipeName(sendName);
    std::string recvFull = FullPipeName(recvName);
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogOpenSendPipe, sendFull);
    if (!m_pSendPipe->PipeOpenNamedPipe(sendFull, PIPE_DIRECTION_WRITE, true, &*m_sendIoEvent,
                                        &*m_sendConnectEvent)) {
        SetErrorCode(m_pSendPipe->GetErrorCode());
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogSendOpenError, GetErrorCode());
        return 0;
    }
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogOpenRecvPipe, recvFull);
    if (!m_pRecvPipe->PipeOpenNamedPipe(recvFull, PIPE_DIRECTION_READ, true, &*m_recvEvent,
                                        &*m_recvConnectEvent)) {
        SetErrorCode(m_pRecvPipe->GetErrorCode());
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvOpenError, GetErrorCode());
        return 0;
    }
    // Stored only when both ends are open; RecreatePipes opens the next pair under these names.
    m_sendName = sendFull;
    m_recvName = recvFull;
    return 1;
}

void CZRSCAppCom::ClosePipe() {
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogClosePipe);
    // A write in progress ends at once instead of at its deadline; only this thread
    // replaces the ends, so looking at them before taking the lock is safe.
    if (m_pSendPipe) m_pSendPipe->Cancel();
    std::lock_guard pipes(m_pipeLock);
    for (auto* pipe : {&m_pSendPipe, &m_pRecvPipe}) {
        if (*pipe) (*pipe)->PipeCloseHandle();
        pipe->reset();
    }
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogClosePipeFin);
}

int CZRSCAppCom::RecreatePipes() {
    ClosePipe();
    // Cleared between closing and creating. With no pipes in place the writer cannot ask for a
    // drop, so a request seen here belongs to the old client and a later one to the new client.
    m_dropRequested = false;
    m_lastRecreate = NowTicks();
    if (CreatePipe(m_sendName, m_recvName)) {
        m_recreatePending = false;
        DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogRecreated);
        return 1;
    }
    // Nothing half made stays behind; the writer has it tried again.
    HRESULT error = GetErrorCode();
    ClosePipe();
    SetErrorCode(error);
    m_recreatePending = true;
    DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogRecreateError, error);
    return 0;
}

int CZRSCAppCom::RecvPipe(PipeCommand& command) {
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvPipe);
    command = PipeCommand();
    if (!IsValid()) {
        command.status = PipeCommandStatus::kReadError;
        return 0;
    }
    // Reset before the flags are read. DropClientLocked sets its flag first and the event second,
    // so a drop that comes after this line leaves the event set and wakes the thread again.
    m_recvEvent->Reset();
    if (m_dropRequested || m_recreatePending) {
        SetErrorCode(PIPE_E_BROKEN);
        RecreatePipes();
        command.status = PipeCommandStatus::kReadError;
        return 0;
    }
    if (!m_pRecvPipe || !m_pRecvPipe->IsConnected()) return 0;

    std::vector<char> buffer(SCAPPCOM_RECV_BUFFER_BYTES);
    auto size = static_cast<uint32_t>(buffer.size());
    uint32_t n = m_pRecvPipe->PipeReadFile(buffer.data(), size);
    // The first read offers 1025 bytes. On PIPE_E_MOREDATA the buffer is resized to the value then
    // in size and the read is made once more; a second failure goes to the error branch below.
    if (n == 0 && m_pRecvPipe->GetErrorCode() == PIPE_E_MOREDATA) {
        DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvResize);
        buffer.resize(size);
        n = m_pRecvPipe->PipeReadFile(buffer.data(), size);
    }
    if (n == 0) {
        HRESULT error = m_pRecvPipe->GetErrorCode();
        if (error == S_OK || error == PIPE_E_PENDING) return 0;
        SetErrorCode(error);
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvReadError, error);
        command.status = PipeCommandStatus::kReadError;
        // Whatever failed, this connection carries no further command: serve the next client.
        RecreatePipes();
        return 0;
    }

    ParsePipeCommand(PipeMessageText(std::string_view(buffer.data(), n)), command);
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvData, command.safeLogText);
    // Unknown commands must leave here, before their number would index the nine entries of
    // kLogCommandIds.
    if (command.status == PipeCommandStatus::kUnknownCommand) {
        LogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvCmd, command.safeLogText);
        return 0;
    }
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogCommandIds[command.command]);
    LogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvCmd, command.safeLogText);
    if (command.status != PipeCommandStatus::kOk) return 0;
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogRecvArgs, command.safeArgumentText);
    return 1;
}

int CZRSCAppCom::AddSendMsg(uint32_t type, const std::vector<std::string>& lines) {
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogAddSendMsg);
    auto message = BuildStatusMessage(type, lines);
    // This test also guards the index into kLogMessageIds below: a type for which no message was
    // built never reaches it.
    if (!message || !IsValid()) return -1;
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogMessageIds[type]);
    std::string flat = FlattenLineEnds(*message);
    LogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogSendCmd, flat);
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogCmdMsg, flat);
    if (!IsConnected()) {
        DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogNotConnected);
        return 0;
    }
    int length;
    {
        // The push and the Set share one lock with the swap and Reset in SendPipe. A message added
        // just after a swap therefore sets the event after its reset and is not left waiting. The
        // length is read under the same lock and counts the new message, so it is 1 for an empty
        // queue.
        std::lock_guard queue(m_lock);
        m_queue.push_back(std::move(*message));
        length = static_cast<int>(m_queue.size());
        m_sendEvent->Set();
    }
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogAddSendMsgFin);
    return length;
}

int CZRSCAppCom::SendPipe() {
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogSendPipe);
    if (!IsValid()) return 0;
    // The pipe lock first: batches leave in the order they were taken, even when the
    // service thread writes the last one while the writer is still busy.
    std::lock_guard pipes(m_pipeLock);
    std::vector<std::string> batch;
    {
        std::lock_guard queue(m_lock);
        batch.swap(m_queue);
        m_sendEvent->Reset();
    }
    // The queue is already empty at this point, so a batch taken while there is no send end is
    // discarded.
    if (!m_pSendPipe) return 0;
    for (size_t i = 0; i < batch.size() && IsConnected(); ++i) {
        if (m_pSendPipe->PipeWriteFile(batch[i]) != 0) continue;
        HRESULT error = m_pSendPipe->GetErrorCode();
        SetErrorCode(error);
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogPipeWriteError, error, static_cast<int>(i));
        // A client that has gone or takes nothing within the deadline is dropped; the
        // rest of the batch is lost with it. Without a client the messages are lost anyway.
        if (m_pSendPipe->IsConnected() && !m_dropRequested) DropClientLocked(error);
        return 0;
    }
    DebugLogInfoId(g_pPipeLog, LOG_CAT_PIPE, kLogSendPipeFin);
    return 1;
}

// The caller holds m_pipeLock, which is not recursive, so the pipes can only be cancelled here;
// ClosePipe would lock it a second time. Replacing them is left to the service thread.
void CZRSCAppCom::DropClientLocked(HRESULT reason) {
    DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogClientDropped, reason);
    if (m_pSendPipe) m_pSendPipe->Cancel();
    if (m_pRecvPipe) m_pRecvPipe->Cancel();
    m_dropRequested = true;
    m_recvEvent->Set();
}

int CZRSCAppCom::GetRecvConnectResult() { return GetConnectResult(m_pRecvPipe); }

int CZRSCAppCom::GetSendConnectResult() { return GetConnectResult(m_pSendPipe); }

// The pointer is passed by reference so that it is read only once the lock is held.
int CZRSCAppCom::GetConnectResult(std::unique_ptr<CNamedPipe>& pipe) {
    std::lock_guard pipes(m_pipeLock);
    if (!pipe) return 0;
    if (pipe->PipeGetConnectResult()) return 1;
    SetErrorCode(pipe->GetErrorCode());
    // An end that can take no client any more is made anew, as after a failed re-creation.
    if (!pipe->IsConnectPending() && !pipe->IsConnected()) m_recreatePending = true;
    return 0;
}

void CZRSCAppCom::CheckPipes() {
    if (!IsValid()) return;
    if (m_recreatePending) {
        // Limits the retries. If a re-creation failed at 0 ms, a wake at 500 ms does nothing and
        // one at 1000 ms sets the receive event, which makes RecvPipe try again.
        auto since = SteadyClock::duration(NowTicks() - m_lastRecreate.load());
        if (since >= SCAPPCOM_RECREATE_RETRY) {
            // Restarts the interval now, so the event is not set again on the next wake if the
            // service thread has not yet got round to it.
            m_lastRecreate = NowTicks();
            m_recvEvent->Set();
        }
        return;
    }
    std::lock_guard pipes(m_pipeLock);
    // The flag test keeps a client that is already being dropped from being reported and cancelled
    // a second time.
    if (!m_dropRequested && m_pRecvPipe && m_pRecvPipe->HasStalledMessage(m_stallLimit.load())) {
        DebugLogFatalId(g_pPipeLog, LOG_CAT_PIPE, kLogStalled);
        DropClientLocked(PIPE_E_BROKEN);
    }
}
