// The miniport: registration, the adapter context, its parameters, initialize, halt,
// reset and the answers to information queries and sets.

#include <algorithm>
#include <cstring>
#include <mutex>

#include "driver/zrdrv.h"

// Shared by all adapters: the wrapper handle DriverEntry obtains and the list of initialized
// adapters, which is walked and changed under AdapterListLock.
ZRDRV_GLOBALS g_ZrDrv;

// After the field accessor each row gives the field's size in bytes, the default, the minimum, the
// maximum and whether a value between the bounds gives way to the default. The size must match the
// field's real width, since StoreParameter writes through an untyped pointer.
const ZRDRV_PARAM ZrDrvParameters[ZRDRV_PARAM_COUNT] = {
    {"MTU", false, [](ZRDRV_ADAPTER* a) -> void* { return &a->MTU; }, 4, 1354, 128, 4095, false},
    {"RxNum", false, [](ZRDRV_ADAPTER* a) -> void* { return &a->RxNum; }, 4, 16, 1, 128, false},
    {"TxNum", false, [](ZRDRV_ADAPTER* a) -> void* { return &a->TxNum; }, 4, 16, 1, 128, false},
    {"LinkSpeed", false, [](ZRDRV_ADAPTER* a) -> void* { return &a->LinkSpeed; }, 2, 100, 10, 1000, true},
    {"TxTime", false, [](ZRDRV_ADAPTER* a) -> void* { return &a->TxTime; }, 4, 1000, 10, 10000, false},
    {"EtherMTU", false, [](ZRDRV_ADAPTER* a) -> void* { return &a->EtherMTU; }, 4, 4114, 18, 4114, false},
};

