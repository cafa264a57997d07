#pragma once

#include "net/protocol/zr_client.h"

namespace Kvor::ZR::Protocol {

// The hub variant: a two-line banner, the two UA lines, then HWADDR, IPADDR, ROUTE and LINK;
// frames carry a 2-byte header.
class CZRHubClient : public CZRClient {
public:
    static constexpr const char* DEFAULT_BROKER_CIPHER = "ALL";
    static constexpr size_t FRAME_HEADER_SIZE = 2;

    CZRHubClient();
    ~CZRHubClient() override;

protected:
    void CheckBanner(const std::string& reply) override;
    void MakeUALine() override;
    void OnPassReply(const std::string& reply) override;
    void OnIpAddrReply(const std::string& reply) override;
    void OnHwAddrReply(const std::string& reply) override;
    void OnRouteReply(const std::string& reply) override;
    uint8_t* ReadFrameHeader(ZRFrameBuffer* frame, size_t& progress) override;
    std::unique_ptr<CBrokerClient> CreateBrokerClient(const std::string& host, uint16_t port, bool useSSL,
                                                      const std::string& path) override;
    void WriteFrameHeader(ZRFrameBuffer* frame) override;

    ZRReplyShape ExpectedReplyShape() const override;
    void EncodeFrameHeader(uint16_t type, uint16_t length, uint8_t* out) const override;
};

}  // namespace Kvor::ZR::Protocol
