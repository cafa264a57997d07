#pragma once

#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

// One connection: its settings item of the connections document, its state as the
// service reports it, and the commands for it.
class CZr32SCConnection
    : public qv::platform::com::ComObject<DualInterface<IZr32SCConnection>, SupportErrorInfo<IZr32SCConnection>> {
public:
    static constexpr bool kAggregatable = false;

    CZr32SCConnection();

    // IZr32SCConnection
    HRESULT get_Name(BSTR* pVal) override;
    HRESULT put_Name(BSTR newVal) override;
    HRESULT get_BrokerUrl(BSTR* pVal) override;
    HRESULT put_BrokerUrl(BSTR newVal) override;
    HRESULT get_NetworkLayer(uint32_t* pVal) override;
    HRESULT put_NetworkLayer(uint32_t newVal) override;
    HRESULT get_Encryption(VARIANT_BOOL* pVal) override;
    HRESULT put_Encryption(VARIANT_BOOL newVal) override;
    HRESULT SetUser(BSTR bstrUser, BSTR bstrPassword) override;
    HRESULT GetUser(BSTR* pbstrUser, BSTR* pbstrPassword) override;
    HRESULT get_KeepConnect(VARIANT_BOOL* pVal) override;
    HRESULT put_KeepConnect(VARIANT_BOOL newVal) override;
    HRESULT Connect(uint32_t ulWaitTime, VARIANT_BOOL bForce, BSTR* pbstrIPAddress) override;
    HRESULT Disconnect(uint32_t ulWaitTime) override;
    HRESULT GetStatus(BSTR* pbstrInfo) override;
    HRESULT Answer(VARIANT_BOOL bYes) override;
    HRESULT GetLastInformation(BSTR* pVal) override;
    HRESULT GetIPAddress(BSTR* pbstrIPAddress) override;
    HRESULT get_UserName(BSTR* pVal) override;
    HRESULT put_UserName(BSTR newVal) override;
    HRESULT put_Password(BSTR newVal) override;
    HRESULT Save() override;
    HRESULT get_ServerCertCheck(VARIANT_BOOL* pVal) override;
    HRESULT put_ServerCertCheck(VARIANT_BOOL newVal) override;
    HRESULT get_V6Conn(VARIANT_BOOL* pVal) override;
    HRESULT put_V6Conn(VARIANT_BOOL newVal) override;
    HRESULT GetLastInformationMsgId(uint32_t* msgid) override;
    HRESULT get_BrokerUrlV6(BSTR* pVal) override;
    HRESULT put_BrokerUrlV6(BSTR newVal) override;
    HRESULT get_BrokerNumber(uint32_t* pVal) override;
    HRESULT put_BrokerNumber(uint32_t newVal) override;
};
