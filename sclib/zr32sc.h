#pragma once

// The client library qvsc.so as its users see it: the interfaces of its six classes,
// their identifiers, the event codes of the event queue, the connection states and the
// library's own result codes. A program makes the client object with
//
//     ComPtr<IZr32ClientSC> client;
//     CoCreateInstance(CLSID_Zr32ClientSC, nullptr, CLSCTX_INPROC_SERVER, IID_IZr32ClientSC,
//                      client.OutVoid());
//
// (platform/com/co_create.h, once qvsc.so is registered with its DllRegisterServer) and
// reaches everything else through it: QueryInterface for IZr32SCSystem and IZr32SCEvent,
// EnumConnections for the connections. Texts are BSTRs (platform/com/bstr.h); the caller
// frees those it receives, and releases every interface it receives.

#include <cstdint>

#include "platform/com/dispatch.h"
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

// The type library ZR32SCLib, version 1.0.
inline constexpr GUID LIBID_ZR32SCLib = qv::platform::com::MakeGuid("{FA5ED4C9-ABFF-4EA3-8089-2531FAE37453}");

inline constexpr CLSID CLSID_Zr32ClientSC =
    qv::platform::com::MakeGuid("{38406515-73E9-4889-9421-8D0FF9EA5062}");
inline constexpr CLSID CLSID_Zr32SCConnection =
    qv::platform::com::MakeGuid("{E450F781-04F4-46BC-9F37-56781264A353}");
inline constexpr CLSID CLSID_Zr32SCEnumConnections =
    qv::platform::com::MakeGuid("{C4F14BC1-F321-421F-8BF1-C97360B0A461}");
inline constexpr CLSID CLSID_Zr32SCSystem =
    qv::platform::com::MakeGuid("{9A1E21DE-7E78-42B6-870F-FF72A2F43C7D}");
inline constexpr CLSID CLSID_Zr32SCEvent =
    qv::platform::com::MakeGuid("{06A99FFD-A17C-414A-8542-3840D7EE8131}");
inline constexpr CLSID CLSID_Zr32SCUpdater =
    qv::platform::com::MakeGuid("{F270F7C1-3A52-4A2D-89ED-BEB4CE58400B}");

// Event codes (bit values) of IZr32SCEvent::GetEvent, with what comes with them.
inline constexpr uint32_t ZR32SC_EVENT_CONNECTING = 1;     // the connection's interface
inline constexpr uint32_t ZR32SC_EVENT_CONNECTED = 2;      // context: the address text
inline constexpr uint32_t ZR32SC_EVENT_DISCONNECTING = 4;  //
inline constexpr uint32_t ZR32SC_EVENT_DISCONNECTED = 8;   // context: the reason word
inline constexpr uint32_t ZR32SC_EVENT_INFORMATION = 16;   // context: the information text, or none
inline constexpr uint32_t ZR32SC_EVENT_UPDATE = 32;        // never posted by this library
inline constexpr uint32_t ZR32SC_EVENT_SERVICE_LOST = 48;  // the client's IZr32ClientSC
inline constexpr uint32_t ZR32SC_EVENT_QUERY = 64;         // context: the question text
inline constexpr uint32_t ZR32SC_EVENT_ALL = 0xFFFF;

// Connection states (IZr32SCConnection::GetStatus returns them).
inline constexpr uint32_t ZR32SC_STATE_NEW = 0;
inline constexpr uint32_t ZR32SC_STATE_CONNECTING = 1;
inline constexpr uint32_t ZR32SC_STATE_CONNECTED = 2;
inline constexpr uint32_t ZR32SC_STATE_DISCONNECTING = 4;
inline constexpr uint32_t ZR32SC_STATE_DISCONNECTED = 8;
inline constexpr uint32_t ZR32SC_STATE_STATUS_ASKED = 16;
inline constexpr uint32_t ZR32SC_STATE_SERVICE_LOST = 32;
inline constexpr uint32_t ZR32SC_STATE_NO_ANSWER = 48;

