/*
 * Answers COM property and method calls from two settings documents, the client's and the user's,
 * and passes commands to the service through the client object. Initialize loads both documents,
 * sets up the logger and builds the pipe names; ResetConfiguration repeats it. The getters and
 * setters work on the copies in memory under m_lock, many through helpers that take a pointer to a
 * document method. SaveConfiguration turns part of the user document into text under the lock and
 * sends it after the lock is released. The updater made in FinalConstruct reads the same client
 * document through this object.
 */
#include "sclib/zr32_sc_system.h"

#include <algorithm>
#include <limits>

#include "common/config_file.h"
#include "common/config_user.h"
#include "common/config_zr_client.h"
#include "common/named_pipe.h"
#include "platform/base/format.h"
#include "sclib/sc_pipe_protocol.h"
#include "sclib/zr32_client_sc.h"
#include "sclib/zr32_sc_updater.h"
#include "sclib/zr32sc_module.h"

using qv::platform::com::BstrFromUtf8;
using qv::platform::com::MakeAggregate;
using qv::platform::com::Utf8FromBstr;

namespace {

// std::min compares this as uint32_t, so ToCount(3000000000) gives 2147483647 where a plain cast
// would give a negative number.
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

// The caller owns the BSTR and frees it. A null result counts as lack of memory here, so a method
// that means to hand out a null BSTR, as ServerText does, must do so itself.
HRESULT CopyOut(BSTR* out, const std::string& text) {
    if (!out) return E_POINTER;
    *out = BstrFromUtf8(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A count kept in a signed document value: what does not fit becomes the largest that does.
int32_t ToCount(uint32_t value) { return static_cast<int32_t>(std::min<uint32_t>(value, kInt32Max)); }

VARIANT_BOOL ToVariantBool(bool on) { return on ? VARIANT_TRUE : VARIANT_FALSE; }
// Compares with VARIANT_TRUE itself, which is -1: 0 and every other value, 1 included, read as
// off.
bool FromVariantBool(VARIANT_BOOL value) { return value == VARIANT_TRUE; }

// The length of 3 puts the zero character into the set; built from the literal alone, the view
// would end before it. Empty text holds none of the three and passes.
bool BreaksLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos;
}

}  // namespace

// Both documents exist from the start, so m_client and m_user can be dereferenced before
// Initialize has run; Initialize only swaps in loaded ones.
CZr32SCSystem::CZr32SCSystem()
    : ComObject(&ScModule()),
      m_client(std::make_unique<CConfigZRClient>()),
      m_user(std::make_unique<CConfigUser>()) {}

// Defined here, where the configuration classes are complete, because the unique_ptr members must
// be able to delete them.
CZr32SCSystem::~CZr32SCSystem() = default;

HRESULT CZr32SCSystem::FinalConstruct() {
    // The updater's counts go to whoever controls this object: the client, when this one
    // is aggregated in it.
    HRESULT hr = MakeAggregate(ControllingUnknown(), m_updaterUnknown, m_pUpdater);
    // The updater's properties return E_FAIL without this pointer. It carries no reference, since
    // a counted one would form a cycle with m_updaterUnknown.
    if (SUCCEEDED(hr)) m_pUpdater->SetSystem(this);
    return hr;
}

HRESULT CZr32SCSystem::QueryAggregates(REFIID iid, void** object) {
    // The query goes to the updater's inner unknown; its IZr32SCUpdater pointer would, as an
    // aggregate's interface, pass the query back to the controlling object.
    if (iid == IID_IZr32SCUpdater && m_updaterUnknown) return m_updaterUnknown->QueryInterface(iid, object);
    return E_NOINTERFACE;
}

// --- start ---

HRESULT CZr32SCSystem::Initialize(CZr32ClientSC* client, const std::string& installFolder) {
    // Both files are loaded into fresh documents before the lock is taken, so property calls do
    // not wait for file reading and a failed load leaves all members as they were.
    auto clientDocument = std::make_unique<CConfigZRClient>();
    if (!clientDocument->Load()) return clientDocument->GetErrorCode();
    auto userDocument = std::make_unique<CConfigUser>();
    if (!userDocument->Load()) return userDocument->GetErrorCode();
    std::lock_guard lock(m_lock);
    m_pClientSC = client;
    m_installFolder = installFolder;
    m_client = std::move(clientDocument);
    m_user = std::move(userDocument);
    // Must follow the move into m_user, which it reads.
    ConfigureLogger(installFolder);
    CConfigZRClientClientInfo* info = m_client->GetClientInfo();
    if (!info) {
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32SCSystem::Initialize} CConfigZRClientClientInfo pointer NULL");
        return E_OUTOFMEMORY;
    }
    // The client file gives only the part after the fixed prefix. The results are stored as
    // strings, so they change only through another Initialize.
    m_commandPipeName = std::string(PIPE_NAME_PREFIX) + info->GetPipeScToSvc();
    m_replyPipeName = std::string(PIPE_NAME_PREFIX) + info->GetPipeSvcToSc();
    return S_OK;
}

