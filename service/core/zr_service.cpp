/*
 * Runs the service's main thread, which links a client user interface, reached over a pipe pair,
 * with the sessions it asks for. InitThread prepares the adapter devices, then creates the pipes,
 * then registers the wait events and starts the pipe writer; a failed step ends the start. After
 * that, control passes from OnEventCallback through OnEvent and OnRecvPipe to RunCommand, which
 * starts, stops or queries sessions or changes the configuration documents. Sessions are child
 * threads found by name, and their state goes back through the Send methods, which queue messages
 * on m_scAppCom. The accepted certificate lists are guarded by their own lock, apart from the rest
 * of the state.
 */
#include "service/core/zr_service.h"

#include <algorithm>
#include <random>

#include "common/resource_module.h"
#include "common/zr32_reg.h"
#include "platform/base/file.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/random.h"
#include "platform/base/text.h"
#include "platform/version/version_record.h"
#include "service/core/service_globals.h"
#include "service/core/zr_session.h"
#include "service/service_log_ids.h"

using qv::platform::WaitItem;

namespace {

using namespace ServiceLog::Service;

// The limit counts UTF-16 units, not bytes or characters, so a character above U+FFFF uses up two
// of them.
constexpr size_t kVersionNumMaxUnits = 127;
constexpr size_t kVersionNumMaxBytes = 4096;

const char* TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// A missing resource becomes an empty string, so callers can join texts without a test; the log
// line then merely lacks that word.
std::string ResText(uint32_t id) { return LoadResString(id).value_or(std::string()); }

// The first line of the VersionNum file beside the program, as the banner shows it.
std::string ClientVersionLine() {
    auto bytes = qv::platform::ReadWholeFile(qv::platform::JoinPath(qv::platform::ProgramDir(), "VersionNum"),
                                             kVersionNumMaxBytes);
    // A file that cannot be read gives an empty version, and the banner line ends after its label.
    if (!bytes) return {};
    std::string_view first = *bytes;
    // Without a line break find_first_of returns npos, and substr then takes the whole content as
    // the first line.
    first = first.substr(0, first.find_first_of("\r\n"));
    std::string text;
    size_t units = 0;
    // The loop has no increment of its own: DecodeUtf8 moves pos past the character it returns.
    for (size_t pos = 0; pos < first.size() && units < kVersionNumMaxUnits;) {
        char32_t c = qv::platform::DecodeUtf8(first, pos);
        // Control characters become question marks, so a tab or an escape in the file cannot
        // disturb the log line.
        if (c < 0x20 || c == 0x7F) c = '?';
        // The units are added before the limit is tested again. With 126 units used, a character
        // above U+FFFF makes 128, so it is dropped whole instead of being cut in half, and the
        // loop ends.
        units += c > 0xFFFF ? 2 : 1;
        if (units <= kVersionNumMaxUnits) qv::platform::AppendUtf8(text, c);
    }
    return text;
}

// The lines of a text whose lines each end with "\r\n" (a last line without one counts too).
std::vector<std::string> TextLines(std::string_view text) {
    std::vector<std::string> lines;
    // Blank lines in the middle are kept, but a final line end adds no empty line: "a\r\n\r\nb"
    // gives "a", "" and "b", while "a\r\n" gives just "a", because the text is empty once its line
    // end is removed.
    while (!text.empty()) {
        size_t end = text.find(SCAPP_LINE_END);
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + SCAPP_LINE_END.size());
    }
    return lines;
}

// The service thread's own generator, seeded from the system's random source: the
// delays of two installations (or two starts) do not follow one sequence.
std::function<uint32_t()> MakeRandomSource() {
    std::array<unsigned char, 8> seed{};
    uint64_t value = 0;
    if (qv::platform::FillRandom(seed)) {
        // The shift is done before the OR, so the first byte ends up highest: bytes 01 02 at the
        // start give a value beginning 0x0102.
        for (unsigned char b : seed) value = value << 8 | b;
    } else {
        // If the random source fails the clock takes its place, so the service still starts; the
        // value only has to differ between starts, not be secret.
        value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    // std::function needs a callable that can be copied. Through the shared pointer all copies
    // advance one generator, where a generator held by value would make each copy repeat the same
    // sequence. Nothing locks it, so it must stay on one thread.
    auto generator = std::make_shared<std::mt19937_64>(value);
    // The modulus is one above the maximum, so results run from 0 up to and including
    // RECONNECT_RANDOM_MAX.
    return [generator] { return static_cast<uint32_t>((*generator)() % (RECONNECT_RANDOM_MAX + 1)); };
}

}  // namespace

// Writes each random byte as two hex digits, so half as many bytes as ANTI_OVERLAP_LENGTH give a
// text of exactly that length. The zero padding matters: byte 0x0A must become "0a", or the text
// would be too short for IsUsableAntiOverlapString. Returns an empty string if the random source
// fails.
std::string MakeAntiOverlapString() {
    unsigned char bytes[ANTI_OVERLAP_LENGTH / 2];
    if (!qv::platform::FillRandom(bytes)) return {};
    std::string text;
    for (unsigned char b : bytes) text += *qv::platform::Format("%02x", b);
    return text;
}

