#pragma once

#include "service/frame_path/zr_packet_list.h"

// The send list ("Send"): frames read from the adapter for the server link. It has room
// until every packet of its pool is queued, and a packet it cannot queue goes back to
// its pool.
class CZRSendPacketList : public CZRPacketList {
public:
    CZRSendPacketList();
    explicit CZRSendPacketList(uint32_t poolSize);

    bool AddPacket(CZRPacket* packet) override;
    bool HasRoom() override;
};
