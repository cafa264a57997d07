// The adapter's user-mode device: open and close, the I/O controls, and the two frame
// paths (sent packets to READ requests, WRITE requests to received frames).

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "driver/zrdrv.h"

namespace {

// The queue is linked through the packet's own reserved field, so queueing allocates nothing, but
// a packet can be in one queue only.
ndis::Packet* NextPacket(ndis::Packet* packet) {
    return static_cast<ndis::Packet*>(packet->MiniportReserved[0]);
}

void SetNextPacket(ndis::Packet* packet, ndis::Packet* next) { packet->MiniportReserved[0] = next; }

// The send queue, under the READ lock.
void AppendSend(ZRDRV_ADAPTER* adapter, ndis::Packet* packet) {
    SetNextPacket(packet, nullptr);
    if (adapter->SendQueueTail) {
        SetNextPacket(adapter->SendQueueTail, packet);
    } else {
        adapter->SendQueueHead = packet;
    }
    adapter->SendQueueTail = packet;
    ++adapter->QueuedSendCount;
}

// Undoes TakeSend for a frame that found no reader: it returns to the head, ahead of later frames,
// so the sending order is kept.
void PushSendBack(ZRDRV_ADAPTER* adapter, ndis::Packet* packet) {
    SetNextPacket(packet, adapter->SendQueueHead);
    adapter->SendQueueHead = packet;
    if (!adapter->SendQueueTail) adapter->SendQueueTail = packet;
    ++adapter->QueuedSendCount;
}

ndis::Packet* TakeSend(ZRDRV_ADAPTER* adapter) {
    ndis::Packet* packet = adapter->SendQueueHead;
    if (!packet) return nullptr;
    adapter->SendQueueHead = NextPacket(packet);
    // Without this reset the next AppendSend would link its packet behind one that has already
    // left the queue, and the head would stay null.
    if (!adapter->SendQueueHead) adapter->SendQueueTail = nullptr;
    SetNextPacket(packet, nullptr);
    --adapter->QueuedSendCount;
    return packet;
}

// The pending READ list, under the READ lock.
ndis::Irp* TakePendingRead(ZRDRV_ADAPTER* adapter) {
    ndis::ListEntry* entry = ndis::RemoveHeadList(&adapter->PendingReadList);
    if (!entry) return nullptr;
    --adapter->PendingReadCount;
    return ndis::Irp::FromListEntry(entry);
}

// Searches by address instead of unlinking at once, because TakePendingRead may have removed the
// request already. The count then drops only once for each request.
bool RemovePendingRead(ZRDRV_ADAPTER* adapter, ndis::Irp* irp) {
    for (ndis::ListEntry* entry = adapter->PendingReadList.next; entry != &adapter->PendingReadList;
         entry = entry->next) {
        if (entry == &irp->QueueLink) {
            ndis::RemoveEntryList(entry);
            --adapter->PendingReadCount;
            return true;
        }
    }
    return false;
}

// Once CompleteRequest has run, the request may be gone. The status is therefore returned from the
// parameter, and callers must not touch the request afterwards.
uint32_t CompleteIrp(ndis::Irp* irp, uint32_t status, uint64_t information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    ndis::CompleteRequest(irp);
    return status;
}

enum class ReadClaim { kOwned, kCancelled, kLeftToCancelRoutine };

// Takes a READ request away from its cancel routine. A request whose routine is gone
// belongs to that routine, which completes it.
ReadClaim ClaimRead(ndis::Irp* irp) {
    ndis::AcquireCancelSpinLock();
    // Swapping the routine for null decides who completes the request: whoever gets the non-null
    // pointer owns it. The cancel flag is read under the same lock, so both answers belong to one
    // moment.
    ndis::CancelRoutine routine = ndis::SetCancelRoutine(irp, nullptr);
    bool cancelling = irp->Cancel();
    ndis::ReleaseCancelSpinLock();
    if (!routine) return ReadClaim::kLeftToCancelRoutine;
    return cancelling ? ReadClaim::kCancelled : ReadClaim::kOwned;
}

size_t FrameLength(const ndis::Packet* packet) {
    size_t length = 0;
    for (const auto& buffer : packet->Buffers) length += buffer.size();
    return length;
}

// Offers one frame to the waiting READ requests, head first. True when one took it.
bool OfferFrame(ZRDRV_ADAPTER* adapter, const ndis::Packet* packet) {
    // The caller holds ReadLock, and ClaimRead takes the cancel lock inside it. This order,
    // ReadLock before the cancel lock, must be kept everywhere.
    const size_t frameLength = FrameLength(packet);
    while (ndis::Irp* irp = TakePendingRead(adapter)) {
        ReadClaim claim = ClaimRead(irp);
        // The request is off the list but not ours; its cancel routine completes it, so go on with
        // the next reader.
        if (claim == ReadClaim::kLeftToCancelRoutine) continue;
        if (claim == ReadClaim::kCancelled) {
            CompleteIrp(irp, STATUS_CANCELLED, 0);
            continue;
        }
        ndis::Mdl* mdl = irp->MdlAddress();
        uint8_t* target = mdl ? ndis::GetSystemAddressForMdl(mdl) : nullptr;
        if (!target) {
            CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
            continue;
        }
        // A READ takes one whole frame or fails; frames are not split. A 1514-byte frame fails a
        // waiting 1000-byte READ, then goes to the next one if that has room, with Information set
        // to 1514.
        if (mdl->ByteCount() < frameLength) {
            CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL, 0);
            continue;
        }
        for (const auto& buffer : packet->Buffers) {
            if (!buffer.empty()) std::memcpy(target, buffer.data(), buffer.size());
            target += buffer.size();
        }
        CompleteIrp(irp, STATUS_SUCCESS, frameLength);
        return true;
    }
    return false;
}