// The length is measured in UTF-16 units, not bytes. Carriage return, line feed and NUL are
// refused; the explicit count of 3 is needed to get the NUL into the search set, since a plain C
// string would end before it.
bool IsUsableAntiOverlapString(const std::string& text) {
    return qv::platform::Utf16Length(text) == ANTI_OVERLAP_LENGTH &&
           text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

std::string GetProgramFileVersionText(const std::string& path) {
    auto record = qv::platform::ReadVersionRecord(path);
    if (!record) return "unknown";
    const auto& v = record->fileVersion;
    return *qv::platform::Format("(%d.%d.%d.%d)", v[0], v[1], v[2], v[3]);
}

CZRService::CZRService()
    : m_adapterControl(std::make_unique<CZRDriverAdapterControl>()),
      m_sessionFactory(MakeSessionFactory()),
      m_random(MakeRandomSource()) {
    // The registry values configure m_log, so they are read before the other modules are pointed
    // at it; their first lines then already go to the right file at the right level.
    ReadRegistryValues();
    SetModuleLoggers(&m_log);
}

CZRService::~CZRService() {
    m_adapterControl->RemoveSurplusDevices(m_clientConfig.GetClientInfo()->GetHardwareId());
    // The log writer goes with this object: no module may write through it afterwards.
    if (g_pServiceLog == &m_log) SetModuleLoggers(nullptr);
}

// Takes ownership and destroys the previous control. It must be called before InitThread, which
// uses the control to add devices, and must not be given null, since the destructor uses the
// control as well.
void CZRService::SetAdapterControl(std::unique_ptr<CZRAdapterControl> control) {
    m_adapterControl = std::move(control);
}

// An empty factory is allowed: ConnectSession then fails in the same way as when the factory
// returns no session.
void CZRService::SetSessionFactory(ZRSessionFactory factory) { m_sessionFactory = std::move(factory); }

// Reads two independent keys. If the first cannot be opened the service still gets an anti-overlap
// string, and if the second cannot be opened the log keeps the settings it has.
void CZRService::ReadRegistryValues() {
    CZr32Reg reg;
    CZr32Reg::Key key;
    std::string antiOverlap;
    if (reg.OpenKey(key, SERVICE_REG_KEY)) {
        // Only one session is supported, whatever the value says; the value stays as it is.
        uint32_t maxSessions = 1;
        reg.ReadDword(key, SERVICE_REG_MAX_SESSIONS, maxSessions);
        m_maxSessions = 1;
        // A usable stored string is kept, so it stays the same from one start to the next. A
        // missing or unusable one is replaced and written back.
        if (!reg.ReadString(key, SERVICE_REG_ANTI_OVERLAP, antiOverlap) ||
            !IsUsableAntiOverlapString(antiOverlap)) {
            antiOverlap = MakeAntiOverlapString();
            reg.WriteString(key, SERVICE_REG_ANTI_OVERLAP, antiOverlap);
        }
        reg.CloseKey(key);
    } else {
        // With no key to store it in, the string lasts for this run and the next start makes
        // another.
        antiOverlap = MakeAntiOverlapString();
    }
    SetAntiOverlapString(antiOverlap);

    if (!reg.OpenKey(key, SERVICE_REG_SVC_KEY)) return;
    std::string logName;
    if (reg.ReadString(key, SERVICE_REG_LOG_NAME, logName) && !logName.empty())
        m_log.SetLogFile(logName.c_str());
    uint32_t value = 0;
    // The stored level is one higher than the log's own: a registry value of 3 sets debug level 2.
    if (reg.ReadDword(key, SERVICE_REG_LOG_LEVEL, value)) m_log.SetDebugLevel(value - 1);
    if (reg.ReadDword(key, SERVICE_REG_REDIRECT, value)) m_log.SetDebugLogOut(value);
}

void CZRService::LogBanner() {
    // The version is read from the program file on disk, so the banner shows "unknown" when that
    // file carries no version record, and the start goes on.
    std::string version =
        GetProgramFileVersionText(qv::platform::JoinPath(GetServiceConfigFolder(), "qvservice"));
    std::string first = ResText(IDS_PRODUCT_NAME) + " " + ResText(IDS_SERVICE_NAME) + " qvservice Version " +
                        version + " Start2.";
    LogInfoId(&m_log, LOG_CAT_SERVICE, kLogBanner, "CZRService::InitThread", first);
    LogInfoId(&m_log, LOG_CAT_SERVICE, kLogBanner, "CZRService::InitThread",
              "Quvo Client Version :" + ClientVersionLine());
}

// ---------------------------------------------------------------------------------------
// The service thread's start and end.

int CZRService::InitThread() {
    // The banner goes first so that it stands above any message of a failed start. The method
    // returns 1 when the thread is ready for its loop and 0 when a step failed or a stop came in
    // between.
    LogBanner();
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogInitStart);
    CZRThread::InitThread();
    // The short circuit keeps the order: no pipe is created unless the adapters are ready. Both
    // methods have already logged their reason when they return 0.
    if (!PrepareAdapters() || !CreatePipeChannel()) return 0;

    // An auto-reset event is cleared by the wait it releases, so OnEvent does not have to reset
    // it.
    auto event = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    if (!event) {
        SetWin32Error(event.error().win32);
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogCreateAutoConnectError);
        return 0;
    }
    // The event moves into the member before it is registered, because OnEvent recognises it by
    // comparing with the member's wait item.
    m_hAutoConnectEvent = std::move(event).value();
    if (!AddEvent(*m_hAutoConnectEvent, &CZRService::OnEventCallback)) {
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogAddAutoConnectError);
        return 0;
    }
    // The writer starts after the pipes exist, and it gets a stop test so that it can notice a
    // stop of this thread by itself.
    if (!m_pipeWriter.Start(m_scAppCom, [this] { return IsStopRequested(); })) {
        SetErrorCode(ZRSERVICE_E_THREAD);
        return 0;
    }
    m_autoConnectPending = true;
    m_lastTick = m_clock->Now();
    SetTimeout(static_cast<uint32_t>(m_tick.count()));
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogInitFin);
    return 1;
}

