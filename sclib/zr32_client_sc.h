#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/named_pipe.h"
#include "common/resource_dll.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

class CZr32SCEnumConnections;
class CZr32SCEvent;
class CZr32SCSystem;

// The object the user interface makes: the link to the service and, aggregated in it,
// the enumerator of the connections, the system object (with the updater) and the
// event queue, made and ended with it.
//
// The link: commands go out on the command pipe, whole and one after the other under
// one lock for the whole process; the receive thread reads the service's status
// messages from the reply pipe and turns each into a state change of its connection and
// an event in the queue. When the service goes away the thread marks every connection
// lost, queues event 48, closes both pipes and ends; ConnectService opens everything
// anew.
class CZr32ClientSC
    : public qv::platform::com::ComObject<DualInterface<IZr32ClientSC>, SupportErrorInfo<IZr32ClientSC>> {
public:
    static constexpr bool kAggregatable = false;

    CZr32ClientSC();
    ~CZr32ClientSC() override;

    // IZr32ClientSC
    HRESULT Initialize(BSTR bstrPathName) override;
    HRESULT Uninitialize() override;
    HRESULT ConnectService() override;
    HRESULT CreateConnection(BSTR bstrName, IZr32SCConnection** ppCon) override;
    HRESULT RemoveConnection(BSTR bstrName, IZr32SCConnection** ppCon) override;
    HRESULT EnumConnections(IZr32SCEnumConnections** ppEnum) override;
    HRESULT SaveConnectionConfig() override;
    HRESULT ResetConnectionConfig() override;
    HRESULT SetLogOutObject(uintptr_t pLogObject) override;

    // One command (a code of sc_pipe_protocol.h), whole: S_OK, or ZR32SC_E_SEND when it
    // could not be written (the link is left as it is; the receive thread sees a loss).
    HRESULT SendCommand(uint32_t code, const std::string* text, bool flag);
    HRESULT NotifyServiceLost();

    CZr32SCEnumConnections* GetEnumerator() const { return m_pEnum; }
    CZr32SCSystem* GetSystem() const { return m_pSystem; }
    CZr32SCEvent* GetEventQueue() const { return m_pEvent; }
    // The texts of the service's message numbers: the language resource library of the
    // folder given to Initialize, loaded once.
    const CResourceModule* GetMessageTexts() const;

protected:
    HRESULT FinalConstruct() override;
    void FinalRelease() override;
    HRESULT QueryAggregates(REFIID iid, void** object) override;
    std::span<const DispEntry<IZr32ClientSC>> DispatchTable() const override;

private:
    void ReceiveThread();
    // Reads and handles one status message; false when the thread is to end.
    bool ReceiveMessage();
    void HandleMessage(const std::string& text);
    void CheckUpdate();
    // The end of the link seen from the receive thread: the connections lost, event 48,
    // both pipes closed (the command pipe under the send lock).
    void LoseService(HRESULT code, const char* format);
    // Ends the receive thread (waiting up to limit; for ever without one) and closes what
    // the link held.
    HRESULT CloseLink(std::optional<std::chrono::milliseconds> limit);
    HRESULT OpenFailed(HRESULT pipeError);
    void CloseCommandPipe();

    qv::platform::com::ComPtr<IUnknown> m_enumUnknown;
    qv::platform::com::ComPtr<IUnknown> m_systemUnknown;
    qv::platform::com::ComPtr<IUnknown> m_eventUnknown;
    CZr32SCEnumConnections* m_pEnum = nullptr;
    CZr32SCSystem* m_pSystem = nullptr;
    CZr32SCEvent* m_pEvent = nullptr;

    // The link. The command pipe is used under the process's send lock only; the reply
    // pipe by the receive thread while it runs, else by the caller of ConnectService or
    // Uninitialize, who joins the thread first.
    std::mutex m_linkLock;  // ConnectService, Uninitialize and the end of the object, one at a time
    std::unique_ptr<CNamedPipe> m_commandPipe;
    std::unique_ptr<CNamedPipe> m_replyPipe;
    // Keeps the receive thread's closing of its pipe apart from a shut-down from outside.
    std::mutex m_replyCloseLock;
    std::optional<PipeEvent> m_receiveEvent;
    std::optional<qv::platform::Event> m_stopEvent;
    qv::platform::Thread m_receiveThread;
    // Set by the receive thread as it takes the service-lost path: the link is going.
    std::atomic<bool> m_linkLost{false};

    mutable std::mutex m_textsLock;
    ResourceDll m_messageTexts;
    std::string m_installFolder;
};