// Runs with m_lock already held by Initialize; the mutex is not recursive, so it must not be taken
// again here. Later puts of the log properties alter the user document only, not the running
// logger.
void CZr32SCSystem::ConfigureLogger(const std::string& installFolder) {
    CLogOutput* log = ScLog();
    const CConfigUserLogInfo& info = *m_user->GetLogInfo();
    std::string path = info.GetPathname();
    // A bare file name goes into the installation folder: C:\App and sc.log give C:\App\sc.log. A
    // name with any backslash, such as logs\sc.log, is used as it stands.
    if (path.find('\\') == std::string::npos) path = installFolder + "\\" + path;
    log->SetLogFile(path.c_str());
    // The document's levels are one higher than the logger's: a stored 3 is set as 2, and the
    // debug level likewise. get_LogLevel hands out the stored number.
    log->SetLevel(info.GetLevel() - 1);
    log->SetDebugLevel(info.GetDebugLevel() - 1);
    log->SetCategory(info.GetCategory());
    log->SetDebugCategory(info.GetDebugCategory());
    log->SetLogOut(info.GetLog() ? 1 : 0);
    log->SetDebugLogOut(info.GetDebugLog() ? 1 : 0);
}

// Returns a copy made under the lock, because Initialize may replace the string; it is empty until
// Initialize has first succeeded.
std::string CZr32SCSystem::GetCommandPipeName() {
    std::lock_guard lock(m_lock);
    return m_commandPipeName;
}

std::string CZr32SCSystem::GetReplyPipeName() {
    std::lock_guard lock(m_lock);
    return m_replyPipeName;
}

// Reads both files again, so changes made in memory and not stored in them are lost. If a load
// fails, those changes stay.
HRESULT CZr32SCSystem::ResetConfiguration() {
    CZr32ClientSC* client;
    std::string folder;
    {
        std::lock_guard lock(m_lock);
        client = m_pClientSC;
        folder = m_installFolder;
    }
    // Called after the block has released m_lock, since Initialize locks the same non-recursive
    // mutex.
    return Initialize(client, folder);
}

// --- the client file ---

HRESULT CZr32SCSystem::ClientText(BSTR* out, std::string (CConfigZRClientClientInfo::*getter)() const) {
    // The lock covers the getter and the conversion, so Initialize cannot replace the document
    // while it is being read.
    std::lock_guard lock(m_lock);
    return CopyOut(out, (m_client->GetClientInfo()->*getter)());
}

HRESULT CZr32SCSystem::get_ProductName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetProduct);
}
HRESULT CZr32SCSystem::get_ProductVersion(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetVersion);
}
HRESULT CZr32SCSystem::get_ServiceName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetService);
}
HRESULT CZr32SCSystem::get_UninstallerName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetUninstall);
}
HRESULT CZr32SCSystem::get_DriverName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetDriver);
}
HRESULT CZr32SCSystem::get_InfFileName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetInf);
}
HRESULT CZr32SCSystem::get_NetworkName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetName);
}
HRESULT CZr32SCSystem::get_Hardwareid(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetHardwareId);
}
HRESULT CZr32SCSystem::get_RegistryName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetRegistry);
}
HRESULT CZr32SCSystem::get_InstallFolderName(BSTR* pVal) {
    return ClientText(pVal, &CConfigZRClientClientInfo::GetInstallFolder);
}