// Takes ReadLock itself, so it must be called without that lock held.
void StopWatchdog(ZRDRV_ADAPTER* adapter) {
    adapter->SendWatchdogTimer.Cancel();
    std::lock_guard lock(adapter->ReadLock);
    adapter->WatchdogArmed = 0;
}

// Whoever completes a request a dispatch routine could not find an adapter for.
uint32_t CompleteWithoutAdapter(ndis::Irp* irp) { return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST, 0); }

// Puts the flag together byte by byte, lowest first, so the buffer needs no alignment: 01 00 00 00
// reads as 1.
uint32_t ReadFlag(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Only works out the status and the byte count; the dispatch routine completes the request.
// SystemBuffer serves as both input and output, so a reply is written over the input.
uint32_t ZrDrvDeviceControl(ZRDRV_ADAPTER* adapter, ndis::Irp* irp, uint64_t* information) {
    uint8_t* buffer = irp->SystemBuffer();
    const uint32_t inputLength = irp->InputBufferLength();
    const uint32_t outputLength = irp->OutputBufferLength();
    *information = 0;
    switch (irp->IoControlCode()) {
        case IOCTL_ZRDRV_NOTIFY_CONNECT:
            // Four bytes are needed because ReadFlag reads all four. A nonzero flag reports the
            // medium as disconnected, zero as connected.
            if (!buffer || inputLength < 4) return STATUS_INVALID_PARAMETER;
            ZrDrvSetMediaState(adapter,
                               ReadFlag(buffer) != 0 ? NdisMediaStateDisconnected : NdisMediaStateConnected);
            // The flag goes back, as much of it as the caller has room for.
            *information = std::min<uint32_t>(4, outputLength);
            return STATUS_SUCCESS;
        // Nothing is copied, since the input already lies in the buffer that goes back: 10 bytes
        // in with room for 6 returns 6.
        case IOCTL_ZRDRV_ECHO:
            *information = std::min(inputLength, outputLength);
            return STATUS_SUCCESS;
        case IOCTL_ZRDRV_GET_MAC_ADDRESS: {
            if (!buffer || outputLength < ZRDRV_MAC_ADDRESS_LENGTH) return STATUS_INVALID_PARAMETER;
            // MediaLock keeps the copy from seeing an address that IOCTL_ZRDRV_SET_MAC_ADDRESS has
            // only half written.
            std::lock_guard lock(adapter->MediaLock);
            std::memcpy(buffer, adapter->CurrentAddress, ZRDRV_MAC_ADDRESS_LENGTH);
            *information = ZRDRV_MAC_ADDRESS_LENGTH;
            return STATUS_SUCCESS;
        }
        case IOCTL_ZRDRV_SET_MAC_ADDRESS: {
            if (!buffer || inputLength < ZRDRV_MAC_ADDRESS_LENGTH) return STATUS_INVALID_PARAMETER;
            // Checked before the lock is taken, so a rejected address leaves the current one
            // unchanged.
            if (!ZrDrvIsUsableAddress(buffer)) return STATUS_INVALID_PARAMETER;
            std::lock_guard lock(adapter->MediaLock);
            std::memcpy(adapter->CurrentAddress, buffer, ZRDRV_MAC_ADDRESS_LENGTH);
            return STATUS_SUCCESS;
        }
        default:
            return STATUS_INVALID_PARAMETER;
    }
}

}  // namespace

