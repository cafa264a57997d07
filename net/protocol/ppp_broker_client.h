#pragma once

#include "net/protocol/broker_client.h"

namespace Kvor::ZR::Protocol {

// Asks the broker for a PPP server: its address and its list of ports. The client's
// names and versions go with the request.
class CPppBrokerClient : public CBrokerClient {
public:
    // What the PPP tunnel client tells the broker about itself.
    static constexpr const char* CLIENT_NAME = "zrprotocol.dll";
    static constexpr const char* CLIENT_PRODUCT_VERSION = "1.0.0.1";
    static constexpr const char* CLIENT_PROTOCOL_VERSION = "2";

    using CBrokerClient::CBrokerClient;

    void SetClientName(const std::string& name) { clientName_ = name; }
    void SetClientProductVersion(const std::string& version) { clientProductVersion_ = version; }
    void SetClientProtocolVersion(const std::string& version) { clientProtocolVersion_ = version; }
    void SetClientOSType(const std::string& osType) { clientOSType_ = osType; }

    void BuildBody(std::string& body) override;
    // The items end at CR LF; the ports are a list separated by ",".
    void ParseBody(const std::string& reply) override;

private:
    std::string clientName_;
    std::string clientProductVersion_;
    std::string clientProtocolVersion_;
    std::string clientOSType_;
};

}  // namespace Kvor::ZR::Protocol