HRESULT CZr32SCSystem::get_MTUSize(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pVal = static_cast<uint32_t>(m_client->GetNetworkInfo()->GetMTU());
    return S_OK;
}

HRESULT CZr32SCSystem::put_MTUSize(uint32_t newVal) {
    std::lock_guard lock(m_lock);
    // The document keeps it within what the tunnel takes.
    m_client->GetNetworkInfo()->SetMTU(ToCount(newVal));
    return S_OK;
}

HRESULT CZr32SCSystem::TimeValue(uint32_t* out, int32_t (CConfigZRClientTimeInfo::*getter)() const) {
    if (!out) return E_POINTER;
    std::lock_guard lock(m_lock);
    *out = static_cast<uint32_t>((m_client->GetTimeInfo()->*getter)());
    return S_OK;
}

// ToCount keeps a large value from wrapping to a negative time. Only the document in memory
// changes, and S_OK is the only result.
HRESULT CZr32SCSystem::SetTimeValue(uint32_t value, void (CConfigZRClientTimeInfo::*setter)(int32_t)) {
    std::lock_guard lock(m_lock);
    (m_client->GetTimeInfo()->*setter)(ToCount(value));
    return S_OK;
}

HRESULT CZr32SCSystem::get_KeepAlive(uint32_t* pVal) {
    return TimeValue(pVal, &CConfigZRClientTimeInfo::GetKeepalive);
}
HRESULT CZr32SCSystem::put_KeepAlive(uint32_t newVal) {
    return SetTimeValue(newVal, &CConfigZRClientTimeInfo::SetKeepalive);
}
HRESULT CZr32SCSystem::get_RetryInterval(uint32_t* pVal) {
    return TimeValue(pVal, &CConfigZRClientTimeInfo::GetRetrytime);
}
HRESULT CZr32SCSystem::put_RetryInterval(uint32_t newVal) {
    return SetTimeValue(newVal, &CConfigZRClientTimeInfo::SetRetrytime);
}
HRESULT CZr32SCSystem::get_RetryCount(uint32_t* pVal) {
    return TimeValue(pVal, &CConfigZRClientTimeInfo::GetRetrycount);
}
HRESULT CZr32SCSystem::put_RetryCount(uint32_t newVal) {
    return SetTimeValue(newVal, &CConfigZRClientTimeInfo::SetRetrycount);
}

HRESULT CZr32SCSystem::SetRetryParameters(uint32_t Interval, uint32_t Count) {
    // The result can be dropped because SetTimeValue has no failing path. Each put takes m_lock
    // for itself, so it must not be held here.
    put_RetryInterval(Interval);
    return put_RetryCount(Count);
}

HRESULT CZr32SCSystem::GetRetryParameters(uint32_t* pInterval, uint32_t* pCount) {
    // Checks both pointers before writing either, so one null leaves the other output untouched;
    // after this TimeValue cannot fail.
    if (!pInterval || !pCount) return E_POINTER;
    get_RetryInterval(pInterval);
    return get_RetryCount(pCount);
}

HRESULT CZr32SCSystem::get_EnvCheckToolURL(BSTR* pVal) {
    std::lock_guard lock(m_lock);
    return CopyOut(pVal, m_client->GetServerInfo()->GetEnvCheckTool());
}

HRESULT CZr32SCSystem::ServerText(BSTR* out, std::string (CConfigZRClientServerInfo::*getter)() const) {
    if (!out) return E_POINTER;
    std::lock_guard lock(m_lock);
    std::string text = (m_client->GetServerInfo()->*getter)();
    // Empty text is answered with a null BSTR, which COM treats as an empty string. It is caught
    // before CopyOut, which would report a null result as E_OUTOFMEMORY.
    if (text.empty()) {
        *out = nullptr;
        return S_OK;
    }
    return CopyOut(out, text);
}

