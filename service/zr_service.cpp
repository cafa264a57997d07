#include "service/zr_service.h"

#include "common/resource_module.h"
#include "common/zr32_reg.h"
#include "platform/base/file.h"
#include "platform/base/format.h"
#include "platform/base/paths.h"
#include "platform/base/random.h"
#include "platform/base/text.h"
#include "platform/version/version_record.h"
#include "service/service_globals.h"

namespace {

constexpr uint32_t kLogBanner = 4571;  // normal channel
constexpr uint32_t kLogExitBanner = 4572;
constexpr uint32_t kLogInitStart = 4220;
constexpr uint32_t kLogInitFin = 4222;
constexpr uint32_t kLogCreateAutoConnectError = 4516;
constexpr uint32_t kLogAddAutoConnectError = 4517;
constexpr uint32_t kLogLoadConfig = 4269;
constexpr uint32_t kLogLoadClientError = 4270;
constexpr uint32_t kLogLoadConfigFin = 4273;
constexpr uint32_t kLogOnEvent = 4274;
constexpr uint32_t kLogOnEventFin = 4280;
constexpr uint32_t kLogAutoConnectEvent = 4519;
constexpr uint32_t kLogOnStop = 4284;
constexpr uint32_t kLogOnStopFin = 4285;

constexpr uint32_t kTickMilliseconds = 1000;
constexpr size_t kVersionNumMaxUnits = 127;
constexpr size_t kVersionNumMaxBytes = 4096;

std::string ResText(uint32_t id) { return LoadResString(id).value_or(std::string()); }

// The first line of the VersionNum file beside the program, as the banner shows it.
std::string ClientVersionLine() {
    auto bytes = qv::platform::ReadWholeFile(qv::platform::JoinPath(qv::platform::ProgramDir(), "VersionNum"),
                                             kVersionNumMaxBytes);
    if (!bytes) return {};
    std::string_view first = *bytes;
    first = first.substr(0, first.find_first_of("\r\n"));
    std::string text;
    size_t units = 0;
    for (size_t pos = 0; pos < first.size() && units < kVersionNumMaxUnits;) {
        char32_t c = qv::platform::DecodeUtf8(first, pos);
        if (c < 0x20 || c == 0x7F) c = '?';
        units += c > 0xFFFF ? 2 : 1;
        if (units <= kVersionNumMaxUnits) qv::platform::AppendUtf8(text, c);
    }
    return text;
}

}  // namespace

std::string MakeAntiOverlapString() {
    unsigned char bytes[ANTI_OVERLAP_LENGTH / 2];
    if (!qv::platform::FillRandom(bytes)) return {};
    std::string text;
    for (unsigned char b : bytes) text += *qv::platform::Format("%02x", b);
    return text;
}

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

CZRService::CZRService() {
    ReadRegistryValues();
    SetModuleLoggers(&m_log);
}

CZRService::~CZRService() {
    // STAGE (adapter control, later): remove the surplus adapter devices of the
    // configured hardware id (every matching device but the first).
    // The log writer goes with this object: no module may write through it afterwards.
    if (g_pServiceLog == &m_log) SetModuleLoggers(nullptr);
}

void CZRService::ReadRegistryValues() {
    CZr32Reg reg;
    CZr32Reg::Key key;
    std::string antiOverlap;
    if (reg.OpenKey(key, SERVICE_REG_KEY)) {
        // Only one session is supported, whatever the value says; the value stays as it is.
        uint32_t maxSessions = 1;
        reg.ReadDword(key, SERVICE_REG_MAX_SESSIONS, maxSessions);
        m_maxSessions = 1;
        if (!reg.ReadString(key, SERVICE_REG_ANTI_OVERLAP, antiOverlap) ||
            !IsUsableAntiOverlapString(antiOverlap)) {
            antiOverlap = MakeAntiOverlapString();
            reg.WriteString(key, SERVICE_REG_ANTI_OVERLAP, antiOverlap);
        }
        reg.CloseKey(key);
    } else {
        antiOverlap = MakeAntiOverlapString();
    }
    SetAntiOverlapString(antiOverlap);

    if (!reg.OpenKey(key, SERVICE_REG_SVC_KEY)) return;
    std::string logName;
    if (reg.ReadString(key, SERVICE_REG_LOG_NAME, logName) && !logName.empty())
        m_log.SetLogFile(logName.c_str());
    uint32_t value = 0;
    if (reg.ReadDword(key, SERVICE_REG_LOG_LEVEL, value)) m_log.SetDebugLevel(value - 1);
    if (reg.ReadDword(key, SERVICE_REG_REDIRECT, value)) m_log.SetDebugLogOut(value);
}

