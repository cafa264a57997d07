#pragma once

#include "net/protocol/broker_client.h"

namespace Kvor::ZR::Protocol {

// Asks the broker for a hub server: its address and one port.
class CHubBrokerClient : public CBrokerClient {
public:
    using CBrokerClient::CBrokerClient;

    void BuildBody(std::string& body) override;
    // The items end at a line feed; a carriage return before it is not part of the value.
    void ParseBody(const std::string& reply) override;
};

}  // namespace Kvor::ZR::Protocol