// The library's own results; each comes with error information (its description).
inline constexpr HRESULT ZR32SC_E_DUPLICATE_NAME = 0x87000004;   // "Duplicate connection name"
inline constexpr HRESULT ZR32SC_E_NO_SUCH_NAME = 0x87000005;     // "No such connection name"
inline constexpr HRESULT ZR32SC_E_SERVICE_STOPPED = 0x87000006;  // "ZR service is stopped"
inline constexpr HRESULT ZR32SC_E_DEVICE_DISABLED = 0x87000007;  // "Virtual device is disable"
inline constexpr HRESULT ZR32SC_E_AUTHENTICATION = 0x87000008;   // "Authentication error"
inline constexpr HRESULT ZR32SC_E_CONNECTION = 0x87000009;       // "Connection error"
// A command that could not be written to the service's pipe.
inline constexpr HRESULT ZR32SC_E_SEND = 0x87010002;
// A wait (for the service's pipe, an event, an answer) that ran out.
inline constexpr HRESULT ZR32SC_E_TIMEOUT = 0x80070102;

struct tagPOINT {
    int32_t x;
    int32_t y;
};

struct IZr32SCConnection;
struct IZr32SCEnumConnections;
struct IZr32SCUpdater;

// The client object: the link to the service and the connections.
struct IZr32ClientSC : IDispatch {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{D1800F6B-3D88-45AE-BF94-BECA59F74378}");

    virtual HRESULT Initialize(BSTR bstrPathName) = 0;
    virtual HRESULT Uninitialize() = 0;
    virtual HRESULT ConnectService() = 0;
    virtual HRESULT CreateConnection(BSTR bstrName, IZr32SCConnection** ppCon) = 0;
    virtual HRESULT RemoveConnection(BSTR bstrName, IZr32SCConnection** ppCon) = 0;
    virtual HRESULT EnumConnections(IZr32SCEnumConnections** ppEnum) = 0;
    virtual HRESULT SaveConnectionConfig() = 0;
    virtual HRESULT ResetConnectionConfig() = 0;
    // The caller's CLogOutput (common/log_output.h), which must outlive the object.
    virtual HRESULT SetLogOutObject(uintptr_t pLogObject) = 0;

protected:
    ~IZr32ClientSC() = default;
};

// One connection: its settings, its state and the commands for it.
struct IZr32SCConnection : IDispatch {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{5FD9D1AD-B0AA-4298-8C82-FA3A8A3E9FD4}");

