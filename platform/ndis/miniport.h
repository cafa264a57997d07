#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/ndis/config.h"
#include "platform/ndis/error_log.h"
#include "platform/ndis/io.h"
#include "platform/ndis/status.h"
#include "platform/ndis/sync.h"
#include "platform/ndis/timer.h"

namespace qv::platform::ndis {

class DriverObject;
class MiniportAdapter;

// The media a stack can offer an adapter.
inline constexpr uint32_t kMedium802_3 = 0;

// A frame the stack sends through an adapter: a chain of buffers, owned by the stack
// until the miniport completes it, with room the miniport may use meanwhile.
struct Packet {
    std::vector<std::span<const uint8_t>> Buffers;
    std::array<void*, 4> MiniportReserved{};
};

// The network stack above an adapter: what a miniport hands up. The driver host
// implements it on a TAP device; tests fake it. Calls come from any thread, never under
// a driver lock.
class StackSide {
public:
    virtual ~StackSide() = default;
    // The miniport is done with a packet it was given.
    virtual void SendComplete(Packet* packet, StatusCode status) = 0;
    virtual void IndicateStatus(StatusCode status) = 0;
    virtual void IndicateStatusComplete() {}
    // One received Ethernet frame: its 14-byte header, then lookahead data holding the
    // rest of a packet of packetSize bytes (the header not counted). A failure (or an
    // exception) is the stack faulting on the frame.
    virtual Status IndicateReceive(std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                                   uint32_t packetSize) = 0;
    virtual void IndicateReceiveComplete() {}
};

// A miniport driver's entry points.
struct MiniportCharacteristics {
    uint8_t MajorNdisVersion = 0;
    uint8_t MinorNdisVersion = 0;
    StatusCode (*InitializeHandler)(uint32_t* selectedMediumIndex, std::span<const uint32_t> media,
                                    MiniportAdapter* adapterHandle,
                                    const ConfigSource* configuration) = nullptr;
    void (*HaltHandler)(void* context) = nullptr;
    StatusCode (*ResetHandler)(bool* addressingReset, void* context) = nullptr;
    StatusCode (*QueryInformationHandler)(void* context, uint32_t oid, std::span<uint8_t> buffer,
                                          uint32_t* bytesWritten, uint32_t* bytesNeeded) = nullptr;
    StatusCode (*SetInformationHandler)(void* context, uint32_t oid, std::span<const uint8_t> buffer,
                                        uint32_t* bytesRead, uint32_t* bytesNeeded) = nullptr;
    void (*SendPacketsHandler)(void* context, std::span<Packet* const> packets) = nullptr;
};

// The stack's record of one adapter: the handle the miniport calls up through, and the
// calls the host makes down into the miniport on the stack's behalf. Queries, sets,
// resets and the halt are serialized; sends may run beside them but never beside or
// after the halt.
class MiniportAdapter {
public:
    MiniportAdapter(DriverObject& driver, std::string name, StackSide& stack)
        : driver_(driver), name_(std::move(name)), stack_(stack) {}
    MiniportAdapter(const MiniportAdapter&) = delete;
    MiniportAdapter& operator=(const MiniportAdapter&) = delete;

    // --- called by the miniport
    void SetAttributes(void* context, uint32_t checkForHangSeconds, uint32_t attributes,
                       uint32_t interfaceType);
    void SendComplete(Packet* packet, StatusCode status);
    void IndicateStatus(StatusCode status);
    void IndicateStatusComplete();
    // False when the stack faulted on the frame.
    bool EthIndicateReceive(std::span<const uint8_t> header, std::span<const uint8_t> lookahead,
                            uint32_t packetSize);
    void EthIndicateReceiveComplete();
    void WriteErrorLogEntry(uint32_t errorCode, std::span<const uint32_t> values);
    void InitializeTimer(Timer& timer, Timer::Routine routine, void* context);

    // --- called by the host
    // False (and nothing sent) once the adapter is halted.
    bool SendPackets(std::span<Packet* const> packets);
    // kStatusInvalidDeviceRequest once halted.
    StatusCode QueryInformation(uint32_t oid, std::span<uint8_t> buffer, uint32_t* bytesWritten,
                                uint32_t* bytesNeeded);
    StatusCode SetInformation(uint32_t oid, std::span<const uint8_t> buffer, uint32_t* bytesRead,
                              uint32_t* bytesNeeded);
    StatusCode Reset(bool* addressingReset);

    const std::string& Name() const { return name_; }
    DriverObject& Driver() const { return driver_; }
    bool Halted() const;
    uint32_t Attributes() const;
    uint32_t SelectedMedium() const { return selectedMedium_; }

private:
    friend class DriverObject;

