#include "service/frame_path/zr_send_packet_list.h"

#include "common/log_output.h"

namespace {

constexpr uint32_t kLogSendAddPacket = 4495;
constexpr uint32_t kLogSendAddPacketDone = 4497;
constexpr uint32_t kLogSendAddPacketRemove = 4498;
constexpr uint32_t kLogSendAddPacketFin = 4499;

void Info(uint32_t id) { DebugLogInfoId(g_pServiceLog, LOG_CAT_PACKET, id); }

}  // namespace

CZRSendPacketList::CZRSendPacketList() : CZRSendPacketList(DEFAULT_POOL_SIZE) {}

CZRSendPacketList::CZRSendPacketList(uint32_t poolSize) : CZRPacketList(poolSize, poolSize, "Send") {}

bool CZRSendPacketList::AddPacket(CZRPacket* packet) {
    Info(kLogSendAddPacket);
    bool added = CZRPacketList::AddPacket(packet);
    Info(kLogSendAddPacketDone);
    if (!added) {
        RemovePacket(packet);
        Info(kLogSendAddPacketRemove);
    }
    Info(kLogSendAddPacketFin);
    return added;
}

bool CZRSendPacketList::HasRoom() { return CZRPacketList::HasRoom(); }
