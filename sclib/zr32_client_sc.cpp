/*
 * Links a client to the service through two pipes, one for commands and one for status messages.
 * Initialize prepares the aggregated objects and has to come before ConnectService, which opens
 * the pipes and starts the receive thread. That thread turns a status message into a new
 * connection state and a queued event, while SendCommand writes from the caller's thread.
 * m_linkLock covers setting up and closing the link, SendLock the command pipe, and
 * m_replyCloseLock the shutting of the reply pipe while the thread may still run. When the service
 * goes away, the thread reports it and ends, and the next ConnectService clears up and starts
 * again.
 */
#include "sclib/zr32_client_sc.h"

#include <vector>

#include "common/config_file.h"
#include "common/pipe_frame.h"
#include "sclib/sc_pipe_protocol.h"
#include "sclib/zr32_sc_connection.h"
#include "sclib/zr32_sc_enum_connections.h"
#include "sclib/zr32_sc_event.h"
#include "sclib/zr32_sc_system.h"
#include "sclib/zr32sc_module.h"

using qv::platform::com::ComPtr;
using qv::platform::com::MakeAggregate;
using qv::platform::com::Utf8FromBstr;

namespace {

constexpr const char* kSource = "Zr32ClientSC";
// A status message of the service's own error range that the library could not read.
constexpr HRESULT ZR32SC_E_ILLEGAL_MESSAGE = 0x87000001;
// After this long without a message the receive thread runs CheckUpdate and goes back to waiting.
constexpr std::chrono::milliseconds kIdleWait{60000};
// How long Uninitialize waits for the receive thread before it gives up with a timeout error.
constexpr std::chrono::milliseconds kStopWait{60000};
// What the first read of a status message takes; longer ones cost a second read.
constexpr uint32_t kFirstReadBytes = 512;

// Every command of every client object of the process goes out whole under it.
std::mutex& SendLock() {
    // A function-local static is created on first use, and C++ makes that creation thread-safe, so
    // the lock does not depend on the order in which globals are set up.
    static std::mutex lock;
    return lock;
}

HRESULT HandOut(HRESULT hr, IZr32SCConnection* made, IZr32SCConnection** ppCon) {
    if (ppCon) {
        *ppCon = SUCCEEDED(hr) ? made : nullptr;
    } else if (made) {
        // The caller did not ask for the object, so the reference made for it is given back here;
        // otherwise the object would stay alive with no owner.
        made->Release();
    }
    return hr;
}

}  // namespace

CZr32ClientSC::CZr32ClientSC() : ComObject(&ScModule()) {}

CZr32ClientSC::~CZr32ClientSC() = default;

// The aggregates receive this object's controlling unknown, so their interfaces belong to the
// client's identity. The first failure skips the remaining ones, which is why QueryAggregates
// tests its pointers.
HRESULT CZr32ClientSC::FinalConstruct() {
    HRESULT hr = MakeAggregate(ControllingUnknown(), m_enumUnknown, m_pEnum);
    if (SUCCEEDED(hr)) hr = MakeAggregate(ControllingUnknown(), m_systemUnknown, m_pSystem);
    if (SUCCEEDED(hr)) hr = MakeAggregate(ControllingUnknown(), m_eventUnknown, m_pEvent);
    return hr;
}

void CZr32ClientSC::FinalRelease() {
    {
        // The link is closed without a time limit, since going on while the thread still runs
        // would take the objects away under it.
        std::lock_guard lock(m_linkLock);
        // The receive thread uses the aggregated objects: it ends before they go.
        CloseLink(std::nullopt);
    }
    // The event queue first: its records hold connection objects of the enumerator.
    m_pEvent = nullptr;
    m_eventUnknown.Reset();
    // As with the event queue, the working pointer is cleared before the unknown that was made
    // with it is reset.
    m_pSystem = nullptr;
    m_systemUnknown.Reset();
    m_pEnum = nullptr;
    m_enumUnknown.Reset();
}