// Until an adapter device exists nothing else can work: the pipes are made only
// afterwards. The wait gives way to a stop.
int CZRService::PrepareAdapters() {
    const CConfigZRClientClientInfo& client = *m_clientConfig.GetClientInfo();
    bool waitLogged = false;
    HRESULT result;
    // Only "not found" is retried; success or any other error leaves the loop. The last argument
    // is one less than the session limit, so with a limit of 1 it is 0.
    while ((result = m_adapterControl->AddDevices(client.GetName(), client.GetHardwareId(),
                                                  m_maxSessions - 1)) == ZRDRIVER_E_NOT_FOUND) {
        // The warning is written once for the whole wait, however many retries follow, so a long
        // wait does not fill the log.
        if (!waitLogged) {
            LogWarnId(&m_log, LOG_CAT_SERVICE, kLogAdapterWait, client.GetHardwareId());
            waitLogged = true;
        }
        // This wait is both the pause between two tries and the way out on a stop. A stop sets no
        // error code, because it is not a failure.
        if (WaitForStopRequest(SERVICE_ADAPTER_RETRY)) {
            LogInfoId(&m_log, LOG_CAT_SERVICE, kLogAdapterWaitStopped);
            return 0;
        }
    }
    // Just S_OK counts as success here; another non-negative HRESULT would also end the start.
    if (result != S_OK) {
        SetErrorCode(result);
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogAddDevicesError);
        return 0;
    }
    return 1;
}

int CZRService::CreatePipeChannel() {
    const CConfigZRClientClientInfo& client = *m_clientConfig.GetClientInfo();
    if (!m_scAppCom.CreatePipe(client.GetPipeSvcToSc(), client.GetPipeScToSvc())) {
        SetErrorCode(m_scAppCom.GetErrorCode());
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogCreatePipeError);
        return 0;
    }
    // Each event is paired with its own log message, so the log tells which registration failed.
    // The first failure ends the loop and the start.
    const std::pair<WaitItem, LogId<>> events[] = {
        {m_scAppCom.GetRecvEvent(), kLogAddRecvEventError},
        {m_scAppCom.GetRecvConnectEvent(), kLogAddRecvConnectEventError},
        {m_scAppCom.GetSendConnectEvent(), kLogAddSendConnectEventError},
    };
    for (const auto& [event, logId] : events) {
        // All of them share one callback; OnEvent tells them apart by comparing wait items.
        if (AddEvent(event, &CZRService::OnEventCallback)) continue;
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, logId);
        return 0;
    }
    return 1;
}

void CZRService::ExitThread() {
    // The sessions end first; what they queued on the way out still reaches the client.
    CZRThread::ExitThread();
    m_scAppCom.SendPipe();
    // The writer's stop test holds a pointer to this object, so the writer has to end before the
    // service is destroyed. It stops after the last SendPipe, which sends what is still queued.
    m_pipeWriter.Stop();
    LogInfoId(&m_log, LOG_CAT_SERVICE, kLogExitBanner, "CZRService::ExitThread",
              ResText(IDS_PRODUCT_NAME) + " " + ResText(IDS_SERVICE_NAME) + " Exit.");
}

// Adds log lines around the base class's stop and reports success whatever the base returns.
int CZRService::OnStop() {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnStop);
    CZRThread::OnStop();
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnStopFin);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Events and commands.

int CZRService::OnEventCallback(CZRThread* thread, WaitItem event) {
    // The cast is valid as long as this callback is registered only on a CZRService, as InitThread
    // and CreatePipeChannel do.
    return static_cast<CZRService*>(thread)->OnEvent(event);
}

