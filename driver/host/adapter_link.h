#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/base/result.h"
#include "platform/base/wait.h"

namespace qv::drvhost {

using platform::Result;
using platform::Status;

// What lies below an adapter in the host: the interface the system's network stack
// sees. The host runs it on a TAP interface; tests may run it on anything that
// carries frames.
class AdapterLink {
public:
    virtual ~AdapterLink() = default;

    // Once the adapter has started: its MAC address and MTU, and the connection name
    // as the interface's alias; the interface is brought up.
    virtual Status Configure(const std::array<uint8_t, 6>& address, uint32_t mtu,
                             const std::string& alias) = 0;
    // The interface taken down (the adapter was turned off) or up again.
    virtual Status SetUp(bool up) = 0;
    // The media state.
    virtual Status SetCarrier(bool on) = 0;
    // One frame the adapter received, to the stack.
    virtual Status WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) = 0;
    // One frame the stack sent, without waiting: its length; kIoPending when none waits.
    virtual Result<size_t> ReadFrame(std::span<uint8_t> buffer) = 0;
    virtual platform::WaitItem Readable() const = 0;
    // The interface goes away with this object (the device was removed).
    virtual Status MarkRemoved() = 0;
};

class LinkFactory {
public:
    virtual ~LinkFactory() = default;
    virtual Result<std::unique_ptr<AdapterLink>> Open(const std::string& interfaceName) = 0;
};

// TAP interfaces, set up through rtnetlink.
class TapLinkFactory : public LinkFactory {
public:
    Result<std::unique_ptr<AdapterLink>> Open(const std::string& interfaceName) override;
};

}  // namespace qv::drvhost