HRESULT CZr32SCSystem::get_CtrlServer(BSTR* pVal) {
    return ServerText(pVal, &CConfigZRClientServerInfo::GetCtrlServer);
}
HRESULT CZr32SCSystem::get_CtrlServerV6(BSTR* pVal) {
    return ServerText(pVal, &CConfigZRClientServerInfo::GetCtrlServerV6);
}
// The control servers are the installation's: they are not changed from here.
HRESULT CZr32SCSystem::put_CtrlServer(BSTR) { return S_OK; }
// The argument is dropped but S_OK returned, so a put does not fail and the next get still gives
// the document's value.
HRESULT CZr32SCSystem::put_CtrlServerV6(BSTR) { return S_OK; }

HRESULT CZr32SCSystem::get_StartupSetting(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pVal = ToVariantBool(m_client->GetServerInfo()->GetStartup());
    return S_OK;
}

HRESULT CZr32SCSystem::put_StartupSetting(VARIANT_BOOL newVal) {
    std::lock_guard lock(m_lock);
    // This sits in the client document, like the MTU and time values. SaveConfiguration sends
    // nothing from it, so the change lasts only until Initialize replaces the document.
    m_client->GetServerInfo()->SetStartup(FromVariantBool(newVal));
    return S_OK;
}

// --- the user file ---

HRESULT CZr32SCSystem::get_LogFileName(BSTR* pVal) {
    std::lock_guard lock(m_lock);
    return CopyOut(pVal, m_user->GetLogInfo()->GetPathname());
}

HRESULT CZr32SCSystem::put_LogFileName(BSTR newVal) {
    std::lock_guard lock(m_lock);
    m_user->GetLogInfo()->SetPathname(Utf8FromBstr(newVal));
    return S_OK;
}

HRESULT CZr32SCSystem::get_LogLevel(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pVal = m_user->GetLogInfo()->GetLevel();
    return S_OK;
}

HRESULT CZr32SCSystem::put_LogLevel(uint32_t newVal) {
    std::lock_guard lock(m_lock);
    m_user->GetLogInfo()->SetLevel(newVal);
    return S_OK;
}

HRESULT CZr32SCSystem::GetLogInformation(BSTR* pbstrLogFile, uint32_t* pLevel) {
    if (!pbstrLogFile || !pLevel) return E_POINTER;
    // Once the pointers are checked only the name can fail, so it goes first; on failure pLevel is
    // left unwritten.
    if (HRESULT hr = get_LogFileName(pbstrLogFile); FAILED(hr)) return hr;
    return get_LogLevel(pLevel);
}

HRESULT CZr32SCSystem::SetLogInformation(BSTR bstrLogFile, uint32_t Level) {
    put_LogFileName(bstrLogFile);
    return put_LogLevel(Level);
}

HRESULT CZr32SCSystem::get_Log(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pVal = ToVariantBool(m_user->GetLogInfo()->GetLog() != 0);
    return S_OK;
}

HRESULT CZr32SCSystem::put_Log(VARIANT_BOOL newVal) {
    std::lock_guard lock(m_lock);
    m_user->GetLogInfo()->SetLog(FromVariantBool(newVal) ? 1 : 0);
    return S_OK;
}

HRESULT CZr32SCSystem::get_SCPosX(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    int32_t x = m_user->GetSCInfo()->GetX();
    // With no position stored, *pVal is left untouched. S_FALSE passes the SUCCEEDED test, so a
    // caller must compare with S_OK before using the value.
    if (x == USER_SC_POS_NONE) return S_FALSE;
    *pVal = static_cast<uint32_t>(x);
    return S_OK;
}

HRESULT CZr32SCSystem::put_SCPosX(uint32_t newVal) {
    std::lock_guard lock(m_lock);
    // The cast keeps the bits, so a negative coordinate survives the round trip: -5 is read as
    // 4294967291, and putting 4294967291 stores -5 again.
    m_user->GetSCInfo()->SetX(static_cast<int32_t>(newVal));
    return S_OK;
}

HRESULT CZr32SCSystem::get_SCPosY(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    int32_t y = m_user->GetSCInfo()->GetY();
    if (y == USER_SC_POS_NONE) return S_FALSE;
    *pVal = static_cast<uint32_t>(y);
    return S_OK;
}

HRESULT CZr32SCSystem::put_SCPosY(uint32_t newVal) {
    std::lock_guard lock(m_lock);
    m_user->GetSCInfo()->SetY(static_cast<int32_t>(newVal));
    return S_OK;
}