// Builds the device and link names as fixed prefix, DeviceNamePrefix and InstanceId, then
// registers the device with its dispatch routines. On failure DeviceObject is not set.
NDIS_STATUS ZrDrvRegisterDevice(ZRDRV_ADAPTER* adapter) {
    std::u16string name(ZRDRV_DEVICE_NAME_PREFIX);
    std::u16string link(ZRDRV_LINK_NAME_PREFIX);
    for (std::u16string* text : {&name, &link}) {
        text->append(adapter->DeviceNamePrefix.View());
        text->append(adapter->InstanceId.View());
    }
    // Both names must fit their buffers with the terminating zero; a cut name could
    // collide with another adapter's.
    if (name.size() >= ZRDRV_NAME_BUFFER_UNITS || link.size() >= ZRDRV_NAME_BUFFER_UNITS)
        return NDIS_STATUS_FAILURE;

    ndis::DispatchTable dispatch{};
    dispatch[static_cast<size_t>(ndis::MajorFunction::kCreate)] = ZrDrvDispatchCreate;
    dispatch[static_cast<size_t>(ndis::MajorFunction::kCleanup)] = ZrDrvDispatchCleanup;
    dispatch[static_cast<size_t>(ndis::MajorFunction::kClose)] = ZrDrvDispatchClose;
    dispatch[static_cast<size_t>(ndis::MajorFunction::kRead)] = ZrDrvDispatchRead;
    dispatch[static_cast<size_t>(ndis::MajorFunction::kWrite)] = ZrDrvDispatchWrite;
    dispatch[static_cast<size_t>(ndis::MajorFunction::kDeviceControl)] = ZrDrvDispatchDeviceControl;

    auto device = ndis::RegisterDevice(g_ZrDrv.WrapperHandle, name, link, dispatch);
    if (!device) {
        return device.error().win32 == qv::platform::win32::kNotEnoughMemory ? NDIS_STATUS_RESOURCES
                                                                             : NDIS_STATUS_FAILURE;
    }
    adapter->DeviceObject = *device;
    // Direct I/O makes READ and WRITE requests arrive with an MDL, which OfferFrame and
    // ZrDrvIndicateWrite rely on.
    adapter->DeviceObject->Flags |= ndis::kDoDirectIo;
    // Windows refuses to open a device while this flag is set, so it is cleared last, after
    // DeviceObject and the I/O mode are in place.
    adapter->DeviceObject->Flags &= ~ndis::kDoDeviceInitializing;
    return NDIS_STATUS_SUCCESS;
}