// Dispatches by comparing the signalled item with the known ones. The result is 0 only when a
// received command failed; an item that matches none of them still leads to the tick check and
// returns 1.
int CZRService::OnEvent(WaitItem event) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnEvent);
    int result = 1;
    if (event == m_scAppCom.GetRecvEvent()) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogRecvEvent);
        if (!OnRecvPipe()) {
            DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogEventNothing);
            result = 0;
        }
    } else if (event == m_scAppCom.GetRecvConnectEvent()) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogConnectEvent);
        // The two pipes connect independently and in either order, so each event asks for the
        // result of its own pipe before SetConnected is called.
        if (m_scAppCom.GetRecvConnectResult()) m_scAppCom.SetConnected();
    } else if (event == m_scAppCom.GetSendConnectEvent()) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogConnectEvent);
        if (m_scAppCom.GetSendConnectResult()) m_scAppCom.SetConnected();
    } else if (m_hAutoConnectEvent && event == m_hAutoConnectEvent->AsWaitItem()) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogAutoConnectEvent);
        AutoConnect(std::string());
    }
    // The tick comes only after a second without events: a client that keeps the thread
    // busy must not hold back the schedule.
    RunTickIfDue();
    if (result) DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnEventFin);
    return result;
}

int CZRService::OnRecvPipe() {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnRecvPipe);
    PipeCommand command;
    // A false return is not always an error, so the status decides: an incomplete message returns
    // 1, and OnEvent does not log it as a failure.
    if (!m_scAppCom.RecvPipe(command)) {
        switch (command.status) {
            case PipeCommandStatus::kNoMessage:
                return 1;  // the rest of a message has yet to come
            case PipeCommandStatus::kMalformed:
                DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogRecvDataError);
                return 0;
            default:
                DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogRecvPipeError);
                return 0;
        }
    }
    // A 0 from the command travels up through OnEvent and becomes the result of the callback.
    if (!RunCommand(command)) return 0;
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnRecvPipeFin);
    return 1;
}

// Only the safe copy of a command's arguments is ever logged: the passwords are out of it.
int CZRService::RunCommand(const PipeCommand& command) {
    // Logs the given message and yields 0, so a case can report a failure within its return
    // expression.
    auto fail = [this](LogId<> logId) {
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, logId);
        return 0;
    };
    switch (command.command) {
        case SCAPP_CMD_CONNECT:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandConnect);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogDataForce, command.name, TrueFalse(command.force));
            // A refused connect has told the client why; the command itself is done.
            if (!ConnectSession(command.name, command.force ? 1 : 0, 0))
                DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogConnectSessionError);
            return 1;
        case SCAPP_CMD_DISCONNECT:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandDisconnect);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogData, command.safeArgumentText);
            return DisconnectSession(command.name) ? 1 : fail(kLogDisconnectSessionError);
        case SCAPP_CMD_STATUS:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandStatus);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogData, command.safeArgumentText);
            return SendSessionStatus(command.name) ? 1 : fail(kLogSendSessionStatusError);
        case SCAPP_CMD_LOG:
            // Accepted and logged only: the log settings come from user.dat alone.
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandLog);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogLogOnOff, TrueFalse(command.on));
            return fail(kLogSettingLogFileError);
        case SCAPP_CMD_CONFCHANGE:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandConfChange);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogData, command.safeArgumentText);
            // The rest of the arguments is handed on, but LoadConfigFile makes no use of it; the
            // file name alone decides what is loaded.
            return LoadConfigFile(command.name, command.rest) ? 1 : fail(kLogLoadConfigFileError);
        case SCAPP_CMD_ANSWER:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandAnswer);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogDataForce, command.name, TrueFalse(command.yes));
            return AnswerSession(command.name, command.yes ? 1 : 0) ? 1 : fail(kLogAnswerSessionError);
        case SCAPP_CMD_SETCONFUSER:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandSetConfUser);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogData, command.safeArgumentText);
            return SetConfUser(command.lines) ? 1 : fail(kLogLoadConfigFileError);
        case SCAPP_CMD_SETCONFCONN:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandSetConfConn);
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogData, command.safeArgumentText);
            return SetConfConn(command.lines) ? 1 : fail(kLogLoadConfigFileError);
        case SCAPP_CMD_SHUTDOWN:
            // The loop ends as on a stop; ExitThread ends the sessions and sends their last
            // messages. The entry then ends the process (console) or the service.
            LogInfoId(&m_log, LOG_CAT_SERVICE, kLogCommandShutdown);
            EndLoop();
            return 1;
        // An unknown command is not logged here; the 0 makes OnEvent write its general failure
        // line.
        default:
            return 0;
    }
}

// Every value is checked before any is stored; a save that fails puts the old values
// back, so memory and file never part.
int CZRService::SetConfUser(const std::vector<std::string>& lines) {
    std::string badField;
    // The parser returns either a full set of values or nothing, and in the second case badField
    // tells which one was refused. The log gets that field and not the whole input, which includes
    // a proxy password.
    auto values = ParseSetConfUser(lines, badField);
    if (!values) {
        LogWarnId(&m_log, LOG_CAT_SERVICE, kLogSetConfUserRefused, badField);
        return 0;
    }
    CConfigUserSCInfo& sc = *m_userConfig.GetSCInfo();
    CConfigUserProxyInfo& proxy = *m_userConfig.GetProxyInfo();
    // These must be real copies taken before the first setter runs, since sc and proxy refer to
    // the live document and would otherwise have no old state to return to.
    const CConfigUserSCInfo oldSc = sc;
    const CConfigUserProxyInfo oldProxy = proxy;
    sc.SetX(values->x);
    sc.SetY(values->y);
    proxy.SetConnSelect(values->connSelect);
    proxy.SetProxyHost(values->proxyHost);
    proxy.SetProxyPort(values->proxyPort);
    proxy.SetProxyAuth(values->proxyAuth);
    proxy.SetProxyUser(values->proxyUser);
    proxy.SetProxyPassword(values->proxyPassword);
    if (m_userConfig.Save()) return 1;
    SetErrorCode(m_userConfig.GetErrorCode());
    // Assigning through the references restores the live objects in place, so pointers to them
    // held elsewhere stay valid.
    sc = oldSc;
    proxy = oldProxy;
    return 0;
}