HRESULT CZr32ClientSC::QueryAggregates(REFIID iid, void** object) {
    if (iid == IID_IZr32SCEnumConnections && m_enumUnknown) return m_enumUnknown->QueryInterface(iid, object);
    // The updater interface is answered by the system object too, so both ids go to the same
    // aggregate.
    if ((iid == IID_IZr32SCSystem || iid == IID_IZr32SCUpdater) && m_systemUnknown)
        return m_systemUnknown->QueryInterface(iid, object);
    if (iid == IID_IZr32SCEvent && m_eventUnknown) return m_eventUnknown->QueryInterface(iid, object);
    return E_NOINTERFACE;
}

// --- settings ---

HRESULT CZr32ClientSC::Initialize(BSTR bstrPathName) {
    std::string folder = Utf8FromBstr(bstrPathName);
    SetConfigFolder(folder);
    {
        std::lock_guard lock(m_textsLock);
        m_installFolder = folder;
        // Texts already loaded are kept when Initialize runs again, even for another folder, so
        // that call does not invalidate a pointer handed out by GetMessageTexts. If nothing was
        // loaded, the next Initialize tries again.
        if (!m_messageTexts) m_messageTexts = LoadResourceDll(folder);
    }
    if (HRESULT hr = m_pSystem->Initialize(this, folder); FAILED(hr)) return hr;
    return m_pEnum->Initialize(this);
}

const CResourceModule* CZr32ClientSC::GetMessageTexts() const {
    // The lock covers reading the pointer, not its later use: the receive thread works with the
    // texts after the lock is released.
    std::lock_guard lock(m_textsLock);
    return m_messageTexts.get();
}

HRESULT CZr32ClientSC::CreateConnection(BSTR bstrName, IZr32SCConnection** ppCon) {
    IZr32SCConnection* made = nullptr;
    HRESULT hr = m_pEnum->AddNewConnection(Utf8FromBstr(bstrName), &made);
    return HandOut(hr, made, ppCon);
}

HRESULT CZr32ClientSC::RemoveConnection(BSTR bstrName, IZr32SCConnection** ppCon) {
    IZr32SCConnection* removed = nullptr;
    HRESULT hr = m_pEnum->RemoveConnection(Utf8FromBstr(bstrName), &removed);
    return HandOut(hr, removed, ppCon);
}

HRESULT CZr32ClientSC::EnumConnections(IZr32SCEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    HRESULT hr = m_pEnum->Clone(ppEnum);
    // The copy is rewound before it is handed out, so the caller's walk does not depend on where
    // m_pEnum stood.
    if (SUCCEEDED(hr)) (*ppEnum)->Reset();
    return hr;
}

// The service stores the settings it receives: nothing is written here.
HRESULT CZr32ClientSC::SaveConnectionConfig() { return S_OK; }

// Runs the same enumerator step as Initialize but leaves the folder, the texts and the system
// object alone.
HRESULT CZr32ClientSC::ResetConnectionConfig() { return m_pEnum->Initialize(this); }

HRESULT CZr32ClientSC::SetLogOutObject(uintptr_t pLogObject) {
    SetScLog(reinterpret_cast<CLogOutput*>(pLogObject));
    return S_OK;
}

// --- the link ---

HRESULT CZr32ClientSC::OpenFailed(HRESULT pipeError) {
    // A pipe that is there but stayed busy is told apart from one that is not there.
    if (pipeError == HRESULT_FROM_WIN32(qv::platform::win32::kSemTimeout)) return ZR32SC_E_TIMEOUT;
    // Other pipe errors are reported alike as a stopped service, together with a message text for
    // the caller.
    return ScError(IID_IZr32ClientSC, kSource, IDS_SERVICE_STOPPED, ZR32SC_E_SERVICE_STOPPED);
}

