/*
 * Supplies the handshake steps and the frame header in which the hub variant differs from
 * CZRClient. The banner leads to the UA lines; from the PASS reply on, each handler first lets the
 * base class take the reply in, then makes the next request line, so the handlers form a chain
 * that ends with LINK. Headers are two bytes, packed and unpacked here.
 */
#include "net/protocol/zr_hub_client.h"

#include "net/protocol/hub_broker_client.h"

namespace Kvor::ZR::Protocol {

CZRHubClient::CZRHubClient() : CZRClient(FRAME_HEADER_SIZE) {
    brokerCipher_ = DEFAULT_BROKER_CIPHER;
    // Called in this body because virtual calls made from the base constructor would not reach
    // this class's overrides.
    BuildControlFrames();
}

CZRHubClient::~CZRHubClient() {
    try {
        disconnect();
    } catch (...) {
        // a destructor throws nothing
    }
}

ZRReplyShape CZRHubClient::ExpectedReplyShape() const {
    // HubBannerStatus needs both lines complete, as the status opens the second one.
    if (State() == STATE_START) return ZRReplyShape::kTwoLines;
    return CZRClient::ExpectedReplyShape();
}

void CZRHubClient::CheckBanner(const std::string& reply) {
    std::optional<int32_t> status = HubBannerStatus(reply);
    if (status && *status != 200) ProtocolError("ZR Server Banner Response Error", *status);
    SetState(STATE_UA);
    MakeUALine();
}

void CZRHubClient::MakeUALine() {
    line_ = "UA VastrelStackClient\r\n" + ClientName() + "\r\n";
    SetSubState(SUB_UA);
}

void CZRHubClient::OnPassReply(const std::string& reply) {
    CZRClient::OnPassReply(reply);
    MakeHwAddrLine();
}

void CZRHubClient::OnHwAddrReply(const std::string& reply) {
    CZRClient::OnHwAddrReply(reply);
    MakeIpAddrLine();
}

void CZRHubClient::OnIpAddrReply(const std::string& reply) {
    CZRClient::OnIpAddrReply(reply);
    MakeRouteLine();
}

void CZRHubClient::OnRouteReply(const std::string& reply) {
    CZRClient::OnRouteReply(reply);
    MakeLinkLine();
}

std::unique_ptr<CBrokerClient> CZRHubClient::CreateBrokerClient(const std::string& host, uint16_t port,
                                                                bool useSSL, const std::string& path) {
    return std::make_unique<CHubBrokerClient>(host, port, useSSL, path, Account(), Password());
}

// Bits 15 to 12 the type, 11 to 0 the payload length, in network byte order.
void CZRHubClient::EncodeFrameHeader(uint16_t type, uint16_t length, uint8_t* out) const {
    // Type 1 and length 291 (0x123) give 0x1123, stored as 0x11, 0x23; a length above 4095 would
    // lose its upper bits.
    uint16_t value = static_cast<uint16_t>((type & 0xF) << 12 | (length & 0xFFF));
    out[0] = static_cast<uint8_t>(value >> 8);
    out[1] = static_cast<uint8_t>(value);
}

void CZRHubClient::WriteFrameHeader(ZRFrameBuffer* frame) {
    // The two bytes go to the end of the header area, while ReadFrameHeader finds them at its
    // start.
    EncodeFrameHeader(ZRFrameBuffer::TYPE_DATA, frame->length,
                      frame->header + ZRFrameBuffer::HEADER_SIZE - FRAME_HEADER_SIZE);
}

uint8_t* CZRHubClient::ReadFrameHeader(ZRFrameBuffer* frame, size_t& progress) {
    if (!CollectFrameHeader(frame, progress)) return nullptr;
    uint16_t value = static_cast<uint16_t>(frame->header[0] << 8 | frame->header[1]);
    frame->type = value >> 12;
    frame->length = value & 0xFFF;
    return frame->payload;
}

}  // namespace Kvor::ZR::Protocol