int CZRService::SetConfConn(const std::vector<std::string>& lines) {
    std::string badField;
    auto values = ParseSetConfConn(lines, badField);
    if (!values) {
        LogWarnId(&m_log, LOG_CAT_SERVICE, kLogSetConfConnRefused, badField);
        return 0;
    }
    // Only an existing connection can be changed; an unknown name is refused and no new entry is
    // made.
    CConfigConnectionConInfo* item = GetConfigConnection(values->name);
    if (!item) {
        LogFatal(&m_log, LOG_CAT_CLIENT,
                 "LIB_SC:{CZRService::OnRecvPipe} CConfigConnectionConInfo pointer NULL");
        return 0;
    }
    const CConfigConnectionConInfo old = *item;
    // If the user is refused, the password is not tried. The setters below run all the same, which
    // does no harm because the whole entry is put back when taken is false.
    bool taken = item->SetUser(values->user) && item->SetPassword(values->password);
    item->SetKeepconnect(values->keepConnect);
    item->SetV6Conn(values->v6Conn);
    item->SetServerCertCheck(values->serverCertCheck);
    item->SetBrokerNumber(values->brokerNumber);
    // Nothing is written to the file unless both the user and the password were accepted.
    if (taken && m_connectionConfig.Save()) return 1;
    // The error code separates the two causes: the document's own code for a failed save,
    // E_INVALIDARG for a refused user or password.
    SetErrorCode(taken ? m_connectionConfig.GetErrorCode() : E_INVALIDARG);
    *item = old;
    return 0;
}

// ---------------------------------------------------------------------------------------
// The configuration documents.

int CZRService::LoadConfigFile(const std::string& fileName, const std::string& extra) {
    (void)extra;
    // An empty name loads all three documents in the order client, connection, user and stops at
    // the first failure, leaving those already loaded in place. A name that matches none of the
    // three loads nothing and still returns 1.
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogLoadConfig, fileName);
    bool all = fileName.empty();
    auto failed = [this](CXMLConfigFile& document, LogId<> logId) {
        SetErrorCode(document.GetErrorCode());
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, logId);
        return 0;
    };
    // Load is the last operand, so it runs only when this document was asked for.
    if ((all || fileName == SERVICE_CLIENT_FILE) && !m_clientConfig.Load())
        return failed(m_clientConfig, kLogLoadClientError);
    if ((all || fileName == SERVICE_CONNECTION_FILE) && !m_connectionConfig.Load())
        return failed(m_connectionConfig, kLogLoadConnectionError);
    if (all || fileName == SERVICE_USER_FILE) {
        if (!m_userConfig.Load()) return failed(m_userConfig, kLogLoadUserError);
        // The log settings are applied only after a successful load, so a user document that
        // cannot be read leaves the log as it was.
        ApplyUserLogInfo(*m_userConfig.GetLogInfo(), m_log);
    }
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogLoadConfigFin);
    return 1;
}

// Returns a pointer into the connection document, not a copy: SetConfConn edits the live entry
// through it. The name must match exactly, the first match wins if there are duplicates, and null
// means no match.
CConfigConnectionConInfo* CZRService::GetConfigConnection(const std::string& name) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogGetConnection, name);
    CConfigConnectionConInfo* found = nullptr;
    for (int32_t i = 0; i < m_connectionConfig.GetConnectionCount() && !found; ++i) {
        CConfigConnectionConInfo* item = m_connectionConfig.GetConnectionItem(i);
        if (item && item->GetName() == name) {
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogGetConnectionFound);
            found = item;
        }
    }
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogGetConnectionFin);
    return found;
}

// ---------------------------------------------------------------------------------------
// Sessions.

CZRSessionInterface* CZRService::FindSession(const std::string& name) const {
    for (CZRThread* child : GetChildThreads()) {
        // Child threads of another type give null in the cast and are passed over.
        auto* session = dynamic_cast<CZRSessionInterface*>(child);
        if (session && session->GetName() == name) return session;
    }
    return nullptr;
}

// A session counts for as long as it is in the child list, whatever its status, so one that is
// still connecting or just ending takes up a place too.
size_t CZRService::SessionCount() const {
    size_t count = 0;
    for (CZRThread* child : GetChildThreads()) count += dynamic_cast<CZRSessionInterface*>(child) ? 1 : 0;
    return count;
}

