// A frame read from the adapter: the pump classifies it, answers it or passes it on,
// never reads past it, and every packet ends in the pool or on a list with a size its
// buffer holds. The first byte picks the session's set-up (with or without an IPv4
// address, long DNS and route lists); the rest is the frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "service/frame_path/zr_vnic_com.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void Configure(CZRVNICCom& vnic, uint8_t setup) {
    if (setup & 1) vnic.SetAddress("192.0.2.7");
    std::vector<std::string> dns = {"192.0.2.53", "2001:db8::53"};
    std::vector<std::string> routes = {"203.0.113.0/24", "198.51.100.128/25", "0.0.0.0/0", "10.0.0.0/33"};
    if (setup & 2) {
        for (int i = 0; i < 80; ++i) dns.push_back("198.51.100." + std::to_string(i));
        for (int i = 0; i < 80; ++i)
            routes.push_back("10." + std::to_string(i) + ".0.0/" + std::to_string(i % 33));
    }
    vnic.SetDNSList(dns);
    vnic.SetRouteList(routes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t setup = data[0];
    ++data;
    --size;
    CZRSendPacketList send(2);
    CZRPacketList recv(setup & 4 ? 1 : 2);
    CZRVNICCom vnic(nullptr);
    vnic.SetSendPacList(&send);
    vnic.SetRecvPacList(&recv);
    vnic.SetAdapterMAC({0x02, 0x00, 0x5E, 0x10, 0x00, 0x01});
    Configure(vnic, setup);
    if (setup & 4) recv.CreatePacket();  // an empty receive pool

    CZRPacket* packet = (setup & 8) ? vnic.GetSparePacket() : send.CreatePacket();
    if (size > packet->GetBufferCapacity()) size = packet->GetBufferCapacity();
    Check(packet->SetFrame(data, static_cast<uint32_t>(size)));
    Check(vnic.HandleFrame(packet) == 1);

    uint32_t sent = 0;
    while (CZRPacket* out = send.GetHeadPacket()) {
        Check(out->GetBufferSize() + CZRPacket::ETHERNET_HEADER_SIZE == size);
        send.RemovePacket(out);
        ++sent;
    }
    uint32_t answered = 0;
    while (CZRPacket* answer = recv.GetHeadPacket()) {
        Check(vnic.PrepareFrameForWrite(answer));
        Check(answer->GetBufferSize() <= answer->GetBufferCapacity());
        const uint8_t* frame = answer->GetBuffer();
        uint16_t type = answer->GetEtherType();
        if (type == CZRPacket::ETHERTYPE_IPV4) {
            // The DHCP answer: lengths that agree with the frame, and a message the client takes.
            uint32_t total = static_cast<uint32_t>(frame[16] << 8 | frame[17]);
            Check(total + CZRPacket::ETHERNET_HEADER_SIZE == answer->GetBufferSize());
            Check(total <= 4096);
            Check(CZRVNICCom::CheckSum(frame + 14, 20, 0) == 0);
        } else if (type == CZRPacket::ETHERTYPE_IPV6) {
            Check(answer->GetBufferSize() == 86);
        } else {
            Check(type == CZRPacket::ETHERTYPE_ARP && answer->GetBufferSize() == size);
        }
        recv.RemovePacket(answer);
        ++answered;
    }
    Check(sent + answered <= 1);
    Check(send.GetFreeCount() == 2);
    Check(recv.GetFreeCount() == ((setup & 4) ? 0u : 2u));
    return 0;
}
