/*
 * Forms the PPP request from the account and the client's names and versions, and turns the answer
 * into an address and a list of ports.
 */
#include "net/protocol/ppp_broker_client.h"

namespace Kvor::ZR::Protocol {
namespace {

const std::string kVariant = "CPppBrokerClient";
constexpr std::string_view kEndMark = "\r\n";

}  // namespace

void CPppBrokerClient::BuildBody(std::string& body) {
    // The broker takes the values as they are: no URL encoding.
    body = "request=server.ppp&client.name=" + clientName_ +
           "&client.product.version=" + clientProductVersion_ +
           "&client.protocol.version=" + clientProtocolVersion_ + "&client.ostype=" + clientOSType_ +
           "&self.account.name=" + account_ + "&self.account.password=" + password_;
}

void CPppBrokerClient::ParseBody(const std::string& reply) {
    std::string_view body = broker::BodyOf(reply, kVariant);
    broker::CheckErrorItem(body, kVariant);
    // These three must be there and not be empty; their values are dropped.
    for (const char* key : {"broker.name=", "broker.product.version=", "broker.protocol.version="})
        broker::RequireItem(body, key, kEndMark, false, kVariant);
    std::string address = broker::RequireItem(body, "server.ppp.ipaddr=", kEndMark, false, kVariant);
    std::string list = broker::RequireItem(body, "server.ppp.port=", kEndMark, false, kVariant);
    std::vector<uint16_t> ports;
    std::string_view rest = list;
    // For "443,8443" the first pass takes 443 and leaves "8443"; the second finds no comma, takes
    // the rest and ends. The order of the reply is kept.
    while (true) {
        size_t comma = rest.find(',');
        ports.push_back(broker::RequirePort(rest.substr(0, comma), kVariant));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // Both change together, after the last port has passed.
    serverAddress_ = std::move(address);
    serverPorts_ = std::move(ports);
}

}  // namespace Kvor::ZR::Protocol
