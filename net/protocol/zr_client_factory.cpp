/*
 * Chooses the concrete tunnel client at run time, so callers depend on the interface header alone.
 */
#include "net/protocol/zr_client_interface.h"
#include "net/protocol/zr_hub_client.h"
#include "net/protocol/zr_ppp_client.h"

namespace Kvor::ZR::Protocol {

std::unique_ptr<CZRClientInterface> CreateZRClient(bool hub) {
    if (hub) return std::make_unique<CZRHubClient>();
    return std::make_unique<CZRPppClient>();
}

}  // namespace Kvor::ZR::Protocol