void CZRService::LogBanner() {
    std::string version =
        GetProgramFileVersionText(qv::platform::JoinPath(GetServiceConfigFolder(), "qvservice"));
    std::string first = ResText(IDS_PRODUCT_NAME) + " " + ResText(IDS_SERVICE_NAME) + " qvservice Version " +
                        version + " Start2.";
    LogInfoId(&m_log, LOG_CAT_SERVICE, kLogBanner, "CZRService::InitThread", first);
    LogInfoId(&m_log, LOG_CAT_SERVICE, kLogBanner, "CZRService::InitThread",
              "Quvo Client Version :" + ClientVersionLine());
}

int CZRService::InitThread() {
    LogBanner();
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogInitStart);
    CZRThread::InitThread();

    // STAGE (service core, later): find or install the virtual adapter; then the pipe
    // channel (a CZRSCAppCom member and a CZRPipeWriter member declared after it):
    // CreatePipe(qvclient.dat's pipesvctosc, its pipesctosvc); AddEvent of the channel's
    // GetRecvEvent(), GetRecvConnectEvent() and GetSendConnectEvent() with
    // OnEventCallback; the writer's Start(channel, [this] { return IsStopRequested(); });
    // in this order, before the auto-connect event below.

    auto event = qv::platform::Event::Create(qv::platform::Event::Mode::kAutoReset);
    if (!event) {
        SetWin32Error(event.error().win32);
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogCreateAutoConnectError);
        return 0;
    }
    m_hAutoConnectEvent = std::move(event).value();
    if (!AddEvent(*m_hAutoConnectEvent, &CZRService::OnEventCallback)) {
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogAddAutoConnectError);
        return 0;
    }
    m_autoConnectPending = true;
    SetTimeout(kTickMilliseconds);
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogInitFin);
    return 1;
}

void CZRService::ExitThread() {
    CZRThread::ExitThread();
    // STAGE (service core, later): write the messages the stopped sessions queued
    // (the channel's SendPipe), then end and join the pipe writer (its Stop).
    LogInfoId(&m_log, LOG_CAT_SERVICE, kLogExitBanner, "CZRService::ExitThread",
              ResText(IDS_PRODUCT_NAME) + " " + ResText(IDS_SERVICE_NAME) + " Exit.");
}

int CZRService::OnStop() {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnStop);
    CZRThread::OnStop();
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnStopFin);
    return 1;
}

int CZRService::OnTimer() {
    if (m_autoConnectPending) {
        m_autoConnectPending = false;
        m_hAutoConnectEvent->Set();
    }
    // STAGE (reconnect schedule, later): start the reconnect entries that are due.
    return 1;
}

int CZRService::OnEventCallback(CZRThread* thread, qv::platform::WaitItem event) {
    return static_cast<CZRService*>(thread)->OnEvent(event);
}

int CZRService::OnEvent(qv::platform::WaitItem event) {
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnEvent);
    // STAGE (service core, later): the channel's receive event runs OnRecvPipe (RecvPipe
    // gives a parsed command; status kNoMessage is no failure); each connect event runs
    // GetRecvConnectResult or GetSendConnectResult and, on success, SetConnected.
    if (m_hAutoConnectEvent && event == m_hAutoConnectEvent->AsWaitItem()) {
        DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogAutoConnectEvent);
        AutoConnect(std::string());
    }
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogOnEventFin);
    return 1;
}

int CZRService::AutoConnect(const std::string& name) {
    // STAGE (connections document and sessions, later): connect each keep-connect
    // connection without a session. No connection is configured yet.
    (void)name;
    return 1;
}

int CZRService::LoadConfigFile(const std::string& fileName, const std::string& extra) {
    (void)extra;
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogLoadConfig, fileName);
    // STAGE (configuration documents, later): load qvclient.dat, connection.dat and
    // user.dat from the configuration folder and apply user.dat's log element. Until
    // then loading succeeds when the folder exists, and the log settings that a
    // user.dat with the path "quvonet.log" and both channels on would give apply.
    if (!qv::platform::IsDirectory(GetServiceConfigFolder())) {
        SetWin32Error(qv::platform::win32::kPathNotFound);
        DebugLogFatalId(&m_log, LOG_CAT_SERVICE, kLogLoadClientError);
        return 0;
    }
    if (fileName.empty() || fileName == "user.dat") ApplyInterimLogSettings();
    DebugLogInfoId(&m_log, LOG_CAT_SERVICE, kLogLoadConfigFin);
    return 1;
}

void CZRService::ApplyInterimLogSettings() {
    m_log.SetLogOut(LOG_OUT_NONE);
    m_log.SetDebugLogOut(LOG_OUT_NONE);
    m_log.SetLogFile("quvonet.log");
    m_log.SetLogOut(LOG_OUT_FILE);
    m_log.SetLevel(LOG_LEVEL_INFO);
    m_log.SetCategory(0xFFFFFFFF);
    m_log.SetDebugLogOut(LOG_OUT_FILE);
    m_log.SetDebugLevel(LOG_LEVEL_INFO);
    m_log.SetDebugCategory(LOG_CAT_SERVICE);
}