uint32_t ZrDrvDispatchCreate(ndis::DeviceObject* deviceObject, ndis::Irp* irp) {
    ZRDRV_ADAPTER* adapter = ZrDrvReferenceAdapter(deviceObject);
    if (!adapter) return CompleteWithoutAdapter(irp);
    uint32_t status = STATUS_SUCCESS;
    {
        // Test and set happen under one hold of the lock, so two opens at the same time cannot
        // both succeed.
        std::lock_guard lock(adapter->MediaLock);
        if (adapter->OpenFlag) {
            status = STATUS_UNSUCCESSFUL;  // one opener at a time
        } else {
            adapter->OpenFlag = 1;
        }
    }
    // Called after the block above has released MediaLock, because ZrDrvSetMediaState takes that
    // lock itself.
    if (status == STATUS_SUCCESS) ZrDrvSetMediaState(adapter, NdisMediaStateConnected);
    CompleteIrp(irp, status, 0);
    // The reference is dropped last in the dispatch routines, after their last use of the adapter.
    ZrDrvDereferenceAdapter(adapter);
    return status;
}

// Runs when the last handle is closed, while requests may still be pending. Failing the READs here
// matters because Windows sends the close only after outstanding requests are completed. OpenFlag
// stays set until then, so a new open is still refused.
uint32_t ZrDrvDispatchCleanup(ndis::DeviceObject* deviceObject, ndis::Irp* irp) {
    ZRDRV_ADAPTER* adapter = ZrDrvReferenceAdapter(deviceObject);
    if (!adapter) return CompleteWithoutAdapter(irp);
    ZrDrvFailPendingReads(adapter);
    StopWatchdog(adapter);
    ZrDrvAbortSends(adapter);
    CompleteIrp(irp, STATUS_SUCCESS, 0);
    ZrDrvDereferenceAdapter(adapter);
    return STATUS_SUCCESS;
}

uint32_t ZrDrvDispatchClose(ndis::DeviceObject* deviceObject, ndis::Irp* irp) {
    ZRDRV_ADAPTER* adapter = ZrDrvReferenceAdapter(deviceObject);
    if (!adapter) return CompleteWithoutAdapter(irp);
    {
        std::lock_guard lock(adapter->MediaLock);
        adapter->OpenFlag = 0;
    }
    ZrDrvFailPendingReads(adapter);
    // Disconnecting before the abort makes later ZrDrvSendPackets calls refuse their packets with
    // NDIS_STATUS_NO_CABLE, so they do not queue frames with no one left to read them.
    ZrDrvSetMediaState(adapter, NdisMediaStateDisconnected);
    StopWatchdog(adapter);
    ZrDrvAbortSends(adapter);
    CompleteIrp(irp, STATUS_SUCCESS, 0);
    ZrDrvDereferenceAdapter(adapter);
    return STATUS_SUCCESS;
}

// The byte count starts at zero, so a failed control reports no data to copy back.
uint32_t ZrDrvDispatchDeviceControl(ndis::DeviceObject* deviceObject, ndis::Irp* irp) {
    ZRDRV_ADAPTER* adapter = ZrDrvReferenceAdapter(deviceObject);
    if (!adapter) return CompleteWithoutAdapter(irp);
    uint64_t information = 0;
    uint32_t status = ZrDrvDeviceControl(adapter, irp, &information);
    CompleteIrp(irp, status, information);
    ZrDrvDereferenceAdapter(adapter);
    return status;
}

