#pragma once

#include "net/protocol/zr_client.h"

namespace Kvor::ZR::Protocol {

// The PPP variant: a banner of "/"-separated fields that names the protocol version, one UA
// line, then ROUTE, IPADDR, DNSADDR and LINK. From protocol version 2 on, the PASS reply
// names a session connection that carries every reply and frame from the server; frames
// carry a 4-byte header with the version.
class CZRPppClient : public CZRClient {
public:
    static constexpr const char* DEFAULT_BROKER_CIPHER = "AES128-SHA";
    static constexpr size_t FRAME_HEADER_SIZE = 4;
    // The newest protocol version this client speaks.
    static constexpr int32_t PROTOCOL_VERSION_MAX = 2;

    CZRPppClient();
    ~CZRPppClient() override;

protected:
    void CheckBanner(const std::string& reply) override;
    void MakeUALine() override;
    void OnPassReply(const std::string& reply) override;
    void MakeSessionLine() override;
    void OnSessionReply(const std::string& reply) override;
    void OnIpAddrReply(const std::string& reply) override;
    void OnDnsAddrReply(const std::string& reply) override;
    void OnRouteReply(const std::string& reply) override;
    uint8_t* ReadFrameHeader(ZRFrameBuffer* frame, size_t& progress) override;
    std::unique_ptr<CBrokerClient> CreateBrokerClient(const std::string& host, uint16_t port, bool useSSL,
                                                      const std::string& path) override;
    void WriteFrameHeader(ZRFrameBuffer* frame) override;

    ZRReplyShape ExpectedReplyShape() const override;
    void EncodeFrameHeader(uint16_t type, uint16_t length, uint8_t* out) const override;

private:
    // Opens the session connection on the first port of the list that answers.
    void OpenSessionConnection(const std::string& address, const std::vector<uint16_t>& ports);
};

}  // namespace Kvor::ZR::Protocol