HRESULT CZr32SCSystem::GetSCPosition(tagPOINT* pPoint) {
    if (!pPoint) return E_POINTER;
    std::lock_guard lock(m_lock);
    const CConfigUserSCInfo& position = *m_user->GetSCInfo();
    // X alone decides whether a position is known. Both values are read under one lock, so the
    // point cannot mix an old X with a new Y from SetSCPosition.
    if (position.GetX() == USER_SC_POS_NONE) return S_FALSE;
    *pPoint = tagPOINT{position.GetX(), position.GetY()};
    return S_OK;
}

HRESULT CZr32SCSystem::SetSCPosition(tagPOINT pt) {
    std::lock_guard lock(m_lock);
    m_user->GetSCInfo()->SetX(pt.x);
    m_user->GetSCInfo()->SetY(pt.y);
    return S_OK;
}

HRESULT CZr32SCSystem::get_ConnSelect(uint32_t* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pVal = static_cast<uint32_t>(m_user->GetProxyInfo()->GetConnSelect());
    return S_OK;
}

HRESULT CZr32SCSystem::put_ConnSelect(uint32_t newVal) {
    std::lock_guard lock(m_lock);
    m_user->GetProxyInfo()->SetConnSelect(static_cast<int32_t>(newVal));
    return S_OK;
}

HRESULT CZr32SCSystem::get_LocalProxyPort(uint16_t* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pVal = m_user->GetProxyInfo()->GetProxyPort();
    return S_OK;
}

HRESULT CZr32SCSystem::put_LocalProxyPort(uint16_t newVal) {
    std::lock_guard lock(m_lock);
    m_user->GetProxyInfo()->SetProxyPort(newVal);
    return S_OK;
}

HRESULT CZr32SCSystem::get_LocalProxyHost(BSTR* pVal) {
    std::lock_guard lock(m_lock);
    return CopyOut(pVal, m_user->GetProxyInfo()->GetProxyHost());
}

HRESULT CZr32SCSystem::get_LocalProxyUser(BSTR* pVal) {
    std::lock_guard lock(m_lock);
    return CopyOut(pVal, m_user->GetProxyInfo()->GetProxyUser());
}

HRESULT CZr32SCSystem::get_LocalProxyPassword(BSTR* pVal) {
    std::lock_guard lock(m_lock);
    return CopyOut(pVal, m_user->GetProxyInfo()->GetProxyPassword());
}

// The check runs on a local copy before the document is touched, so refused text leaves the old
// value in place.
HRESULT CZr32SCSystem::PutProxyText(BSTR value, void (CConfigUserProxyInfo::*setter)(std::string_view)) {
    std::string text = Utf8FromBstr(value);
    // It travels as one line of SETCONFUSER: a line break would move every field after it.
    if (BreaksLine(text)) return E_INVALIDARG;
    std::lock_guard lock(m_lock);
    (m_user->GetProxyInfo()->*setter)(text);
    return S_OK;
}

HRESULT CZr32SCSystem::put_LocalProxyHost(BSTR newVal) {
    return PutProxyText(newVal, &CConfigUserProxyInfo::SetProxyHost);
}
HRESULT CZr32SCSystem::put_LocalProxyUser(BSTR newVal) {
    return PutProxyText(newVal, &CConfigUserProxyInfo::SetProxyUser);
}
HRESULT CZr32SCSystem::put_LocalProxyPassword(BSTR newVal) {
    return PutProxyText(newVal, &CConfigUserProxyInfo::SetProxyPassword);
}

HRESULT CZr32SCSystem::get_UseProxyAuth(VARIANT_BOOL* pVal) {
    if (!pVal) return E_POINTER;
    std::lock_guard lock(m_lock);
    *pVal = ToVariantBool(m_user->GetProxyInfo()->GetProxyAuth());
    return S_OK;
}

HRESULT CZr32SCSystem::put_UseProxyAuth(VARIANT_BOOL newVal) {
    std::lock_guard lock(m_lock);
    m_user->GetProxyInfo()->SetProxyAuth(FromVariantBool(newVal));
    return S_OK;
}

// --- to the service ---