// Opens the command pipe, then the reply pipe, and starts the thread last. A step that fails
// undoes the earlier ones, so a later call starts from a closed link.
HRESULT CZr32ClientSC::ConnectService() {
    std::lock_guard lock(m_linkLock);
    // A working link is left as it is and the call succeeds. A started thread is not enough,
    // because it may have ended or may be about to end after losing the service.
    if (m_receiveThread.Started() && !m_receiveThread.Finished() && !m_linkLost.load()) return S_OK;
    CloseLink(std::nullopt);
    // Cleared after CloseLink has joined the old thread; if it were cleared earlier, that thread
    // could still set it in LoseService and mark the new link as lost.
    m_linkLost = false;

    std::string commandName = m_pSystem->GetCommandPipeName();
    std::string replyName = m_pSystem->GetReplyPipeName();
    auto command = std::make_unique<CNamedPipe>();
    if (!command->PipeOpenNamedPipe(commandName, PIPE_DIRECTION_WRITE, false, nullptr, nullptr)) {
        LogWarn(ScLog(), LOG_CAT_CLIENT,
                "LIB_SC:{CZr32ClientSC::ConnectService} [W%08x]Send Pipe Name = %s is error",
                ZR32SC_E_SERVICE_STOPPED, commandName);
        return OpenFailed(command->GetErrorCode());
    }
    auto receiveEvent = PipeEvent::Create();
    if (!receiveEvent) {
        HRESULT hr = qv::platform::FoldWin32(receiveEvent.error().win32);
        command->PipeCloseHandle();
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32ClientSC::ConnectService} [E%08x]Create Receive Event error", hr);
        return hr;
    }
    // The event has to be in its final place before the reply pipe is opened, because the pipe is
    // given its address.
    m_receiveEvent.emplace(std::move(receiveEvent).value());
    auto reply = std::make_unique<CNamedPipe>();
    // A message that has begun to arrive is finished at a later wake-up, so the thread
    // never sits in a read while it is asked to stop.
    reply->SetReadWait(std::chrono::milliseconds(0));
    if (!reply->PipeOpenNamedPipe(replyName, PIPE_DIRECTION_READ, false, &*m_receiveEvent, nullptr)) {
        m_receiveEvent.reset();
        command->PipeCloseHandle();
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32ClientSC::ConnectService} [E%08x]PipeOpenNamedPipe error",
                 ZR32SC_E_SERVICE_STOPPED);
        return OpenFailed(reply->GetErrorCode());
    }
    auto stopEvent = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    if (!stopEvent) {
        reply->PipeCloseHandle();
        m_receiveEvent.reset();
        command->PipeCloseHandle();
        return qv::platform::FoldWin32(stopEvent.error().win32);
    }
    m_stopEvent.emplace(std::move(stopEvent).value());
    m_replyPipe = std::move(reply);
    {
        // SendCommand looks at m_commandPipe under this lock, possibly on another thread, so the
        // pointer is also replaced under it.
        std::lock_guard send(SendLock());
        m_commandPipe = std::move(command);
    }
    // The thread uses m_receiveEvent, m_stopEvent and m_replyPipe without a check, so all three
    // must be set before it starts.
    if (auto started = m_receiveThread.Start([this] { ReceiveThread(); }); !started) {
        HRESULT hr = qv::platform::FoldWin32(started.error().win32);
        m_stopEvent.reset();
        m_replyPipe->PipeCloseHandle();
        m_receiveEvent.reset();
        CloseCommandPipe();
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32ClientSC::ConnectService} [E%08x]Create Receive Thread  error", hr);
        return hr;
    }
    return S_OK;
}

HRESULT CZr32ClientSC::Uninitialize() {
    std::lock_guard lock(m_linkLock);
    // Closes the link alone: the aggregated objects stay, so ConnectService can be called again
    // after a successful return.
    return CloseLink(kStopWait);
}

void CZr32ClientSC::CloseCommandPipe() {
    // Waits for a command being written to finish. The mutex is not recursive, so a caller must
    // not already hold SendLock.
    std::lock_guard send(SendLock());
    if (m_commandPipe) m_commandPipe->PipeCloseHandle();
    m_commandPipe.reset();
}

// The callers hold m_linkLock. Without a limit the call waits until the thread has ended; with one
// it may return a timeout error while the thread still runs.
HRESULT CZr32ClientSC::CloseLink(std::optional<std::chrono::milliseconds> limit) {
    if (m_receiveThread.Started()) {
        // The thread reads without waiting: the stop event ends it at its next look.
        if (m_stopEvent) m_stopEvent->Set();
        if (!limit) {
            m_receiveThread.Join();
        } else if (!m_receiveThread.Join(*limit)) {
            HRESULT hr = HRESULT_FROM_WIN32(qv::platform::win32::kWaitTimeout);
            LogFatal(ScLog(), LOG_CAT_CLIENT,
                     "LIB_SC:{CZr32ClientSC::Uninitialize} [E%08x]WaitForSingleObject error", hr);
            // The thread keeps what it reads; its pipe is shut under it so that it ends.
            {
                std::lock_guard reply(m_replyCloseLock);
                if (m_replyPipe) m_replyPipe->Cancel();
            }
            CloseCommandPipe();
            // The events and the reply pipe object are kept on this path, because the running
            // thread may still touch them. The command pipe is gone, so further commands fail with
            // ZR32SC_E_SEND.
            return hr;
        }
    }
    // From here the thread has ended or was never started, so nothing else reads these members.
    // The pipe is closed before the receive event whose address it was given.
    if (m_replyPipe) m_replyPipe->PipeCloseHandle();
    m_replyPipe.reset();
    CloseCommandPipe();
    m_receiveEvent.reset();
    m_stopEvent.reset();
    return S_OK;
}

