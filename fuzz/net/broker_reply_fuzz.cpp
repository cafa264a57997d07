// A broker's reply as it arrives: decoding, status and both variants' body readers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "net/protocol/broker_reply.h"
#include "net/protocol/hub_broker_client.h"
#include "net/protocol/ppp_broker_client.h"

using namespace Kvor::ZR::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reply(reinterpret_cast<const char*>(data), size);
    BrokerReplyText decoded = DecodeBrokerReply(reply);
    (void)ParseBrokerStatus(reply);
    // Built on the first input and reused for all later ones in the process.
    static CHubBrokerClient hub("127.0.0.1", 80, false, "/", "a", "b");
    static CPppBrokerClient ppp("127.0.0.1", 80, false, "/", "a", "b");
    // The casts give the braced list one element type, which two different pointer types would
    // not.
    for (CBrokerClient* client : {static_cast<CBrokerClient*>(&hub), static_cast<CBrokerClient*>(&ppp)}) {
        // Inside the loop, so a body the hub client refuses still reaches the PPP client.
        try {
            client->ParseBody(decoded.text);
        } catch (const CBrokerException&) {
        }
    }
    return 0;
}