HRESULT CZr32SCSystem::SaveConfiguration() {
    std::string text;
    CZr32ClientSC* client;
    {
        std::lock_guard lock(m_lock);
        const CConfigUserSCInfo& position = *m_user->GetSCInfo();
        const CConfigUserProxyInfo& proxy = *m_user->GetProxyInfo();
        // PutProxyText refuses such text from callers, but values that Initialize loaded from the
        // user file have not passed through it.
        if (BreaksLine(proxy.GetProxyHost()) || BreaksLine(proxy.GetProxyUser()) ||
            BreaksLine(proxy.GetProxyPassword()))
            return E_INVALIDARG;
        // Eight lines joined by seven breaks, none after the last. Position 100 and 200, selection
        // 1, host proxy, port 8080, authentication on, user u and password p give 100, 200, 1,
        // proxy, 8080, ON, u and p, one to a line. The lines carry no names, so their order is the
        // format. The log settings are not part of it.
        text = *qv::platform::Format("%d\r\n%d\r\n%d\r\n%s\r\n%u\r\n%s\r\n%s\r\n%s", position.GetX(),
                                     position.GetY(), proxy.GetConnSelect(), proxy.GetProxyHost(),
                                     proxy.GetProxyPort(), proxy.GetProxyAuth() ? "ON" : "OFF",
                                     proxy.GetProxyUser(), proxy.GetProxyPassword());
        client = m_pClientSC;
    }
    // The lock is already released, so property calls go on while the command is sent from the
    // local text. Without a client, as before Initialize, the result is E_FAIL and is logged like
    // a failed send.
    HRESULT hr = client ? client->SendCommand(SC_CMD_SETCONFUSER, &text, false) : E_FAIL;
    if (FAILED(hr)) {
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32SCSystem::SaveConfiguration} [E%08x]SendMessage error", hr);
        return hr;
    }
    return S_OK;
}

HRESULT CZr32SCSystem::Shutdown() {
    CZr32ClientSC* client;
    {
        std::lock_guard lock(m_lock);
        client = m_pClientSC;
    }
    if (!client) return E_FAIL;
    const std::string pseudoName = "dummy";
    HRESULT hr = client->SendCommand(SC_CMD_SHUTDOWN, &pseudoName, false);
    // A command that was sent gives S_FALSE, not S_OK, so callers should test with SUCCEEDED or
    // FAILED.
    return FAILED(hr) ? hr : S_FALSE;
}

HRESULT CZr32SCSystem::GetUpdateInterface(IZr32SCUpdater** ppUpdate) {
    if (!ppUpdate) return E_POINTER;
    *ppUpdate = nullptr;
    // Success adds a reference, which the caller must release. The output was cleared first, so it
    // is null when there is no updater.
    HRESULT hr = m_updaterUnknown ? m_updaterUnknown->QueryInterface(IID_IZr32SCUpdater,
                                                                     reinterpret_cast<void**>(ppUpdate))
                                  : E_NOINTERFACE;
    if (FAILED(hr))
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32SCSystem::GetUpdateInterface} [E%08x]QueryInterface error", hr);
    return hr;
}

// --- late-bound calls ---

