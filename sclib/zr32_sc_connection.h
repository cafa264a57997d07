#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/resource_module.h"
#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

class CConfigConnectionConInfo;
class CZr32ClientSC;
class CZr32SCEnumConnections;

// One connection: its settings item of the connections document, its state as the
// service reports it, and the commands for it. The settings accessors change the item in
// memory only; Save sends the settings to the service, which stores them.
class CZr32SCConnection : public qv::platform::com::ComObject<DualInterface<IZr32SCConnection>,
                                                              SupportErrorInfo<IZr32SCConnection>> {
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

    // The settings item (the object takes its name) and the enumerator that holds it.
    void Attach(CConfigConnectionConInfo* item, CZr32SCEnumConnections* enumerator);
    // Without settings item and enumerator, as after removal; the name stays. Returns the
    // item it had.
    CConfigConnectionConInfo* Detach();
    void SetClient(CZr32ClientSC* client);

    // The name equals the text exactly, character by character.
    bool EqualName(std::string_view name) const;
    std::string GetNameText() const;
    uint32_t GetState() const { return m_state.load(); }
    // The address text (or "0.0.0.0" without one) first, then the state, then the wake-up
    // of a status request, unless the caller wakes it itself (WakeStatusRequest) once the
    // state's event is queued.
    void SetState(uint32_t state, const std::string* address, bool wake = true);
    void WakeStatusRequest();
    // The last information becomes the text of the message number of the argument lines.
    void SetInformation(std::span<const std::string> lines, const CResourceModule* texts);
    // The text of the message number (the second argument line) filled with the lines
    // after it; the last message number becomes that number.
    std::string FormatMessageText(std::span<const std::string> lines, const CResourceModule* texts);
    std::string GetLastInformationText() const;

protected:
    std::span<const DispEntry<IZr32SCConnection>> DispatchTable() const override;

private:
    // Runs f on the settings item under the lock; without one, the "m_pConInfo NULL" line
    // and E_OUTOFMEMORY.
    template <class F>
    HRESULT WithItem(const char* method, F&& f);
    HRESULT PutText(const char* method, BSTR value, bool (*set)(CConfigConnectionConInfo&, std::string_view));
    HRESULT SendAndWait(const char* method, uint32_t command, bool flag, uint32_t mask, uint32_t wait,
                        uint32_t& code, std::string& context);

    mutable std::mutex m_lock;
    std::string m_name;
    CConfigConnectionConInfo* m_pConInfo = nullptr;
    CZr32SCEnumConnections* m_pEnum = nullptr;
    qv::platform::com::WeakPtr<CZr32ClientSC> m_client;
    std::atomic<uint32_t> m_state{ZR32SC_STATE_NEW};
    std::atomic<uint32_t> m_lastMessageId{0};
    std::string m_address = "0.0.0.0";
    std::string m_lastInformation;
    // The state event: every state change counts, and a status request waits for the count to move.
    std::condition_variable m_stateChanged;
    uint64_t m_stateChanges = 0;
};