namespace {

// Only a lack of memory keeps a status of its own; other errors become the general failure.
NDIS_STATUS StatusFromError(qv::platform::Error error) {
    return error.win32 == qv::platform::win32::kNotEnoughMemory ? NDIS_STATUS_RESOURCES : NDIS_STATUS_FAILURE;
}

// Does nothing: what an adapter holds is released by its halt, not at unload.
void ZrDrvUnload(ndis::DriverObject*) {}

// Copies text into pool memory of its length plus 2 bytes, upper-casing ASCII letters
// when asked (the instance id is a GUID).
bool ZrDrvCopyString(ZRDRV_STRING* target, std::u16string_view text, bool upper) {
    size_t bytes = text.size() * sizeof(char16_t);
    // The lengths are 16-bit byte counts and MaximumLength includes the 2 extra bytes. The longest
    // text is therefore 32766 characters (65534 bytes in all); one more would need 65536.
    if (bytes + sizeof(char16_t) > UINT16_MAX) return false;
    auto* buffer = static_cast<char16_t*>(ndis::AllocateMemory(bytes + sizeof(char16_t), ZRDRV_POOL_TAG));
    if (!buffer) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t c = text[i];
        buffer[i] = upper && c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    // The target is touched only once the allocation has succeeded. Length leaves out the 2 extra
    // bytes and MaximumLength counts them: a GUID of 38 characters gives 76 and 78.
    target->Buffer = buffer;
    target->Length = static_cast<uint16_t>(bytes);
    target->MaximumLength = static_cast<uint16_t>(bytes + sizeof(char16_t));
    return true;
}

void ZrDrvFreeString(ZRDRV_STRING* text) {
    ndis::FreeMemory(text->Buffer);
    *text = ZRDRV_STRING{};
}

void StoreParameter(ZRDRV_ADAPTER* adapter, const ZRDRV_PARAM& param, uint32_t value) {
    void* field = param.Field(adapter);
    // The width matters: LinkSpeed is a 2-byte field, and a 4-byte store would overwrite what
    // follows it. The table's maximum of 1000 fits, so the narrowing loses nothing.
    switch (param.Size) {
        case 1:
            *static_cast<uint8_t*>(field) = static_cast<uint8_t>(value);
            break;
        case 2:
            *static_cast<uint16_t*>(field) = static_cast<uint16_t>(value);
            break;
        default:
            *static_cast<uint32_t*>(field) = value;
            break;
    }
}

// With the MTU row, 100 becomes 128, 5000 becomes 4095 and 1400 stays. With the LinkSpeed row, 500
// becomes the default 100, so that only 10, 100 and 1000 can result.
uint32_t ClampParameter(const ZRDRV_PARAM& param, uint32_t value) {
    if (value <= param.Minimum) return param.Minimum;
    if (value >= param.Maximum) return param.Maximum;
    return param.BetweenTakesDefault ? param.Default : value;
}

// Cannot fail: a value that is missing or of another type leaves the default in place. EtherMTU is
// raised only after the loop, when both it and MTU have their final values.
void ZrDrvReadIntegerParameters(ZRDRV_ADAPTER* adapter, const ndis::Configuration& configuration) {
    for (const ZRDRV_PARAM& param : ZrDrvParameters) {
        uint32_t value = param.Default;
        auto read = configuration.Read(param.Name, ndis::ParameterType::kInteger);
        // A value stored as text (or bytes) is not a number the driver can trust.
        if (read && read->type == ndis::ParameterType::kInteger) value = ClampParameter(param, read->integer);
        StoreParameter(adapter, param, value);
    }
    // A WRITE must be able to carry a whole frame of the largest IP packet.
    adapter->EtherMTU =
        std::max(adapter->EtherMTU, adapter->MTU + static_cast<uint32_t>(ZRDRV_ETHERNET_HEADER_LENGTH));
}

// Both addresses start as the built-in one. A configured address replaces only the current one,
// and only when it has the right length and is usable; otherwise it is ignored without an error.
// The permanent address never follows the configuration.
void ZrDrvApplyMacAddressRule(ZRDRV_ADAPTER* adapter, const ndis::Configuration& configuration) {
    std::memcpy(adapter->PermanentAddress, ZRDRV_PERMANENT_ADDRESS, ZRDRV_MAC_ADDRESS_LENGTH);
    std::memcpy(adapter->CurrentAddress, ZRDRV_PERMANENT_ADDRESS, ZRDRV_MAC_ADDRESS_LENGTH);
    auto configured = configuration.ReadNetworkAddress();
    if (configured && configured->size() == ZRDRV_MAC_ADDRESS_LENGTH &&
        ZrDrvIsUsableAddress(configured->data())) {
        std::memcpy(adapter->CurrentAddress, configured->data(), ZRDRV_MAC_ADDRESS_LENGTH);
    }
}

// Needs RxNum and EtherMTU in their final form, so the parameters are read first. On failure the
// code of the step that failed goes to the error log, and whatever was already made stays with the
// adapter for ZrDrvFreeAdapter to release.
NDIS_STATUS ZrDrvAllocateReceiveResources(ZRDRV_ADAPTER* adapter) {
    uint32_t failed = 0;
    if (!adapter->RecvPacketPool.Allocate(adapter->RxNum, ZRDRV_PROTOCOL_RESERVED_LENGTH)) {
        failed = ZRDRV_ERRLOG_PACKET_POOL;
    } else if (!adapter->RecvBufferPool.Allocate(adapter->RxNum)) {
        failed = ZRDRV_ERRLOG_BUFFER_POOL;
    } else {
        // One entry holds the ZRDRV_RCV_BUFFER header and the frame behind it: 4146 bytes for an
        // EtherMTU of 4114. The memset below clears EtherMTU + 1 bytes after the header, so the
        // header may take at most 31 of the 32 extra bytes.
        adapter->RecvBufferLookaside.Initialize(adapter->EtherMTU + 32, ZRDRV_POOL_TAG);
        // Tells ZrDrvFreeAdapter that there is a lookaside list to delete.
        adapter->Flags |= ZRDRV_FLAG_LOOKASIDE_INITIALIZED;
        for (uint32_t i = 0; i < adapter->RxNum; ++i) {
            auto* buffer = static_cast<ZRDRV_RCV_BUFFER*>(adapter->RecvBufferLookaside.Allocate());
            if (!buffer) {
                failed = ZRDRV_ERRLOG_RECEIVE_BUFFER;
                break;
            }
            buffer->Packet = nullptr;
            std::memset(buffer + 1, 0, adapter->EtherMTU + 1);
            // Each buffer goes on the free list as soon as it is made, so that those made before a
            // failed allocation can still be found and freed.
            buffer->Next = adapter->FreeRecvBuffers;
            adapter->FreeRecvBuffers = buffer;
        }
    }
    if (failed == 0) return NDIS_STATUS_SUCCESS;
    const uint32_t values[] = {failed};
    adapter->MiniportAdapterHandle->WriteErrorLogEntry(NDIS_ERROR_CODE_OUT_OF_RESOURCES, values);
    return STATUS_INSUFFICIENT_RESOURCES;
}

// Frees everything the adapter holds, whatever Initialize got to make.
void ZrDrvFreeAdapter(ZRDRV_ADAPTER* adapter) {
    // ZrDrvHalt deregisters the device itself and clears the pointer before it calls here, so this
    // does not happen twice.
    if (adapter->DeviceObject) {
        ndis::DeregisterDevice(adapter->DeviceObject);
        adapter->DeviceObject = nullptr;
    }
    // The buffers go back to the lookaside list while it still exists; it is deleted further down.
    while (ZRDRV_RCV_BUFFER* buffer = adapter->FreeRecvBuffers) {
        adapter->FreeRecvBuffers = buffer->Next;
        adapter->RecvBufferLookaside.Free(buffer);
    }
    if (adapter->RecvBufferPool.Allocated()) adapter->RecvBufferPool.Free();
    if (adapter->RecvPacketPool.Allocated()) adapter->RecvPacketPool.Free();
    ZrDrvFreeString(&adapter->InstanceId);
    ZrDrvFreeString(&adapter->DeviceNamePrefix);
    if (adapter->Flags & ZRDRV_FLAG_LOOKASIDE_INITIALIZED) {
        adapter->RecvBufferLookaside.Delete();
        adapter->Flags &= ~ZRDRV_FLAG_LOOKASIDE_INITIALIZED;
    }
    // The adapter's memory goes last, as each step above still reads it; the caller's pointer is
    // dead afterwards.
    ndis::FreeObject(adapter);
}

void ZrDrvUnlinkAdapter(ZRDRV_ADAPTER* adapter) {
    std::lock_guard lock(g_ZrDrv.AdapterListLock);
    // Walks the links rather than the adapters, so the head needs no case of its own: removing the
    // first adapter rewrites AdapterList, removing a later one rewrites its predecessor's
    // NextAdapter. An adapter that is not on the list is left alone.
    for (ZRDRV_ADAPTER** link = &g_ZrDrv.AdapterList; *link; link = &(*link)->NextAdapter) {
        if (*link == adapter) {
            *link = adapter->NextAdapter;
            adapter->NextAdapter = nullptr;
            return;
        }
    }
}

// Little-endian integer answers.
void PutValue(uint8_t* out, uint64_t value, size_t bytes) {
    // Shifting makes the result independent of the machine's byte order. A width smaller than the
    // value keeps its low part: 0x12345 in 2 bytes gives 45 23.
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Selects the queries that ZrDrvQueryInformation answers with a counter of flexible width,
// bypassing ZrDrvAnswerOid and its fixed sizes.
bool IsStatisticOid(NDIS_OID oid) {
    switch (oid) {
        case OID_GEN_XMIT_OK:
        case OID_GEN_RCV_OK:
        case OID_GEN_XMIT_ERROR:
        case OID_GEN_RCV_ERROR:
        case OID_GEN_RCV_NO_BUFFER:
        case OID_802_3_RCV_ERROR_ALIGNMENT:
        case OID_802_3_XMIT_ONE_COLLISION:
        case OID_802_3_XMIT_MORE_COLLISIONS:
            return true;
        default:
            return false;
    }
}

// Every counter is answered as 64 bits; the 32-bit ones are widened.
uint64_t StatisticValue(const ZRDRV_ADAPTER* adapter, NDIS_OID oid) {
    switch (oid) {
        case OID_GEN_XMIT_OK:
            return adapter->TransmitOkCount.load();
        case OID_GEN_RCV_OK:
            return adapter->ReceiveOkCount.load();
        case OID_GEN_XMIT_ERROR:
            return adapter->TransmitErrorCount.load();
        case OID_GEN_RCV_ERROR:
            return adapter->ReceiveErrorCount.load();
        case OID_GEN_RCV_NO_BUFFER:
            return adapter->ReceiveNoBufferCount.load();
        // The alignment and collision OIDs end up here; no counter is kept for them.
        default:
            return 0;
    }
}

// An answer built aside, so that its size can be checked against the caller's buffer before
// anything is copied. Bytes has the size of the supported OID list, which is therefore the upper
// limit for every answer.
struct OidAnswer {
    NDIS_STATUS Status = NDIS_STATUS_SUCCESS;
    uint8_t Bytes[sizeof(ZrDrvSupportedOids)] = {};
    uint32_t Size = 0;
};

OidAnswer Value32(uint32_t value) {
    OidAnswer answer;
    PutValue(answer.Bytes, value, 4);
    answer.Size = 4;
    return answer;
}

OidAnswer Bytes(const void* data, uint32_t size) {
    OidAnswer answer;
    // Copies without a check: size must not exceed the size of the array in OidAnswer.
    std::memcpy(answer.Bytes, data, size);
    answer.Size = size;
    return answer;
}

OidAnswer ZrDrvAnswerOid(ZRDRV_ADAPTER* adapter, NDIS_OID oid) {
    // The length on the wire, header included. The maximum frame size and the lookahead are
    // answered without the header, the total size, block sizes and buffer space with it.
    const uint32_t frame = adapter->MTU + ZRDRV_ETHERNET_HEADER_LENGTH;
    switch (oid) {
        case OID_GEN_SUPPORTED_LIST: {
            OidAnswer answer;
            for (size_t i = 0; i < std::size(ZrDrvSupportedOids); ++i) {
                PutValue(answer.Bytes + 4 * i, ZrDrvSupportedOids[i], 4);
            }
            answer.Size = sizeof(ZrDrvSupportedOids);
            return answer;
        }
        case OID_GEN_HARDWARE_STATUS:
            return Value32(NdisHardwareStatusReady);
        case OID_GEN_MEDIA_SUPPORTED:
        case OID_GEN_MEDIA_IN_USE:
            return Value32(NdisMedium802_3);
        case OID_GEN_MAXIMUM_LOOKAHEAD:
        case OID_GEN_MAXIMUM_FRAME_SIZE:
            return Value32(adapter->MTU);
        case OID_GEN_LINK_SPEED:
            // LinkSpeed is in Mbit/s while this OID counts in units of 100 bit/s: 100 becomes
            // 1000000.
            return Value32(adapter->LinkSpeed * 10000u);
        case OID_GEN_TRANSMIT_BUFFER_SPACE:
            return Value32(adapter->TxNum * frame);
        case OID_GEN_RECEIVE_BUFFER_SPACE:
            return Value32(adapter->RxNum * frame);
        case OID_GEN_TRANSMIT_BLOCK_SIZE:
        case OID_GEN_RECEIVE_BLOCK_SIZE:
        case OID_GEN_MAXIMUM_TOTAL_SIZE:
            return Value32(frame);
        case OID_GEN_VENDOR_ID: {
            // The first three bytes of a MAC address identify its vendor; the fourth byte of the
            // answer stays zero.
            const uint8_t id[4] = {adapter->PermanentAddress[0], adapter->PermanentAddress[1],
                                   adapter->PermanentAddress[2], 0};
            return Bytes(id, sizeof(id));
        }
        case OID_GEN_VENDOR_DESCRIPTION:
            return Bytes(ZRDRV_VENDOR_DESCRIPTION, sizeof(ZRDRV_VENDOR_DESCRIPTION));
        case OID_GEN_VENDOR_DRIVER_VERSION:
            return Value32(ZRDRV_VENDOR_DRIVER_VERSION);
        case OID_GEN_CURRENT_PACKET_FILTER:
            return Value32(ZRDRV_PACKET_FILTERS);
        case OID_GEN_CURRENT_LOOKAHEAD:
            // Zero stands for "not set yet": the first query stores the MTU as the lookahead, and
            // later queries return it until a set changes it. Setting 0 thus brings the MTU back.
            if (adapter->CurrentLookahead == 0) adapter->CurrentLookahead = adapter->MTU;
            return Value32(adapter->CurrentLookahead);
        case OID_GEN_DRIVER_VERSION: {
            OidAnswer answer;
            // This answer is 2 bytes long, unlike the 4-byte numbers around it.
            PutValue(answer.Bytes, ZRDRV_NDIS_DRIVER_VERSION, 2);
            answer.Size = 2;
            return answer;
        }
        case OID_GEN_MAC_OPTIONS:
            return Value32(ZRDRV_MAC_OPTIONS);
        case OID_GEN_MEDIA_CONNECT_STATUS: {
            // The answer is built before the lock is released, so it holds one consistent state.
            std::lock_guard lock(adapter->MediaLock);
            return Value32(adapter->MediaState);
        }
        case OID_GEN_MAXIMUM_SEND_PACKETS:
            return Value32(adapter->TxNum);
        case OID_802_3_PERMANENT_ADDRESS:
            return Bytes(adapter->PermanentAddress, ZRDRV_MAC_ADDRESS_LENGTH);
        case OID_802_3_CURRENT_ADDRESS: {
            std::lock_guard lock(adapter->MediaLock);
            return Bytes(adapter->CurrentAddress, ZRDRV_MAC_ADDRESS_LENGTH);
        }
        case OID_802_3_MULTICAST_LIST:
            // A set list is accepted but not stored, so there is none to return.
            return Value32(0);
        case OID_802_3_MAXIMUM_LIST_SIZE:
            return Value32(ZRDRV_MAXIMUM_LIST_SIZE);
        case OID_PNP_CAPABILITIES: {
            OidAnswer answer;
            // Sixteen bytes left at zero, so no power or wake-up capability is announced.
            answer.Size = 16;
            return answer;
        }
        case OID_PNP_QUERY_POWER:
            return Value32(0);
        default: {
            // OID_GEN_PROTOCOL_OPTIONS and OID_PNP_SET_POWER are listed but only set.
            OidAnswer answer;
            // ZrDrvQueryInformation returns this status before it looks at the size, so the caller
            // is told of no bytes needed.
            answer.Status = NDIS_STATUS_NOT_SUPPORTED;
            return answer;
        }
    }
}

}  // namespace

// Accepts an address that is for a single station and has at least one byte other than zero:
// 02-00-00-00-00-01 passes, 03-00-00-00-00-01 does not.
bool ZrDrvIsUsableAddress(const uint8_t* address) {
    if (address[0] & 0x01) return false;  // group (multicast or broadcast)
    return std::any_of(address, address + ZRDRV_MAC_ADDRESS_LENGTH, [](uint8_t b) { return b != 0; });
}

// Obtains the wrapper handle, empties the adapter list and registers the handlers, in that order.
// When registration fails, the wrapper is terminated and the handle cleared again, so a failed
// load leaves no handle behind.
NDIS_STATUS DriverEntry(ndis::DriverObject* driverObject, std::u16string_view registryPath) {
    g_ZrDrv.WrapperHandle = ndis::InitializeWrapper(driverObject, registryPath);
    if (!g_ZrDrv.WrapperHandle) return STATUS_UNSUCCESSFUL;
    {
        // Emptied before registration, since ZrDrvInitialize can put adapters on the list once the
        // handlers are known.
        std::lock_guard lock(g_ZrDrv.AdapterListLock);
        g_ZrDrv.AdapterList = nullptr;
    }
    ndis::MiniportCharacteristics characteristics;
    characteristics.MajorNdisVersion = 5;
    characteristics.MinorNdisVersion = 0;
    characteristics.InitializeHandler = ZrDrvInitialize;
    characteristics.HaltHandler = ZrDrvHalt;
    characteristics.ResetHandler = ZrDrvReset;
    characteristics.QueryInformationHandler = ZrDrvQueryInformation;
    characteristics.SetInformationHandler = ZrDrvSetInformation;
    characteristics.SendPacketsHandler = ZrDrvSendPackets;
    auto registered = ndis::RegisterMiniport(g_ZrDrv.WrapperHandle, characteristics);
    if (!registered) {
        ndis::TerminateWrapper(g_ZrDrv.WrapperHandle);
        g_ZrDrv.WrapperHandle = nullptr;
        return NDIS_STATUS_FAILURE;
    }
    ndis::RegisterUnloadHandler(g_ZrDrv.WrapperHandle, ZrDrvUnload);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ZrDrvInitialize(uint32_t* selectedMediumIndex, std::span<const uint32_t> mediumArray,
                            ndis::MiniportAdapter* miniportAdapterHandle,
                            const ndis::ConfigSource* configuration) {
    // The caller offers media and is told the index of the chosen one: if Ethernet is the second
    // entry, the index is 1. Nothing is allocated yet when it is not offered.
    auto medium = std::find(mediumArray.begin(), mediumArray.end(), NdisMedium802_3);
    if (medium == mediumArray.end()) return NDIS_STATUS_UNSUPPORTED_MEDIA;
    *selectedMediumIndex = static_cast<uint32_t>(medium - mediumArray.begin());

    auto* adapter = ndis::AllocateObject<ZRDRV_ADAPTER>(ZRDRV_POOL_TAG);
    if (!adapter) return STATUS_INSUFFICIENT_RESOURCES;
    adapter->MiniportAdapterHandle = miniportAdapterHandle;

    // Comes before any other allocation because the receive pools and buffers are sized by the
    // values read here. ZrDrvFreeAdapter copes with an adapter made only in part, so each failure
    // below ends in the same call.
    NDIS_STATUS status = ZrDrvReadParameters(adapter, configuration);
    if (status != NDIS_STATUS_SUCCESS) {
        ZrDrvFreeAdapter(adapter);
        return status;
    }
    // Gives the wrapper the adapter as the context it passes to the handlers. A deserialized
    // miniport does its own locking, as its handlers may run at the same time.
    miniportAdapterHandle->SetAttributes(
        adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE | NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND, NdisInterfaceInternal);
    status = ZrDrvAllocateReceiveResources(adapter);
    if (status == NDIS_STATUS_SUCCESS) status = ZrDrvRegisterDevice(adapter);
    if (status != NDIS_STATUS_SUCCESS) {
        ZrDrvFreeAdapter(adapter);
        return status;
    }

    miniportAdapterHandle->InitializeTimer(adapter->SendWatchdogTimer, ZrDrvSendWatchdog, adapter);
    adapter->MediaState = NdisMediaStateDisconnected;
    adapter->DevicePowerState = NdisDeviceStateD0;
    adapter->OtherPowerState = NdisDeviceStateD0;
    // Linking comes last: until then ZrDrvReferenceAdapter does not find the adapter, although its
    // device is already registered, so no request gets to see the states and the timer half set
    // up.
    std::lock_guard lock(g_ZrDrv.AdapterListLock);
    adapter->NextAdapter = g_ZrDrv.AdapterList;
    g_ZrDrv.AdapterList = adapter;
    return NDIS_STATUS_SUCCESS;
}

// The numbers and the prefix fall back to defaults, but the instance id is required. Strings
// copied before a failure stay in the adapter, and the caller frees them with it.
NDIS_STATUS ZrDrvReadParameters(ZRDRV_ADAPTER* adapter, const ndis::ConfigSource* source) {
    auto configuration = ndis::Configuration::Open(*source);
    if (!configuration) return StatusFromError(configuration.error());

    ZrDrvReadIntegerParameters(adapter, *configuration);

    auto prefix = configuration->Read(ZRDRV_OPEN_DEV_NAME, ndis::ParameterType::kString);
    std::u16string_view prefixText = ZRDRV_DEFAULT_DEVICE_PREFIX;
    // A prefix that is missing, empty or of another type leaves the default in use.
    if (prefix && prefix->type == ndis::ParameterType::kString && !prefix->string.empty()) {
        prefixText = prefix->string;
    }
    if (!ZrDrvCopyString(&adapter->DeviceNamePrefix, prefixText, false)) return STATUS_INSUFFICIENT_RESOURCES;

    ZrDrvApplyMacAddressRule(adapter, *configuration);

    auto instanceId = configuration->Read(ZRDRV_NET_CFG_INSTANCE_ID, ndis::ParameterType::kString);
    if (!instanceId) return StatusFromError(instanceId.error());
    if (instanceId->type != ndis::ParameterType::kString) return NDIS_STATUS_FAILURE;
    if (instanceId->string.empty()) return STATUS_UNSUCCESSFUL;
    // Upper-cased so that the same GUID always has one spelling, however the configuration writes
    // it.
    if (!ZrDrvCopyString(&adapter->InstanceId, instanceId->string, true))
        return STATUS_INSUFFICIENT_RESOURCES;
    return NDIS_STATUS_SUCCESS;
}

// Takes the adapter down step by step: first the ways in (device, reads, timer, list), then the
// wait for those still inside, and only then the memory. Freeing earlier would pull the adapter
// away from a routine that still uses it.
void ZrDrvHalt(void* miniportAdapterContext) {
    auto* adapter = static_cast<ZRDRV_ADAPTER*>(miniportAdapterContext);
    // The device first, so that no program opens it again.
    if (adapter->DeviceObject) {
        ndis::DeregisterDevice(adapter->DeviceObject);
    }
    {
        // Raised under the lock before the pending reads are failed, so whoever takes ReadLock
        // from now on can see the halt.
        std::lock_guard lock(adapter->ReadLock);
        adapter->Halting = true;
    }
    ZrDrvFailPendingReads(adapter);
    // Cancelling does not stop a routine that is already running, so the wait follows. Afterwards
    // the watchdog no longer touches the adapter, and its armed mark can be cleared.
    adapter->SendWatchdogTimer.Cancel();
    adapter->SendWatchdogTimer.WaitForRoutine();
    {
        std::lock_guard lock(adapter->ReadLock);
        adapter->WatchdogArmed = 0;
    }
    // No dispatch or cancel routine finds the adapter from here on; wait out those that did.
    ZrDrvUnlinkAdapter(adapter);
    // Returns when each reference handed out by ZrDrvReferenceAdapter has been released; a single
    // missing ZrDrvDereferenceAdapter would make the halt wait here forever.
    adapter->RundownRef.WaitForRundown();
    ZrDrvAbortSends(adapter);
    // Already deregistered above; cleared so that ZrDrvFreeAdapter does not do it again.
    adapter->DeviceObject = nullptr;
    ZrDrvFreeAdapter(adapter);
}

NDIS_STATUS ZrDrvReset(bool* addressingReset, void* miniportAdapterContext) {
    *addressingReset = false;
    // Only the sends are given up. Reporting no addressing reset tells the wrapper that it need
    // not set the packet filter and addresses again.
    ZrDrvAbortSends(static_cast<ZRDRV_ADAPTER*>(miniportAdapterContext));
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ZrDrvQueryInformation(void* miniportAdapterContext, NDIS_OID oid, std::span<uint8_t> buffer,
                                  uint32_t* bytesWritten, uint32_t* bytesNeeded) {
    auto* adapter = static_cast<ZRDRV_ADAPTER*>(miniportAdapterContext);
    *bytesWritten = 0;
    *bytesNeeded = 0;
    if (IsStatisticOid(oid)) {
        // 64-bit counters: at least 4 bytes, at most 8 written.
        *bytesNeeded = 8;
        if (buffer.size() < 4) return NDIS_STATUS_BUFFER_TOO_SHORT;
        // A short buffer gets the low bytes: with 4 bytes a count of 0x100000005 reads as 5, while
        // the size needed is still given as 8. A buffer over 8 bytes gets 8.
        size_t count = std::min<size_t>(buffer.size(), 8);
        PutValue(buffer.data(), StatisticValue(adapter, oid), count);
        *bytesWritten = static_cast<uint32_t>(count);
        return NDIS_STATUS_SUCCESS;
    }
    OidAnswer answer = ZrDrvAnswerOid(adapter, oid);
    if (answer.Status != NDIS_STATUS_SUCCESS) return answer.Status;
    *bytesNeeded = answer.Size;
    // No partial answer: a short buffer stays untouched, and the size needed is already set for
    // another try.
    if (buffer.size() < answer.Size) return NDIS_STATUS_BUFFER_TOO_SHORT;
    std::memcpy(buffer.data(), answer.Bytes, answer.Size);
    *bytesWritten = answer.Size;
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ZrDrvSetInformation(void* miniportAdapterContext, NDIS_OID oid, std::span<const uint8_t> buffer,
                                uint32_t* bytesRead, uint32_t* bytesNeeded) {
    auto* adapter = static_cast<ZRDRV_ADAPTER*>(miniportAdapterContext);
    *bytesRead = 0;
    *bytesNeeded = 0;
    // Reads four bytes without a check, so each case must have tested the length first. The
    // little-endian order matches PutValue.
    auto value32 = [&] {
        return static_cast<uint32_t>(buffer[0]) | static_cast<uint32_t>(buffer[1]) << 8 |
               static_cast<uint32_t>(buffer[2]) << 16 | static_cast<uint32_t>(buffer[3]) << 24;
    };
    switch (oid) {
        case OID_GEN_CURRENT_PACKET_FILTER:
            if (buffer.size() != 4) return NDIS_STATUS_INVALID_LENGTH;
            // One unsupported bit refuses the whole filter. An accepted filter is not stored; a
            // query answers the full supported set whatever was set.
            if (value32() & ~ZRDRV_PACKET_FILTERS) return NDIS_STATUS_NOT_SUPPORTED;
            *bytesRead = 4;
            return NDIS_STATUS_SUCCESS;
        case OID_GEN_CURRENT_LOOKAHEAD:
            if (buffer.size() != 4) return NDIS_STATUS_INVALID_LENGTH;
            adapter->CurrentLookahead = value32();
            *bytesRead = 4;
            return NDIS_STATUS_SUCCESS;
        // Accepted at any length and otherwise ignored; the whole buffer counts as read.
        case OID_GEN_PROTOCOL_OPTIONS:
            *bytesRead = static_cast<uint32_t>(buffer.size());
            return NDIS_STATUS_SUCCESS;
        case OID_802_3_MULTICAST_LIST:
            // Must be a whole number of addresses: 12 bytes are two, 13 are refused, and an empty
            // list passes.
            if (buffer.size() % ZRDRV_MAC_ADDRESS_LENGTH != 0) return NDIS_STATUS_INVALID_LENGTH;
            *bytesRead = static_cast<uint32_t>(buffer.size());
            return NDIS_STATUS_SUCCESS;
        case OID_PNP_SET_POWER:
            if (buffer.size() != 4) return NDIS_STATUS_INVALID_LENGTH;
            if (value32() == NdisDeviceStateD0) {
                adapter->DevicePowerState = value32();
            } else {
                adapter->OtherPowerState = value32();
            }
            *bytesRead = 4;
            return NDIS_STATUS_SUCCESS;
        default:
            return NDIS_STATUS_INVALID_OID;
    }
}

// Finds the adapter of a device and holds it against the halt. Null means that no listed adapter
// has the device or that its rundown has begun. Each adapter returned must be given back with
// ZrDrvDereferenceAdapter.
ZRDRV_ADAPTER* ZrDrvReferenceAdapter(ndis::DeviceObject* deviceObject) {
    std::lock_guard lock(g_ZrDrv.AdapterListLock);
    for (ZRDRV_ADAPTER* adapter = g_ZrDrv.AdapterList; adapter; adapter = adapter->NextAdapter) {
        // Acquired while the list lock is held: ZrDrvHalt unlinks under the same lock before it
        // waits, so the adapter cannot be freed between being found and being held.
        if (adapter->DeviceObject == deviceObject) return adapter->RundownRef.Acquire() ? adapter : nullptr;
    }
    return nullptr;
}

// The caller must not touch the adapter after this, since a waiting halt may free it at once.
void ZrDrvDereferenceAdapter(ZRDRV_ADAPTER* adapter) { adapter->RundownRef.Release(); }
