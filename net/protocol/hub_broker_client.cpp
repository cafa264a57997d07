/*
 * Forms the hub request and picks the hub's address and port out of the answer, while
 * CBrokerClient runs the exchange around it.
 */
#include "net/protocol/hub_broker_client.h"

namespace Kvor::ZR::Protocol {
namespace {

const std::string kVariant = "CHubBrokerClient";
constexpr std::string_view kEndMark = "\n";

}  // namespace

void CHubBrokerClient::BuildBody(std::string& body) {
    // The broker takes the values as they are: no URL encoding.
    body = "request=server.hub&self.account.name=" + account_ + "&self.account.password=" + password_;
}

void CHubBrokerClient::ParseBody(const std::string& reply) {
    std::string_view body = broker::BodyOf(reply, kVariant);
    broker::CheckErrorItem(body, kVariant);
    // The id must be there and not be empty, but its value is dropped.
    broker::RequireItem(body, "server.hub.0.0.id=", kEndMark, true, kVariant);
    std::string address = broker::RequireItem(body, "server.hub.0.0.ipaddr=", kEndMark, true, kVariant);
    uint16_t port = broker::RequirePort(
        broker::RequireItem(body, "server.hub.0.0.port=", kEndMark, true, kVariant), kVariant);
    // Stored only after every item has passed, so a reply that throws leaves the former values in
    // place.
    serverAddress_ = std::move(address);
    serverPorts_ = {port};
}

}  // namespace Kvor::ZR::Protocol
