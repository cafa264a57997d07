/*
 * Puts the adapter link on a TAP interface. Frames, carrier and readiness go straight to the open
 * TAP, while address, MTU, up state and alias are changed by interface name through ChangeLink.
 * TapLinkFactory::Open opens the TAP and hands its caller sole ownership of the link.
 */
#include "driver/host/adapter_link.h"
#include "platform/base/debug_output.h"
#include "platform/netdev/link_control.h"
#include "platform/netdev/tap_interface.h"

namespace qv::drvhost {
namespace {

class TapLink : public AdapterLink {
public:
    explicit TapLink(platform::TapInterface tap) : tap_(std::move(tap)) {}

    Status Configure(const std::array<uint8_t, 6>& address, uint32_t mtu, const std::string& alias) override {
        platform::LinkSettings settings;
        settings.address = address;
        settings.mtu = mtu;
        settings.up = true;
        // Address, MTU and the up state go in one request; if it fails, Configure fails and the
        // alias is not tried.
        if (auto changed = platform::ChangeLink(tap_.name(), settings); !changed) return changed;
        // The alias only names the interface; a name the kernel refuses leaves it as it was.
        platform::LinkSettings named;
        // Sent as a request of its own, so that a refused alias cannot undo or block the settings
        // above; it is only reported.
        named.alias = alias;
        if (auto changed = platform::ChangeLink(tap_.name(), named); !changed) {
            platform::WriteDebugOutput("qvdrvhost: " + tap_.name() + ": the connection name \"" + alias +
                                       "\" cannot be its alias\n");
        }
        return {};
    }

    Status SetUp(bool up) override {
        platform::LinkSettings settings;
        settings.up = up;
        return platform::ChangeLink(tap_.name(), settings);
    }

    Status SetCarrier(bool on) override { return tap_.SetCarrier(on); }

    Status WriteFrame(std::span<const uint8_t> header, std::span<const uint8_t> rest) override {
        return tap_.WriteFrame(header, rest);
    }

    Result<size_t> ReadFrame(std::span<uint8_t> buffer) override { return tap_.ReadFrame(buffer); }

    platform::WaitItem Readable() const override { return tap_.Readable(); }

    Status MarkRemoved() override { return tap_.MakeTransient(); }

private:
    platform::TapInterface tap_;
};

}  // namespace

Result<std::unique_ptr<AdapterLink>> TapLinkFactory::Open(const std::string& interfaceName) {
    auto tap = platform::TapInterface::Open(interfaceName);
    // The TAP's own error reaches the caller, and no link is made.
    if (!tap) return tap.error();
    return std::unique_ptr<AdapterLink>(std::make_unique<TapLink>(std::move(tap).value()));
}

}  // namespace qv::drvhost