int CZRService::ConnectSession(const std::string& name, int force, int keepConnect) {
    // Trimming here bounds the log before a new session starts to add to it.
    m_log.TrimLogFile(SERVICE_LOG_TRIM_BYTES);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogConnectSession, name, TrueFalse(force != 0));
    const CConfigConnectionConInfo* item = GetConfigConnection(name);
    if (!item) {
        SendInformation(name, IDS_MSG_CONN_NOT_FOUND, name);
        SetErrorCode(ZRSERVICE_E_REFUSED);
        DebugLogFatalId(&m_log, LOG_CAT_SERVER, kLogConnectionNotFound, GetErrorCode());
        return 0;
    }
    // A caller's nonzero value wins; 0 means "use the connection's own setting". The CONNECT
    // command passes 0, so for it the configuration decides.
    if (keepConnect == 0) keepConnect = item->GetKeepconnect() ? 1 : 0;
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogConnectionFind);
    // The test asks whether there is room for one more: with a limit of 1 and one session in the
    // list, 1 >= 1 refuses the connect.
    if (SessionCount() >= m_maxSessions) {
        SendInformation(name, IDS_MSG_SESSION_MAX, "");
        SetErrorCode(ZRSERVICE_E_REFUSED);
        DebugLogFatalId(&m_log, LOG_CAT_SERVER, kLogConnectionMax, GetErrorCode(),
                        static_cast<int>(m_maxSessions));
        return 0;
    }
    if (FindSession(name)) {
        SendInformation(name, IDS_MSG_CONN_CONNECTING, name);
        DebugLogWarnId(&m_log, LOG_CAT_SERVICE, kLogConnectionConnected);
        return 0;
    }

    // The session gets copies: later changes of the documents never reach it.
    ZRSessionSettings settings;
    settings.name = name;
    settings.force = force == 1;
    settings.keepConnect = keepConnect != 0;
    settings.connection = *item;
    settings.proxy = *m_userConfig.GetProxyInfo();
    settings.client = *m_clientConfig.GetClientInfo();
    settings.network = *m_clientConfig.GetNetworkInfo();
    settings.time = *m_clientConfig.GetTimeInfo();
    std::unique_ptr<CZRSessionInterface> session =
        m_sessionFactory ? m_sessionFactory(*this, settings) : nullptr;
    // A missing factory and a factory that returns nothing both end here, with the same error
    // code.
    if (!session) {
        SetErrorCode(ZRSERVICE_E_ALLOC);
        DebugLogFatalId(&m_log, LOG_CAT_SERVER, kLogSessionAllocError, GetErrorCode());
        return 0;
    }
    if (settings.force) DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSetForce);
    // Start registers the session as a child on this thread before its own thread runs.
    if (!session->Start()) {
        // The code is fetched now because the unique_ptr still owns the session and destroys it on
        // return.
        SetErrorCode(session->GetErrorCode());
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSessionStartError);
        return 0;
    }
    (void)session.release();  // owned by the child list now
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogConnectSessionFin);
    return 1;
}

// Ends the running session of that name and also drops its waiting reconnects. A name with neither
// is no error, so the result is 1 in that case as well.
int CZRService::DisconnectSession(const std::string& name) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogDisconnectSession, name);
    if (CZRSessionInterface* session = FindSession(name)) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogDisconnectStop);
        ZRThreadHandle handle = session->GetThreadHandle();
        // Whatever result the session ends with, a user's disconnect is never retried.
        m_userDisconnected.insert(handle);
        // The mark is set before the stop because the session's end may be handled as early as the
        // next line, and by then it must already count as the user's own wish.
        session->Stop();
        // A thread that is no longer running after the stop is wound up at once; otherwise its end
        // is left to be noticed later.
        if (!session->IsRunning()) OnChildStop(handle);
    }
    // Without this a waiting reconnect would bring back a session the user has closed. The walk
    // goes backwards, so an erase shifts only entries already visited: a list of three is visited
    // as 2, 1, 0. The test before the decrement keeps the unsigned index from wrapping, also for
    // an empty list.
    for (size_t i = m_reconnectSessionList.size(); i-- > 0;) {
        if (m_reconnectSessionList[i].name != name) continue;
        DebugLogInfo(&m_log, LOG_CAT_SERVICE,
                     "SERVICE:{CZRService::DisconnectSession} erase ReconnectSession Name = %s", name);
        m_reconnectSessionList.erase(m_reconnectSessionList.begin() + static_cast<ptrdiff_t>(i));
    }
    DebugLogInfo(&m_log, LOG_CAT_SERVICE,
                 "SERVICE:{CZRService::DisconnectSession} FIN m_ReconnectSessionList.size() = %u",
                 static_cast<uint32_t>(m_reconnectSessionList.size()));
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogDisconnectSessionFin);
    return 1;
}

int CZRService::AnswerSession(const std::string& name, int yes) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogAnswerSession, name, TrueFalse(yes == 1));
    // If the session has gone in the meantime there is nobody left to answer, and that counts as
    // success. Only a session that rejects the answer gives 0.
    if (CZRSessionInterface* session = FindSession(name)) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogAnswerSessionFound);
        if (!session->AnswerSession(yes)) {
            DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogAnswerSessionFailed);
            return 0;
        }
    }
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogAnswerSessionFin);
    return 1;
}