HRESULT CZr32ClientSC::SendCommand(uint32_t code, const std::string* text, bool flag) {
    // Built before the lock is taken, so an unknown code is refused without waiting for other
    // senders.
    auto message = BuildCommandMessage(code, text, flag);
    if (!message) return E_INVALIDARG;
    std::lock_guard send(SendLock());
    // The pipe is missing before ConnectService and after the link was closed or lost; these cases
    // look the same to the caller as a failed write.
    if (!m_commandPipe || !m_commandPipe->IsConnected()) return ZR32SC_E_SEND;
    return m_commandPipe->PipeWriteFile(*message) != 0 ? S_OK : ZR32SC_E_SEND;
}

// Runs until the stop event is set, the service is lost or the wait itself fails. It uses the
// reply pipe without m_linkLock, which CloseLink's callers hold while they wait for this thread.
void CZr32ClientSC::ReceiveThread() {
    CheckUpdate();
    // The position in this array is the number WaitForAny returns: 0 for a message, 1 for the
    // request to stop.
    const qv::platform::WaitItem items[] = {m_receiveEvent->AsWaitItem(), m_stopEvent->AsWaitItem()};
    for (;;) {
        int ready = qv::platform::WaitForAny(items, kIdleWait);
        if (ready == 0) {
            // False means that LoseService has already reported the loss and closed the pipes, so
            // there is nothing left to wait for.
            if (!ReceiveMessage()) return;
        } else if (ready == 1) {
            return;
        } else if (ready == qv::platform::kWaitTimedOut) {
            CheckUpdate();
        } else {
            // The link can no longer be watched: it is as good as lost, and said so.
            LoseService(HRESULT_FROM_WIN32(qv::platform::win32::kInvalidHandle),
                        "LIB_SC:{CZr32ClientSC::ReceiveThread} [E%08x]WaitForMultipleObjects error");
            return;
        }
    }
}

// Handles one wake-up of the receive event. The result tells the thread whether to go on: true
// also covers an incomplete message, false means the link is lost.
bool CZr32ClientSC::ReceiveMessage() {
    std::vector<char> buffer(kFirstReadBytes, '\0');
    uint32_t size = kFirstReadBytes;
    uint32_t read = m_replyPipe->PipeReadFile(buffer.data(), size);
    if (read == 0 && m_replyPipe->GetErrorCode() == PIPE_E_MOREDATA) {
        // The first read left the needed length in size. A message of 700 bytes does not fit into
        // the first 512, so the buffer grows to 700 and the read is repeated.
        buffer.assign(size, '\0');
        read = m_replyPipe->PipeReadFile(buffer.data(), size);
        if (read == 0 && m_replyPipe->GetErrorCode() == PIPE_E_MOREDATA) {
            LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32ClientSC::ReceiveMessage} Pipe Read Byte  = 0");
            // Still too small after growing: this wake-up is given up, but the link stays open.
            return true;
        }
    }
    if (read == 0) {
        HRESULT error = m_replyPipe->GetErrorCode();
        // Nothing whole yet: the rest comes with a later wake-up.
        if (error == S_OK || error == PIPE_E_PENDING) return true;
        // A broken pipe is logged as a stopped service, other errors under their own code. Both
        // end the link in the same way.
        if (error == PIPE_E_BROKEN) {
            LoseService(ZR32SC_E_SERVICE_STOPPED,
                        "LIB_SC:{CZr32ClientSC::ReceiveMessage} [E%08x]ReceiveMessage read byte = 0");
        } else {
            LoseService(error, "LIB_SC:{CZr32ClientSC::ReceiveMessage} [E%08x]ReceiveMessage read error");
        }
        return false;
    }
    // The view covers the bytes actually read, so the zero padding of the buffer does not become
    // part of the text.
    HandleMessage(PipeMessageText(std::string_view(buffer.data(), read)));
    return true;
}