    virtual HRESULT get_Name(BSTR* pVal) = 0;
    virtual HRESULT put_Name(BSTR newVal) = 0;
    virtual HRESULT get_BrokerUrl(BSTR* pVal) = 0;
    virtual HRESULT put_BrokerUrl(BSTR newVal) = 0;
    virtual HRESULT get_NetworkLayer(uint32_t* pVal) = 0;
    virtual HRESULT put_NetworkLayer(uint32_t newVal) = 0;
    virtual HRESULT get_Encryption(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_Encryption(VARIANT_BOOL newVal) = 0;
    virtual HRESULT SetUser(BSTR bstrUser, BSTR bstrPassword) = 0;
    virtual HRESULT GetUser(BSTR* pbstrUser, BSTR* pbstrPassword) = 0;
    virtual HRESULT get_KeepConnect(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_KeepConnect(VARIANT_BOOL newVal) = 0;
    virtual HRESULT Connect(uint32_t ulWaitTime, VARIANT_BOOL bForce, BSTR* pbstrIPAddress) = 0;
    virtual HRESULT Disconnect(uint32_t ulWaitTime) = 0;
    virtual HRESULT GetStatus(BSTR* pbstrInfo) = 0;
    virtual HRESULT Answer(VARIANT_BOOL bYes) = 0;
    virtual HRESULT GetLastInformation(BSTR* pVal) = 0;
    virtual HRESULT GetIPAddress(BSTR* pbstrIPAddress) = 0;
    virtual HRESULT get_UserName(BSTR* pVal) = 0;
    virtual HRESULT put_UserName(BSTR newVal) = 0;
    virtual HRESULT put_Password(BSTR newVal) = 0;
    virtual HRESULT Save() = 0;
    virtual HRESULT get_ServerCertCheck(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_ServerCertCheck(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_V6Conn(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_V6Conn(VARIANT_BOOL newVal) = 0;
    virtual HRESULT GetLastInformationMsgId(uint32_t* msgid) = 0;
    virtual HRESULT get_BrokerUrlV6(BSTR* pVal) = 0;
    virtual HRESULT put_BrokerUrlV6(BSTR newVal) = 0;
    virtual HRESULT get_BrokerNumber(uint32_t* pVal) = 0;
    virtual HRESULT put_BrokerNumber(uint32_t newVal) = 0;

protected:
    ~IZr32SCConnection() = default;
};

struct IZr32SCEnumConnections : IDispatch {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{24EBD631-F64C-424D-B029-F77DA8553FE7}");

    virtual HRESULT Next(uint32_t NumOfConn, IZr32SCConnection** ppConnections, uint32_t* pFetched) = 0;
    virtual HRESULT Skip(uint32_t NumOfConn) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IZr32SCEnumConnections** ppEnum) = 0;

protected:
    ~IZr32SCEnumConnections() = default;
};

// The product's and the user's settings.
struct IZr32SCSystem : IDispatch {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{3D93D722-0258-4392-9EF8-33D3F321656F}");

    virtual HRESULT get_ProductName(BSTR* pVal) = 0;
    virtual HRESULT get_ProductVersion(BSTR* pVal) = 0;
    virtual HRESULT get_ServiceName(BSTR* pVal) = 0;
    virtual HRESULT get_UninstallerName(BSTR* pVal) = 0;
    virtual HRESULT get_DriverName(BSTR* pVal) = 0;
    virtual HRESULT get_InfFileName(BSTR* pVal) = 0;
    virtual HRESULT get_NetworkName(BSTR* pVal) = 0;
    virtual HRESULT get_Hardwareid(BSTR* pVal) = 0;
    virtual HRESULT get_RegistryName(BSTR* pVal) = 0;
    virtual HRESULT get_InstallFolderName(BSTR* pVal) = 0;
    virtual HRESULT get_MTUSize(uint32_t* pVal) = 0;
    virtual HRESULT put_MTUSize(uint32_t newVal) = 0;
    virtual HRESULT get_KeepAlive(uint32_t* pVal) = 0;
    virtual HRESULT put_KeepAlive(uint32_t newVal) = 0;
    virtual HRESULT get_RetryInterval(uint32_t* pVal) = 0;
    virtual HRESULT put_RetryInterval(uint32_t newVal) = 0;
    virtual HRESULT get_RetryCount(uint32_t* pVal) = 0;
    virtual HRESULT put_RetryCount(uint32_t newVal) = 0;
    virtual HRESULT SetRetryParameters(uint32_t Interval, uint32_t Count) = 0;
    virtual HRESULT GetRetryParameters(uint32_t* pInterval, uint32_t* pCount) = 0;
    virtual HRESULT get_LogFileName(BSTR* pVal) = 0;
    virtual HRESULT put_LogFileName(BSTR newVal) = 0;
    virtual HRESULT get_LogLevel(uint32_t* pVal) = 0;
    virtual HRESULT put_LogLevel(uint32_t newVal) = 0;
    virtual HRESULT GetLogInformation(BSTR* pbstrLogFile, uint32_t* pLevel) = 0;
    virtual HRESULT SetLogInformation(BSTR bstrLogFile, uint32_t Level) = 0;
    virtual HRESULT get_SCPosX(uint32_t* pVal) = 0;
    virtual HRESULT put_SCPosX(uint32_t newVal) = 0;
    virtual HRESULT get_SCPosY(uint32_t* pVal) = 0;
    virtual HRESULT put_SCPosY(uint32_t newVal) = 0;
    virtual HRESULT GetSCPosition(tagPOINT* pPoint) = 0;
    virtual HRESULT SetSCPosition(tagPOINT pt) = 0;
    virtual HRESULT SaveConfiguration() = 0;
    virtual HRESULT ResetConfiguration() = 0;
    virtual HRESULT GetUpdateInterface(IZr32SCUpdater** ppUpdate) = 0;
    virtual HRESULT get_Log(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_Log(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_ConnSelect(uint32_t* pVal) = 0;
    virtual HRESULT put_ConnSelect(uint32_t newVal) = 0;
    virtual HRESULT get_LocalProxyPort(uint16_t* pVal) = 0;
    virtual HRESULT put_LocalProxyPort(uint16_t newVal) = 0;
    virtual HRESULT get_LocalProxyHost(BSTR* pVal) = 0;
    virtual HRESULT put_LocalProxyHost(BSTR newVal) = 0;
    virtual HRESULT get_LocalProxyUser(BSTR* pVal) = 0;
    virtual HRESULT put_LocalProxyUser(BSTR newVal) = 0;
    virtual HRESULT get_LocalProxyPassword(BSTR* pVal) = 0;
    virtual HRESULT put_LocalProxyPassword(BSTR newVal) = 0;
    virtual HRESULT get_UseProxyAuth(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_UseProxyAuth(VARIANT_BOOL newVal) = 0;
    virtual HRESULT get_EnvCheckToolURL(BSTR* pVal) = 0;
    virtual HRESULT get_CtrlServer(BSTR* pVal) = 0;
    virtual HRESULT put_CtrlServer(BSTR newVal) = 0;
    virtual HRESULT get_StartupSetting(VARIANT_BOOL* pVal) = 0;
    virtual HRESULT put_StartupSetting(VARIANT_BOOL newVal) = 0;
    virtual HRESULT Shutdown() = 0;
    virtual HRESULT get_CtrlServerV6(BSTR* pVal) = 0;
    virtual HRESULT put_CtrlServerV6(BSTR newVal) = 0;

protected:
    ~IZr32SCSystem() = default;
};

// The event queue: what the service reported, one event at a time.
struct IZr32SCEvent : IDispatch {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{171DF37C-03FE-4B28-9DF1-C0D1F7E79843}");

    // An eventfd descriptor of the caller's, set at each posted event (never closed here).
    virtual HRESULT SetEventHandle(uint32_t hEvent) = 0;
    // A window of the user interface's event loop (its handle id), posted ulMsgId with
    // wParam 0 and lParam at each posted event.
    virtual HRESULT SetNotifyWindow(uint64_t hWndNotify, uint32_t ulMsgId, intptr_t lParam) = 0;
    virtual HRESULT SetEventMask(uint32_t ulEventMask) = 0;
    // The oldest event: its code, its context (a BSTR or 0, the caller's to free) and an
    // interface (counted, the caller's to release); waits up to ulWaitTime ms (0xFFFFFFFF
    // for ever) when there is none; ZR32SC_E_TIMEOUT when none came.
    virtual HRESULT GetEvent(uint32_t* pEventCode, uintptr_t* pContext, uintptr_t* ppInterface,
                             uint32_t ulWaitTime) = 0;

protected:
    ~IZr32SCEvent() = default;
};

struct IZr32SCUpdater : IDispatch {
    static constexpr IID kIid = qv::platform::com::MakeGuid("{C30601CA-2434-4A5F-9E39-7838A51C66BF}");

    virtual HRESULT get_UpdateListUrl(BSTR* pVal) = 0;
    virtual HRESULT get_UpdateInterval(uint32_t* pVal) = 0;
    virtual HRESULT put_UpdateInterval(uint32_t newVal) = 0;
    virtual HRESULT CheckUpdate() = 0;
    virtual HRESULT Update() = 0;

protected:
    ~IZr32SCUpdater() = default;
};

inline constexpr IID IID_IZr32ClientSC = IZr32ClientSC::kIid;
inline constexpr IID IID_IZr32SCConnection = IZr32SCConnection::kIid;
inline constexpr IID IID_IZr32SCEnumConnections = IZr32SCEnumConnections::kIid;
inline constexpr IID IID_IZr32SCSystem = IZr32SCSystem::kIid;
inline constexpr IID IID_IZr32SCEvent = IZr32SCEvent::kIid;
inline constexpr IID IID_IZr32SCUpdater = IZr32SCUpdater::kIid;