// Every status of a session has an answer, so that a user interface that starts while a
// session runs learns where it stands: a session still starting is connecting, one that
// ends reports its reason, and a waiting certificate question is asked again.
int CZRService::SendSessionStatus(const std::string& name) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSessionStatus, name);
    int result = 1;
    // A name without a session is reported as disconnected with the normal reason. The result is 0
    // when no message could be queued, which includes the case that no client is connected.
    if (CZRSessionInterface* session = FindSession(name)) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSessionStatusFound);
        result = SendStatusOf(*session);
    } else if (!SendDisconnected(name, ZRSESSION_REASON_NORMAL)) {
        DebugLogWarnId(&m_log, LOG_CAT_SERVICE, kLogSessionStatusNotFound);
        result = 0;
    }
    if (result) DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSessionStatusFin);
    return result;
}

int CZRService::SendStatusOf(CZRSessionInterface& session) {
    const std::string name = session.GetName();
    // The status is read once, so the switch and the error line at the end work with the same
    // value even if the session moves on meanwhile.
    int32_t status = session.GetSessionStatus();
    auto fail = [this](LogId<> logId) {
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, logId);
        return 0;
    };
    switch (status) {
        case ZRSESSION_STATUS_CREATED:
        case ZRSESSION_STATUS_CONNECTING:
        case ZRSESSION_STATUS_CONNECTING_ZR:
        case ZRSESSION_STATUS_CONFIGURATION:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogStatusConnecting);
            return SendConnecting(name) ? 1 : fail(kLogStatusSendConnectingError);
        case ZRSESSION_STATUS_CONNECTED:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogStatusConnected);
            // The false keeps the user-visible text out of the log, since this is a repeat of an
            // earlier report and not a new connection.
            return SendConnectedLogged(name, session.GetAddressText(), false)
                       ? 1
                       : fail(kLogStatusSendConnectingError);
        case ZRSESSION_STATUS_DISCONNECTING:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogStatusDisconnecting);
            return SendDisConnectingLogged(name, false) ? 1 : fail(kLogStatusSendDisconnectingError);
        case ZRSESSION_STATUS_DISCONNECTED:
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogStatusDisconnected);
            return SendDisconnected(name, session.GetDisconnectReason()) ? 1
                                                                         : fail(kLogSessionStatusNotFound);
        case ZRSESSION_STATUS_WAIT_ANSWER: {
            DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogStatusQuery);
            // The client first hears that the session is connecting and only then gets the
            // question, so that the question belongs to a connection it already shows.
            if (!SendConnecting(name)) return fail(kLogStatusSendConnectingError);
            auto query = session.GetPendingQuery();
            // Answered in the meantime: connecting is all there is to say.
            if (!query) return 1;
            return SendQuery(name, query->messageId, query->certificateText)
                       ? 1
                       : fail(kLogStatusSendConnectingError);
        }
        // A status outside the known set sends nothing to the client; the number goes to the log.
        default:
            SetErrorCode(ZRSERVICE_E_STATUS);
            DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogStatusError, GetErrorCode(), status);
            return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Status messages.

int CZRService::SendConnecting(const std::string& name) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendConnecting, name);
    // AddSendMsg gives a positive number when the message was queued, a negative one on an error
    // and 0 when no client is connected. The Send methods return 1 for the first case alone, so
    // their 0 does not tell an error from an absent client; the log does.
    int queued = m_scAppCom.AddSendMsg(SCAPP_MSG_CONNECTING, {name});
    if (queued > 0)
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendConnectingSent, name);
    else if (queued < 0)
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSendConnectingError);
    else
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogNotConnectSC);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendConnectingFin);
    return queued > 0 ? 1 : 0;
}

int CZRService::SendConnected(const std::string& name, const std::string& address) {
    return SendConnectedLogged(name, address, true);
}

int CZRService::SendConnectedLogged(const std::string& name, const std::string& address, bool logText) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendConnected, name, address);
    // The readable message goes ahead of the state change, and its result is ignored: the return
    // value depends on the CONNECTED message alone.
    SendInformationLogged(name, IDS_MSG_CONNECTED, address, logText);
    int queued = m_scAppCom.AddSendMsg(SCAPP_MSG_CONNECTED, {name, address});
    if (queued > 0)
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendConnectedSent, name, address);
    else if (queued < 0)
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSendConnectedError);
    else
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogNotConnectSC);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendConnectedFin);
    return queued > 0 ? 1 : 0;
}

int CZRService::SendDisConnecting(const std::string& name) { return SendDisConnectingLogged(name, true); }

int CZRService::SendDisConnectingLogged(const std::string& name, bool logText) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendDisConnecting, name);
    // Here, unlike in SendConnectedLogged, the readable message must be queued first; if it is
    // not, the state message is not tried.
    if (!SendInformationLogged(name, IDS_MSG_DISCONNECTING, "", logText)) return 0;
    int queued = m_scAppCom.AddSendMsg(SCAPP_MSG_DISCONNECTING, {name});
    if (queued > 0)
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendDisConnectingSent, name);
    else if (queued < 0)
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSendDisConnectingError);
    else
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendDisConnectingNotConnect);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendDisConnectingFin);
    return queued > 0 ? 1 : 0;
}