// Queues the request and at once offers it the waiting frames. The order is: mark pending, attach
// the cancel routine, link into the list, deliver; the last three run under ReadLock.
uint32_t ZrDrvDispatchRead(ndis::DeviceObject* deviceObject, ndis::Irp* irp) {
    ZRDRV_ADAPTER* adapter = ZrDrvReferenceAdapter(deviceObject);
    if (!adapter) return CompleteWithoutAdapter(irp);
    // Pending before anyone else can see the request: once queued, another thread may
    // complete it.
    irp->IoStatus.Status = STATUS_PENDING;
    ndis::MarkIrpPending(irp);
    StopWatchdog(adapter);

    uint32_t refusal = STATUS_SUCCESS;
    adapter->ReadLock.Acquire();
    if (adapter->Halting) {
        refusal = STATUS_INVALID_DEVICE_REQUEST;
    } else if (adapter->PendingReadCount >= ZRDRV_MAX_PENDING_READS) {
        refusal = STATUS_INSUFFICIENT_RESOURCES;
    } else {
        ndis::AcquireCancelSpinLock();
        // A cancel from here on may start ZrDrvCancelRead before the request is linked. That
        // routine has to wait for ReadLock, so its search runs only after the insertion below.
        ndis::SetCancelRoutine(irp, ZrDrvCancelRead);
        // Cancelled before the routine was in place: take it back and complete it here.
        if (irp->Cancel() && ndis::SetCancelRoutine(irp, nullptr) != nullptr) refusal = STATUS_CANCELLED;
        ndis::ReleaseCancelSpinLock();
    }
    if (refusal != STATUS_SUCCESS) {
        adapter->ReadLock.Release();
        CompleteIrp(irp, refusal, 0);
        ZrDrvDereferenceAdapter(adapter);
        // A request that was marked pending must be answered with STATUS_PENDING even when
        // refused; the real result is in its IoStatus.
        return STATUS_PENDING;
    }
    ndis::InsertTailList(&adapter->PendingReadList, &irp->QueueLink);
    ++adapter->PendingReadCount;
    // A sender may have armed the watchdog since StopWatchdog ran. Clearing the flag lets
    // ZrDrvDeliverSends set the timer anew if frames are still left.
    adapter->WatchdogArmed = 0;
    ZrDrvDeliverSends(adapter);
    adapter->ReadLock.Release();
    ZrDrvDereferenceAdapter(adapter);
    return STATUS_PENDING;
}

uint32_t ZrDrvDispatchWrite(ndis::DeviceObject* deviceObject, ndis::Irp* irp) {
    ZRDRV_ADAPTER* adapter = ZrDrvReferenceAdapter(deviceObject);
    if (!adapter) return CompleteWithoutAdapter(irp);
    uint32_t status = ZrDrvIndicateWrite(adapter, irp);
    ZrDrvDereferenceAdapter(adapter);
    return status;
}

// Passes one written frame up to the network stack as a received one and completes the request
// itself, on every path. The caller must not complete it again.
uint32_t ZrDrvIndicateWrite(ZRDRV_ADAPTER* adapter, ndis::Irp* irp) {
    adapter->WriteLock.Acquire();
    ndis::Mdl* mdl = irp->MdlAddress();
    uint8_t* frame = mdl ? ndis::GetSystemAddressForMdl(mdl) : nullptr;
    const size_t length = mdl ? mdl->ByteCount() : 0;
    // A valid frame has at least the full header and at most EtherMTU bytes, so this limit counts
    // the header too. The lower bound also keeps the subtraction for the rest below from wrapping.
    if (!frame || length > adapter->EtherMTU || length < ZRDRV_ETHERNET_HEADER_LENGTH) {
        CompleteIrp(irp, STATUS_INVALID_PARAMETER, 0);
        adapter->WriteLock.Release();
        return STATUS_INVALID_PARAMETER;
    }
    // The indication runs without WriteLock, so code that it calls in the stack can come back to
    // the driver without blocking on this lock.
    adapter->WriteLock.Release();

    std::span<const uint8_t> header(frame, ZRDRV_ETHERNET_HEADER_LENGTH);
    std::span<const uint8_t> rest(frame + ZRDRV_ETHERNET_HEADER_LENGTH,
                                  length - ZRDRV_ETHERNET_HEADER_LENGTH);
    ndis::MiniportAdapter* handle = adapter->MiniportAdapterHandle;
    // The spans point straight into the request's own buffer, so the request may be completed only
    // after this call. With a 14-byte header, a 60-byte frame splits into 14 and 46.
    bool indicated = handle->EthIndicateReceive(header, rest, static_cast<uint32_t>(rest.size()));
    if (indicated) handle->EthIndicateReceiveComplete();

    std::lock_guard lock(adapter->WriteLock);
    if (!indicated) {
        ++adapter->ReceiveErrorCount;
        return CompleteIrp(irp, STATUS_UNSUCCESSFUL, 0);
    }
    return CompleteIrp(irp, STATUS_SUCCESS, length);
}