    DriverObject& driver_;
    const std::string name_;
    StackSide& stack_;
    mutable std::mutex requestMutex_;  // queries, sets, resets and the halt
    Rundown sends_;
    void* context_ = nullptr;
    uint32_t attributes_ = 0;
    uint32_t selectedMedium_ = 0;
    bool halted_ = false;
};

// Told when a device becomes open to users and when it goes away, so that the host can
// offer it (the driver host binds a socket for it). Called from within AddAdapter and
// RemoveAdapter (the driver deregisters its device in its halt): it may close handles,
// but must not add or remove adapters.
class DeviceObserver {
public:
    virtual ~DeviceObserver() = default;
    virtual void DeviceArrived(const std::shared_ptr<DeviceObject>& device) = 0;
    virtual void DeviceRemoved(const std::shared_ptr<DeviceObject>& device) = 0;
};

struct DriverOptions {
    TimerQueue* timers = nullptr;  // default: a threaded queue of the driver object's own
    ErrorLog* errorLog = nullptr;  // default: the debug output
    DeviceObserver* observer = nullptr;
};

// One loaded driver as the kernel side keeps it: its registration with the stack, its
// adapters and its user-mode devices. The host creates it, calls the driver's entry
// with it, then adds and removes adapters and opens devices.
class DriverObject {
public:
    explicit DriverObject(DriverOptions options = {});
    // Halts every adapter left and unloads the driver.
    ~DriverObject();
    DriverObject(const DriverObject&) = delete;
    DriverObject& operator=(const DriverObject&) = delete;

    struct AdapterStart {
        StatusCode status = kStatusSuccess;        // what the miniport's initialize returned
        std::shared_ptr<MiniportAdapter> adapter;  // set on success
    };
    // Initializes an adapter of the registered miniport. name labels it in the error log.
    AdapterStart AddAdapter(std::string name, const ConfigSource& configuration, StackSide& stack,
                            std::vector<uint32_t> media = {kMedium802_3});
    // Halts the adapter: waits for sends in progress, then calls the miniport's halt.
    void RemoveAdapter(const std::shared_ptr<MiniportAdapter>& adapter);
    // Halts every adapter and calls the driver's unload handler, once.
    void Unload();

    struct OpenResult {
        StatusCode status = kStatusSuccess;  // the create request's status
        std::shared_ptr<DeviceHandle> handle;
    };
    // Opens a device by the name a program uses ("NAME" or "\\.\NAME", without regard
    // to case). Error kFileNotFound when there is no such device open to users.
    Result<OpenResult> OpenDevice(std::string_view userName, CompletionSink& sink);
    std::vector<std::shared_ptr<DeviceObject>> Devices() const;

    TimerQueue& Timers() { return *timers_; }
    ErrorLog& Log() { return *errorLog_; }

private:
    friend class MiniportAdapter;
    friend Status RegisterMiniport(DriverObject* wrapper, const MiniportCharacteristics& characteristics);
    friend void RegisterUnloadHandler(DriverObject* wrapper, void (*unload)(DriverObject*));
    friend Result<DeviceObject*> RegisterDevice(DriverObject* wrapper, std::u16string_view name,
                                                std::u16string_view linkName, const DispatchTable& dispatch);
    friend void DeregisterDevice(DeviceObject* device);
    friend DriverObject* InitializeWrapper(DriverObject* driver, std::u16string_view registryPath);
    friend void TerminateWrapper(DriverObject* wrapper);

    Result<DeviceObject*> AddDevice(std::u16string_view name, std::u16string_view linkName,
                                    const DispatchTable& dispatch);
    void RemoveDevice(DeviceObject* device);
    void Announce(const std::vector<std::shared_ptr<DeviceObject>>& devices);
    void HaltLocked(const std::shared_ptr<MiniportAdapter>& adapter);

    std::unique_ptr<TimerQueue> ownTimers_;
    std::unique_ptr<ErrorLog> ownErrorLog_;
    TimerQueue* timers_;
    ErrorLog* errorLog_;
    DeviceObserver* observer_;

    std::mutex adaptersMutex_;  // adding and removing adapters, unloading
    bool wrapperActive_ = false;
    std::vector<std::shared_ptr<MiniportAdapter>> adapters_;
    MiniportCharacteristics characteristics_{};
    bool miniportRegistered_ = false;
    void (*unload_)(DriverObject*) = nullptr;
    bool unloaded_ = false;

    mutable std::mutex devicesMutex_;
    std::vector<std::shared_ptr<DeviceObject>> devices_;
    bool initializing_ = false;                               // guarded by devicesMutex_
    std::vector<std::shared_ptr<DeviceObject>> unannounced_;  // registered during an initialize
};

// The driver's side of its registration, as a driver's entry and initialize use it.
// The wrapper handle is the driver object; null when refused (Resource::kWrapper).
DriverObject* InitializeWrapper(DriverObject* driver, std::u16string_view registryPath);
void TerminateWrapper(DriverObject* wrapper);
// Needs version 5.0 and every handler of the characteristics.
Status RegisterMiniport(DriverObject* wrapper, const MiniportCharacteristics& characteristics);
void RegisterUnloadHandler(DriverObject* wrapper, void (*unload)(DriverObject*));
// Registers a user-mode device: its name "\Device\X" and link "\DosDevices\Y"; programs
// open it as "Y", which must be a plain name (no path separators, not "." or "..").
// Errors: kInvalidName, kAlreadyExists, kNotEnoughMemory (Resource::kDevice).
Result<DeviceObject*> RegisterDevice(DriverObject* wrapper, std::u16string_view name,
                                     std::u16string_view linkName, const DispatchTable& dispatch);
// The device takes no new opens; handles still open keep reaching its routines.
void DeregisterDevice(DeviceObject* device);

}  // namespace qv::platform::ndis