std::span<const DispEntry<IZr32SCSystem>> CZr32SCSystem::DispatchTable() const {
    using I = IZr32SCSystem;
    // A property's get and put entries share one id, as KeepAlive does with 0xC. Late-bound
    // callers may keep the numbers, so existing ids must stay as they are; 0x15 is not used. The
    // table is static because the returned span only points at it and must stay valid after the
    // call.
    static const DispEntry<I> kTable[] = {
        DispGet<&I::get_ProductName>(0x1, "ProductName"),
        DispGet<&I::get_ProductVersion>(0x2, "ProductVersion"),
        DispGet<&I::get_ServiceName>(0x3, "ServiceName"),
        DispGet<&I::get_UninstallerName>(0x4, "UninstallerName"),
        DispGet<&I::get_DriverName>(0x5, "DriverName"),
        DispGet<&I::get_InfFileName>(0x6, "InfFileName"),
        DispGet<&I::get_NetworkName>(0x7, "NetworkName"),
        DispGet<&I::get_Hardwareid>(0x8, "Hardwareid"),
        DispGet<&I::get_RegistryName>(0x9, "RegistryName"),
        DispGet<&I::get_InstallFolderName>(0xA, "InstallFolderName"),
        DispGet<&I::get_MTUSize>(0xB, "MTUSize"),
        DispPut<&I::put_MTUSize>(0xB, "MTUSize"),
        DispGet<&I::get_KeepAlive>(0xC, "KeepAlive"),
        DispPut<&I::put_KeepAlive>(0xC, "KeepAlive"),
        DispGet<&I::get_RetryInterval>(0xD, "RetryInterval"),
        DispPut<&I::put_RetryInterval>(0xD, "RetryInterval"),
        DispGet<&I::get_RetryCount>(0xE, "RetryCount"),
        DispPut<&I::put_RetryCount>(0xE, "RetryCount"),
        DispMethod<&I::SetRetryParameters>(0xF, "SetRetryParameters"),
        DispMethod<&I::GetRetryParameters>(0x10, "GetRetryParameters"),
        DispGet<&I::get_LogFileName>(0x11, "LogFileName"),
        DispPut<&I::put_LogFileName>(0x11, "LogFileName"),
        DispGet<&I::get_LogLevel>(0x12, "LogLevel"),
        DispPut<&I::put_LogLevel>(0x12, "LogLevel"),
        DispMethod<&I::GetLogInformation>(0x13, "GetLogInformation"),
        DispMethod<&I::SetLogInformation>(0x14, "SetLogInformation"),
        DispGet<&I::get_SCPosX>(0x16, "SCPosX"),
        DispPut<&I::put_SCPosX>(0x16, "SCPosX"),
        DispGet<&I::get_SCPosY>(0x17, "SCPosY"),
        DispPut<&I::put_SCPosY>(0x17, "SCPosY"),
        // A record (the point) cannot come from a late-bound caller; SCPosX and SCPosY can.
        DispRefused<I>(0x18, "GetSCPosition"),
        DispRefused<I>(0x19, "SetSCPosition"),
        DispMethod<&I::SaveConfiguration>(0x1A, "SaveConfiguration"),
        DispMethod<&I::ResetConfiguration>(0x1B, "ResetConfiguration"),
        DispMethod<&I::GetUpdateInterface>(0x1C, "GetUpdateInterface"),
        DispGet<&I::get_Log>(0x1D, "Log"),
        DispPut<&I::put_Log>(0x1D, "Log"),
        DispGet<&I::get_ConnSelect>(0x1E, "ConnSelect"),
        DispPut<&I::put_ConnSelect>(0x1E, "ConnSelect"),
        DispGet<&I::get_LocalProxyPort>(0x1F, "LocalProxyPort"),
        DispPut<&I::put_LocalProxyPort>(0x1F, "LocalProxyPort"),
        DispGet<&I::get_LocalProxyHost>(0x20, "LocalProxyHost"),
        DispPut<&I::put_LocalProxyHost>(0x20, "LocalProxyHost"),
        DispGet<&I::get_LocalProxyUser>(0x21, "LocalProxyUser"),
        DispPut<&I::put_LocalProxyUser>(0x21, "LocalProxyUser"),
        DispGet<&I::get_LocalProxyPassword>(0x22, "LocalProxyPassword"),
        DispPut<&I::put_LocalProxyPassword>(0x22, "LocalProxyPassword"),
        DispGet<&I::get_UseProxyAuth>(0x23, "UseProxyAuth"),
        DispPut<&I::put_UseProxyAuth>(0x23, "UseProxyAuth"),
        DispGet<&I::get_EnvCheckToolURL>(0x24, "EnvCheckToolURL"),
        DispGet<&I::get_CtrlServer>(0x25, "CtrlServer"),
        DispPut<&I::put_CtrlServer>(0x25, "CtrlServer"),
        DispGet<&I::get_StartupSetting>(0x26, "StartupSetting"),
        DispPut<&I::put_StartupSetting>(0x26, "StartupSetting"),
        DispMethod<&I::Shutdown>(0x27, "Shutdown"),
        DispGet<&I::get_CtrlServerV6>(0x28, "CtrlServerV6"),
        DispPut<&I::put_CtrlServerV6>(0x28, "CtrlServerV6"),
    };
    return kTable;
}