// Takes over the packets, each of which gets one SendComplete: here when refused, from
// ZrDrvDeliverSends when read, or from ZrDrvAbortSends when dropped.
void ZrDrvSendPackets(void* miniportAdapterContext, std::span<ndis::Packet* const> packets) {
    auto* adapter = static_cast<ZRDRV_ADAPTER*>(miniportAdapterContext);
    ndis::MiniportAdapter* handle = adapter->MiniportAdapterHandle;
    uint32_t mediaState;
    {
        std::lock_guard lock(adapter->MediaLock);
        mediaState = adapter->MediaState;
    }
    if (mediaState == NdisMediaStateDisconnected) {
        for (ndis::Packet* packet : packets) handle->SendComplete(packet, NDIS_STATUS_NO_CABLE);
        return;
    }
    for (ndis::Packet* packet : packets) {
        adapter->ReadLock.Acquire();
        // A full queue refuses this packet but not the rest of the batch, since room may appear
        // meanwhile. Delivery starts after the loop: with TxNum 2, an empty queue and no other
        // thread draining it, the third of three packets is refused.
        if (adapter->QueuedSendCount >= adapter->TxNum) {
            // SendComplete calls into the protocol above, which may send again at once and need
            // ReadLock, so the lock is released first.
            adapter->ReadLock.Release();
            handle->SendComplete(packet, NDIS_STATUS_RESOURCES);
            continue;
        }
        AppendSend(adapter, packet);
        adapter->ReadLock.Release();
    }
    std::lock_guard lock(adapter->ReadLock);
    ZrDrvDeliverSends(adapter);
}

// Must be entered with ReadLock held and returns with it held, but lets go of it around each
// SendComplete. Callers must not rely on queue or list state they read before the call.
void ZrDrvDeliverSends(ZRDRV_ADAPTER* adapter) {
    while (ndis::Packet* packet = TakeSend(adapter)) {
        if (!OfferFrame(adapter, packet)) {
            // ReadLock is held from TakeSend to here, so no other thread sees the queue without
            // this frame.
            PushSendBack(adapter, packet);
            break;
        }
        // The packet is already off the queue, so an abort running in this gap cannot complete it
        // a second time. The loop reads the head afresh after the lock is back.
        adapter->ReadLock.Release();
        adapter->MiniportAdapterHandle->SendComplete(packet, NDIS_STATUS_SUCCESS);
        adapter->ReadLock.Acquire();
        ++adapter->TransmitOkCount;
    }
    // Frames left without a reader are dropped after TxTime. The timer is set under the
    // lock, so that a READ arriving meanwhile cannot stop it before it is started.
    if (adapter->SendQueueHead && !adapter->WatchdogArmed) {
        // While the flag is set, further sends do not restart the timer, so a steady stream of
        // frames cannot keep putting off the drop.
        adapter->WatchdogArmed = 1;
        adapter->SendWatchdogTimer.Set(std::chrono::milliseconds(adapter->TxTime));
    }
}

