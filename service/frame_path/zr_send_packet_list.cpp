/*
 * Builds the send list on the generic packet list, adding the rule that a refused packet is handed
 * back to the pool inside AddPacket itself.
 */
#include "service/frame_path/zr_send_packet_list.h"

#include "common/log_output.h"
#include "service/service_log_ids.h"

namespace {

using namespace ServiceLog::SendPacketList;

void Info(LogId<> id) { DebugLogInfoId(g_pServiceLog, LOG_CAT_PACKET, id); }

}  // namespace

CZRSendPacketList::CZRSendPacketList() : CZRSendPacketList(DEFAULT_POOL_SIZE) {}

CZRSendPacketList::CZRSendPacketList(uint32_t poolSize) : CZRPacketList(poolSize, poolSize, "Send") {}

bool CZRSendPacketList::AddPacket(CZRPacket* packet) {
    Info(kLogSendAddPacket);
    bool added = CZRPacketList::AddPacket(packet);
    Info(kLogSendAddPacketDone);
    if (!added) {
        // After a false result the caller no longer holds the packet and must not release it
        // again.
        RemovePacket(packet);
        Info(kLogSendAddPacketRemove);
    }
    Info(kLogSendAddPacketFin);
    return added;
}

bool CZRSendPacketList::HasRoom() { return CZRPacketList::HasRoom(); }