// Runs on the receive thread and does not take m_linkLock: CloseLink may be waiting for this very
// thread with that lock held, and neither would get any further. The format needs one place for
// the code.
void CZr32ClientSC::LoseService(HRESULT code, const char* format) {
    // Set before the event is queued, so a client that answers the event with ConnectService gets
    // a new link instead of S_OK for the dead one.
    m_linkLost = true;
    NotifyServiceLost();
    // The thread's own pipe, and the command pipe under the send lock: a command on its
    // way out finishes (or fails) first, and the next one finds no pipe.
    {
        std::lock_guard reply(m_replyCloseLock);
        // The pipe is closed but the object stays, since CloseLink resets it once the thread has
        // been joined.
        m_replyPipe->PipeCloseHandle();
    }
    CloseCommandPipe();
    LogFatal(ScLog(), LOG_CAT_CLIENT, format, code);
}

HRESULT CZr32ClientSC::NotifyServiceLost() {
    // The states change before the event is queued, so whoever handles the event already finds the
    // connections marked as lost.
    for (auto& connection : m_pEnum->Connections()) connection->SetState(ZR32SC_STATE_SERVICE_LOST, nullptr);
    // The client's own interface, uncounted: a queued 48 must not keep the client alive.
    IZr32ClientSC* self = this;
    return m_pEvent->PostEvent(ZR32SC_EVENT_SERVICE_LOST, nullptr, self, false);
}

// Logs a missing system object or updater and does nothing else. The receive thread calls it when
// it starts and after an idle wait.
void CZr32ClientSC::CheckUpdate() {
    if (!m_pSystem || !m_pSystem->GetUpdater())
        LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32ClientSC::CheckUpdate} CZr32SCUpdater is NULL");
}

