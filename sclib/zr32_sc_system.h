/*
 * Declares one COM object that serves two settings documents, with a single mutex over the
 * documents, the pipe names, the folder and the client pointer. Initialize has to succeed before
 * the file values, the pipe names and the service commands can be used; until then the documents
 * are freshly constructed ones. The updater object holds a plain pointer back to this one and
 * works through WithClientDocument, so both share one client document and one lock.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

// Names are enough here, as the header uses these classes only through pointers and in signatures.
// The constructor and destructor therefore live in the source file, which includes the full
// configuration classes.
class CConfigUser;
class CConfigUserProxyInfo;
class CConfigZRClient;
class CConfigZRClientClientInfo;
class CConfigZRClientServerInfo;
class CConfigZRClientTimeInfo;
class CZr32ClientSC;
class CZr32SCUpdater;

// The product's settings (qvclient.dat) and the user's (user.dat), changed in memory
// only; SaveConfiguration sends the user's settings to the service, which stores them.
// Aggregated in the client object; it aggregates the updater object.
class CZr32SCSystem
    : public qv::platform::com::ComObject<DualInterface<IZr32SCSystem>, SupportErrorInfo<IZr32SCSystem>> {
public:
    static constexpr bool kAggregatable = true;

    CZr32SCSystem();
    ~CZr32SCSystem() override;

    // IZr32SCSystem
    HRESULT get_ProductName(BSTR* pVal) override;
    HRESULT get_ProductVersion(BSTR* pVal) override;
    HRESULT get_ServiceName(BSTR* pVal) override;
    HRESULT get_UninstallerName(BSTR* pVal) override;
    HRESULT get_DriverName(BSTR* pVal) override;
    HRESULT get_InfFileName(BSTR* pVal) override;
    HRESULT get_NetworkName(BSTR* pVal) override;
    HRESULT get_Hardwareid(BSTR* pVal) override;
    HRESULT get_RegistryName(BSTR* pVal) override;
    HRESULT get_InstallFolderName(BSTR* pVal) override;
    HRESULT get_MTUSize(uint32_t* pVal) override;
    HRESULT put_MTUSize(uint32_t newVal) override;
    HRESULT get_KeepAlive(uint32_t* pVal) override;
    HRESULT put_KeepAlive(uint32_t newVal) override;
    HRESULT get_RetryInterval(uint32_t* pVal) override;
    HRESULT put_RetryInterval(uint32_t newVal) override;
    HRESULT get_RetryCount(uint32_t* pVal) override;
    HRESULT put_RetryCount(uint32_t newVal) override;
    HRESULT SetRetryParameters(uint32_t Interval, uint32_t Count) override;
    HRESULT GetRetryParameters(uint32_t* pInterval, uint32_t* pCount) override;
    HRESULT get_LogFileName(BSTR* pVal) override;
    HRESULT put_LogFileName(BSTR newVal) override;
    HRESULT get_LogLevel(uint32_t* pVal) override;
    HRESULT put_LogLevel(uint32_t newVal) override;
    HRESULT GetLogInformation(BSTR* pbstrLogFile, uint32_t* pLevel) override;
    HRESULT SetLogInformation(BSTR bstrLogFile, uint32_t Level) override;
    HRESULT get_SCPosX(uint32_t* pVal) override;
    HRESULT put_SCPosX(uint32_t newVal) override;
    HRESULT get_SCPosY(uint32_t* pVal) override;
    HRESULT put_SCPosY(uint32_t newVal) override;
    HRESULT GetSCPosition(tagPOINT* pPoint) override;
    HRESULT SetSCPosition(tagPOINT pt) override;
    HRESULT SaveConfiguration() override;
    HRESULT ResetConfiguration() override;
    HRESULT GetUpdateInterface(IZr32SCUpdater** ppUpdate) override;
    HRESULT get_Log(VARIANT_BOOL* pVal) override;
    HRESULT put_Log(VARIANT_BOOL newVal) override;
    HRESULT get_ConnSelect(uint32_t* pVal) override;
    HRESULT put_ConnSelect(uint32_t newVal) override;
    HRESULT get_LocalProxyPort(uint16_t* pVal) override;
    HRESULT put_LocalProxyPort(uint16_t newVal) override;
    HRESULT get_LocalProxyHost(BSTR* pVal) override;
    HRESULT put_LocalProxyHost(BSTR newVal) override;
    HRESULT get_LocalProxyUser(BSTR* pVal) override;
    HRESULT put_LocalProxyUser(BSTR newVal) override;
    HRESULT get_LocalProxyPassword(BSTR* pVal) override;
    HRESULT put_LocalProxyPassword(BSTR newVal) override;
    HRESULT get_UseProxyAuth(VARIANT_BOOL* pVal) override;
    HRESULT put_UseProxyAuth(VARIANT_BOOL newVal) override;
    HRESULT get_EnvCheckToolURL(BSTR* pVal) override;
    HRESULT get_CtrlServer(BSTR* pVal) override;
    HRESULT put_CtrlServer(BSTR newVal) override;
    HRESULT get_StartupSetting(VARIANT_BOOL* pVal) override;
    HRESULT put_StartupSetting(VARIANT_BOOL newVal) override;
    HRESULT Shutdown() override;
    HRESULT get_CtrlServerV6(BSTR* pVal) override;
    HRESULT put_CtrlServerV6(BSTR newVal) override;

    // Reads both documents from the configuration folder (a failure returns the
    // document's code, the client file's first, and keeps what was read before), sets up
    // the library's logger from the user file and builds the pipe names.
    HRESULT Initialize(CZr32ClientSC* client, const std::string& installFolder);
    // Gives a plain pointer without adding a reference; it is valid only while this object lives,
    // and null until FinalConstruct has made the updater.
    CZr32SCUpdater* GetUpdater() const { return m_pUpdater; }
    std::string GetCommandPipeName();
    std::string GetReplyPipeName();

    // For the updater: the client document under the system object's lock.
    template <class F>
    auto WithClientDocument(F&& f) {
        // The lock is held while f runs, so f must not call a method of this object that takes
        // m_lock. The plain auto return type drops references, so a caller gets a value and not a
        // reference into the guarded document.
        std::lock_guard lock(m_lock);
        return f(*m_client);
    }

protected:
    HRESULT FinalConstruct() override;
    HRESULT QueryAggregates(REFIID iid, void** object) override;
    std::span<const DispEntry<IZr32SCSystem>> DispatchTable() const override;

private:
    void ConfigureLogger(const std::string& installFolder);
    // The helpers below take m_lock themselves, unlike ConfigureLogger, which expects its caller
    // to hold it.
    HRESULT ClientText(BSTR* out, std::string (CConfigZRClientClientInfo::*getter)() const);
    HRESULT ServerText(BSTR* out, std::string (CConfigZRClientServerInfo::*getter)() const);
    HRESULT TimeValue(uint32_t* out, int32_t (CConfigZRClientTimeInfo::*getter)() const);
    HRESULT SetTimeValue(uint32_t value, void (CConfigZRClientTimeInfo::*setter)(int32_t));
    HRESULT PutProxyText(BSTR value, void (CConfigUserProxyInfo::*setter)(std::string_view));

    // Guards the documents, the pipe names, the client pointer and the folder. The updater members
    // are set once in FinalConstruct and read without it. It is not recursive, so a method holding
    // it must not call another that locks.
    std::mutex m_lock;
    std::unique_ptr<CConfigZRClient> m_client;
    // Holds the reference that keeps the updater alive; m_pUpdater points into the same object and
    // owns nothing. Being declared after m_lock and m_client, it is released before them, and the
    // updater's calls use both.
    qv::platform::com::ComPtr<IUnknown> m_updaterUnknown;
    CZr32SCUpdater* m_pUpdater = nullptr;
    std::unique_ptr<CConfigUser> m_user;
    std::string m_replyPipeName;
    std::string m_commandPipeName;
    // Not owned and not counted. It is null until Initialize sets it, and SaveConfiguration and
    // Shutdown then return E_FAIL.
    CZr32ClientSC* m_pClientSC = nullptr;
    std::string m_installFolder;
};