int CZRService::SendDisconnected(const std::string& name, uint32_t reasonIndex) {
    // An index beyond the table takes the last name instead of reading past the end: in a table of
    // five names, index 9 becomes 4. The explicit size_t is needed because the two operands may
    // differ in type.
    const char* reason =
        DISCONNECT_REASON_NAMES[std::min<size_t>(reasonIndex, DISCONNECT_REASON_NAMES.size() - 1)];
    int queued = m_scAppCom.AddSendMsg(SCAPP_MSG_DISCONNECTED, {name, reason});
    if (queued > 0)
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendDisconnectedSent, name);
    else if (queued < 0)
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSendDisconnectedError);
    else
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogNotConnectSCOthers);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendDisconnectedFin);
    return queued > 0 ? 1 : 0;
}

int CZRService::SendInformation(const std::string& name, uint32_t messageId, const std::string& text) {
    return SendInformationLogged(name, messageId, text, true);
}

// The message's text (the user interface's text of the number, filled with the argument)
// is logged as well, except while a STATUS request replays what was logged already.
int CZRService::SendInformationLogged(const std::string& name, uint32_t messageId, const std::string& text,
                                      bool logText) {
    if (logText) {
        // The substitution takes a list of arguments, so the single text is wrapped in an array of
        // one.
        const std::string args[] = {text};
        std::string message = qv::platform::SubstituteStrings(ResText(messageId), args);
        LogInfoId(&m_log, LOG_CAT_PIPE, kLogInformationText, message);
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendInformationSent,
                       *qv::platform::Format("%s %d %s", name, messageId, message));
    }
    // The client gets the message number and the bare argument, not the filled text, and builds
    // the wording itself. The text made above serves the log only.
    int queued = m_scAppCom.AddSendMsg(SCAPP_MSG_INFORMATION, {name, std::to_string(messageId), text});
    if (queued < 0)
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSendInformationError);
    else if (queued == 0)
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogNotConnectSCOthers);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendInformationFin);
    return queued > 0 ? 1 : 0;
}

int CZRService::SendQuery(const std::string& name, uint32_t messageId, const std::string& certificateText) {
    std::vector<std::string> lines = {name, std::to_string(messageId)};
    // The certificate text is split because a message is passed as separate lines: a text of two
    // lines after the name and the number makes a message of four.
    for (auto& line : TextLines(certificateText)) lines.push_back(std::move(line));
    int queued = m_scAppCom.AddSendMsg(SCAPP_MSG_QUERY, lines);
    if (queued > 0)
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendQuerySent, name);
    else if (queued < 0)
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogSendQueryError);
    else
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogNotConnectSC);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogSendQueryFin);
    return queued > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Accepted certificates.

namespace {

using AcceptedList = std::vector<std::pair<std::string, ZRCertKey>>;

// Adds the pair unless it is already there, so accepting the same certificate again does not
// lengthen the list. It takes no lock itself; the caller must hold m_certLock.
void AddOnce(AcceptedList& list, const std::string& name, const ZRCertKey& certificate) {
    if (std::find(list.begin(), list.end(), std::make_pair(name, certificate)) == list.end())
        list.emplace_back(name, certificate);
}

// The name and the certificate must match together: a certificate accepted for connection "A" does
// not count for "B". The caller must hold m_certLock here too.
bool Holds(const AcceptedList& list, const std::string& name, const ZRCertKey& certificate) {
    return std::find(list.begin(), list.end(), std::make_pair(name, certificate)) != list.end();
}

}  // namespace

void CZRService::AddAcceptedBrokerCert(const std::string& name, const ZRCertKey& certificate) {
    // Search and append happen under one lock. Otherwise two threads adding the same pair could
    // both miss it and both append it.
    std::lock_guard lock(m_certLock);
    AddOnce(m_acceptedBrokerCerts, name, certificate);
}

bool CZRService::IsAcceptedBrokerCert(const std::string& name, const ZRCertKey& certificate) const {
    // Lookups lock as well, since an append on another thread may move the vector's storage while
    // it is being searched.
    std::lock_guard lock(m_certLock);
    return Holds(m_acceptedBrokerCerts, name, certificate);
}

void CZRService::AddAcceptedServerCert(const std::string& name, const ZRCertKey& certificate) {
    std::lock_guard lock(m_certLock);
    // Servers have a list of their own, so a certificate accepted for a broker is not thereby
    // accepted for a server; the same lock covers both lists.
    AddOnce(m_acceptedServerCerts, name, certificate);
}

bool CZRService::IsAcceptedServerCert(const std::string& name, const ZRCertKey& certificate) const {
    std::lock_guard lock(m_certLock);
    // The answer holds for the moment of the call: another thread may add the pair as soon as the
    // lock is released.
    return Holds(m_acceptedServerCerts, name, certificate);
}