// Runs on the receive thread and turns one status text into a state change and an event. A message
// that cannot be used is logged and dropped, and the thread carries on with the next one.
void CZr32ClientSC::HandleMessage(const std::string& text) {
    StatusMessage message = ParseStatusMessage(text);
    if (message.word.empty()) {
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32ClientSC::ReceiveMessage} [E%08x]command illigal message",
                 ZR32SC_E_ILLEGAL_MESSAGE);
        return;
    }
    LogInfo(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32ClientSC::ReceiveMessage} command = %s", message.word);
    const std::vector<std::string>& lines = message.arguments;
    if (lines.empty()) {
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32ClientSC::ReceiveMessage} [E%08x]argment illigal message",
                 ZR32SC_E_ILLEGAL_MESSAGE);
        return;
    }
    // The first argument names the connection. The counted pointer keeps the object alive to the
    // end of this method, even if RemoveConnection takes it off the list meanwhile.
    ComPtr<CZr32SCConnection> connection = m_pEnum->FindConnection(lines[0]);
    if (!connection) {
        LogInfo(ScLog(), LOG_CAT_CLIENT,
                "LIB_SC:{CZr32ClientSC::ReceiveMessage} ComConnection same name not found");
        return;
    }
    uint32_t code = 0;
    // No context and an empty one differ: CONNECTING queues a null string, while CONNECTED without
    // a second line queues an empty text.
    std::optional<std::string> context;
    const std::string& word = message.word;
    if (word == SC_MSG_CONNECTING) {
        code = ZR32SC_EVENT_CONNECTING;
        // The state is set before the event is queued, so a listener finds it already changed.
        // Waking a waiting status request is left to WakeAfterPost below.
        connection->SetState(ZR32SC_STATE_CONNECTING, nullptr, false);
    } else if (word == SC_MSG_CONNECTED) {
        code = ZR32SC_EVENT_CONNECTED;
        if (lines.size() < 2)
            LogWarn(ScLog(), LOG_CAT_CLIENT,
                    "LIB_SC:{CZr32ClientSC::ReceiveMessage} CONNECTED argment error");
        context = lines.size() < 2 ? std::string() : lines[1];
        // A missing second line does not stop the change: the connection still becomes connected,
        // with a null text.
        connection->SetState(ZR32SC_STATE_CONNECTED, lines.size() < 2 ? nullptr : &lines[1], false);
    } else if (word == SC_MSG_DISCONNECTING) {
        code = ZR32SC_EVENT_DISCONNECTING;
        connection->SetState(ZR32SC_STATE_DISCONNECTING, nullptr, false);
    } else if (word == SC_MSG_DISCONNECTED) {
        code = ZR32SC_EVENT_DISCONNECTED;
        if (lines.size() < 2)
            LogWarn(ScLog(), LOG_CAT_CLIENT,
                    "LIB_SC:{CZr32ClientSC::ReceiveMessage} DISCONNECTED argment error");
        context = lines.size() < 2 ? std::string() : lines[1];
        connection->SetState(ZR32SC_STATE_DISCONNECTED, nullptr, false);
    } else if (word == SC_MSG_INFORMATION) {
        code = ZR32SC_EVENT_INFORMATION;
        connection->SetInformation(lines, GetMessageTexts());
        std::string information = connection->GetLastInformationText();
        // An information message that yields no text is still queued, with a null context.
        if (!information.empty()) context = std::move(information);
    } else if (word == SC_MSG_QUERY) {
        code = ZR32SC_EVENT_QUERY;
        context = connection->FormatMessageText(lines, GetMessageTexts());
    } else {
        LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32ClientSC::ReceiveMessage} COMMAND Message Unknown");
        // Leaves before the wake-up object exists, so an unknown word neither changes a state nor
        // wakes a waiting request.
        return;
    }
    // A status request waiting for this state wakes once its event is queued: a Connect
    // that follows at once drops it with the rest, instead of taking it for its answer.
    struct WakeAfterPost {
        // A plain reference is enough: wake is declared after the counted pointer and is therefore
        // destroyed before it.
        CZr32SCConnection& connection;
        bool stateChanged;
        // Being a destructor, this also runs when the interface query below fails, so a waiting
        // status request is woken even though no event was queued.
        ~WakeAfterPost() {
            if (stateChanged) connection.WakeStatusRequest();
        }
    } wake{*connection, code != ZR32SC_EVENT_INFORMATION && code != ZR32SC_EVENT_QUERY};
    IZr32SCConnection* itf = nullptr;
    if (FAILED(connection->QueryInterface(IID_IZr32SCConnection, reinterpret_cast<void**>(&itf)))) {
        LogFatal(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32ClientSC::ReceiveMessage} IZr32SCConnection is NULL");
        return;
    }
    BSTR contextText = context ? qv::platform::com::BstrFromUtf8(*context) : nullptr;
    // Neither the text nor the interface reference is released here; both go with the event into
    // the queue.
    m_pEvent->PostEvent(code, contextText, itf);
}

// --- late-bound calls ---

std::span<const DispEntry<IZr32ClientSC>> CZr32ClientSC::DispatchTable() const {
    using I = IZr32ClientSC;
    // Static, because the returned span refers to the table and must stay valid after the call.
    // The ids must stay unique, as Find looks members up by them, and stable, as callers may hold
    // on to an id they resolved. CreateConnection and RemoveConnection are listed without a result
    // parameter, so a late-bound caller passes both arguments, the second by reference; with one
    // argument the call ends in DISP_E_BADPARAMCOUNT.
    static const DispEntry<I> kTable[] = {
        DispMethod<&I::Initialize>(1, "Initialize"),
        DispMethod<&I::Uninitialize>(2, "Uninitialize"),
        DispMethod<&I::ConnectService>(3, "ConnectService"),
        DispMethod<&I::CreateConnection>(4, "CreateConnection"),
        DispMethod<&I::RemoveConnection>(5, "RemoveConnection"),
        DispMethod<&I::EnumConnections>(6, "EnumConnections"),
        DispMethod<&I::SaveConnectionConfig>(7, "SaveConnectionConfig"),
        DispMethod<&I::ResetConnectionConfig>(8, "ResetConnectionConfig"),
        // A logger's address cannot safely come from a late-bound caller.
        DispRefused<I>(9, "SetLogOutObject"),
    };
    return kTable;
}