void ZrDrvSendWatchdog(void* context) {
    auto* adapter = static_cast<ZRDRV_ADAPTER*>(context);
    {
        std::lock_guard lock(adapter->ReadLock);
        // Cleared before the abort, so that a frame queued from now on can arm the timer again.
        // The abort takes the whole queue, including frames sent after the timer was started.
        adapter->WatchdogArmed = 0;
    }
    ZrDrvAbortSends(adapter);
}

// Empties the queue one packet at a time, with ReadLock released for each SendComplete. Call it
// without the lock; packets queued while it runs are aborted as well.
void ZrDrvAbortSends(ZRDRV_ADAPTER* adapter) {
    for (;;) {
        ndis::Packet* packet;
        {
            std::lock_guard lock(adapter->ReadLock);
            packet = TakeSend(adapter);
        }
        if (!packet) return;
        adapter->MiniportAdapterHandle->SendComplete(packet, NDIS_STATUS_REQUEST_ABORTED);
    }
}

// Empties the pending list and completes what it can claim. Like ZrDrvAbortSends it takes ReadLock
// for each entry, so the caller must not hold it.
void ZrDrvFailPendingReads(ZRDRV_ADAPTER* adapter) {
    for (;;) {
        ndis::Irp* irp;
        {
            std::lock_guard lock(adapter->ReadLock);
            irp = TakePendingRead(adapter);
        }
        if (!irp) return;
        switch (ClaimRead(irp)) {
            case ReadClaim::kOwned:
                CompleteIrp(irp, STATUS_UNSUCCESSFUL, 0);
                break;
            case ReadClaim::kCancelled:
                CompleteIrp(irp, STATUS_CANCELLED, 0);
                break;
            case ReadClaim::kLeftToCancelRoutine:
                // ZrDrvCancelRead completes this one; it will not find it in the list, which
                // RemovePendingRead allows for.
                break;
        }
    }
}

void ZrDrvCancelRead(ndis::DeviceObject* deviceObject, ndis::Irp* irp) {
    // The routine is entered with the cancel lock held and has to release it. Doing so before
    // taking ReadLock avoids a deadlock with OfferFrame and ZrDrvDispatchRead, which take the two
    // locks in the opposite order.
    ndis::ReleaseCancelSpinLock();
    ZRDRV_ADAPTER* adapter = ZrDrvReferenceAdapter(deviceObject);
    if (!adapter) {
        CompleteWithoutAdapter(irp);
        return;
    }
    {
        std::lock_guard lock(adapter->ReadLock);
        RemovePendingRead(adapter, irp);
    }
    // This routine took the request from its cancel routine slot, so nothing else
    // completes it, whether or not another path had already taken it off the list.
    CompleteIrp(irp, STATUS_CANCELLED, 0);
    ZrDrvDereferenceAdapter(adapter);
}

void ZrDrvSetMediaState(ZRDRV_ADAPTER* adapter, uint32_t disconnected) {
    const uint32_t state = disconnected ? NdisMediaStateDisconnected : NdisMediaStateConnected;
    // Held across both the change and its indication, so the stack hears of changes in the order
    // they happened. Otherwise a connect could overtake an earlier disconnect, and the stack would
    // end up believing the cable is out.
    std::lock_guard order(adapter->MediaIndicateLock);
    {
        std::lock_guard lock(adapter->MediaLock);
        // An unchanged state is not indicated again, so cleanup paths and controls may repeat a
        // call freely.
        if (adapter->MediaState == state) return;
        adapter->MediaState = state;
    }
    // MediaLock is released by now, so ZrDrvSendPackets can read the new state while the
    // indication is still running.
    ndis::MiniportAdapter* handle = adapter->MiniportAdapterHandle;
    handle->IndicateStatus(state == NdisMediaStateDisconnected ? NDIS_STATUS_MEDIA_DISCONNECT
                                                               : NDIS_STATUS_MEDIA_CONNECT);
    handle->IndicateStatusComplete();
}
