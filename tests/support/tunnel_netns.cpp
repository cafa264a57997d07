/*
 * Builds a small network for tunnel tests: a server and a client network namespace joined by a
 * veth pair, with the tunnel peer running on the server side. Create does all of this or returns
 * null with the reason in why. After that a test runs commands in either namespace, moves its own
 * thread into one, or starts the driver host with an adapter on the client side.
 */
#include "tests/support/tunnel_netns.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/netdev/device_store.h"
#include "platform/netdev/host_control.h"
#include "platform/netdev/tap_interface.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace qvtest {
namespace {

using namespace std::chrono_literals;
using drvhost_test::IpCommand;
using drvhost_test::Netns;

constexpr auto kAdapterStartWait = 10s;

// "ip ARGS..." inside the namespace; false with the command and its output in why.
bool WaitForLinkLocal(const Netns& netns, const std::string& device) {
    // Up to 100 looks with 50 ms between them, so about 5 s plus the time the ip runs take. The
    // printed text decides, not the exit status: link-local addresses set up by the kernel begin
    // with fe80.
    for (int i = 0; i < 100; ++i) {
        std::string out;
        netns.Run({IpCommand(), "-6", "address", "show", "dev", device, "scope", "link"}, &out);
        if (out.find("fe80") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool Ip(const Netns& netns, const std::vector<std::string>& args, std::string* why) {
    std::vector<std::string> argv = {IpCommand()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    // Only standard output is captured, so that is all the message in why can quote after the
    // command.
    if (RunProgram(netns.Wrap(argv), &out) == 0) return true;
    *why = "in " + netns.name() + ": ip";
    for (const std::string& arg : args) *why += " " + arg;
    *why += " failed " + out;
    return false;
}

}  // namespace

// setns moves just the calling thread, and the destructor moves whichever thread runs it. The
// object must therefore be destroyed on the thread that entered. Threads started meanwhile begin
// in the entered namespace and stay there.
std::unique_ptr<ScopedThreadNetns> ScopedThreadNetns::Enter(const std::string& netnsName, std::string* why) {
    int original = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/run/netns/" + netnsName).c_str(), O_RDONLY | O_CLOEXEC);
    bool moved = original >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    // Saved at once, because the close calls below may overwrite errno before the message is made.
    int error = errno;
    if (target >= 0) ::close(target);
    if (!moved) {
        if (original >= 0) ::close(original);
        *why = "cannot enter the network namespace " + netnsName + ": " + std::strerror(error);
        return nullptr;
    }
    return std::unique_ptr<ScopedThreadNetns>(new ScopedThreadNetns(original));
}

ScopedThreadNetns::~ScopedThreadNetns() {
    // The way back was open before the move; a thread left behind in a test's namespace
    // would make every later test of the process misbehave.
    if (::setns(original_, CLONE_NEWNET) != 0) std::abort();
    ::close(original_);
}

std::optional<std::string> TunnelNetns::Unavailable() {
    if (::geteuid() != 0)
        return "needs root: the test makes network namespaces, a veth pair and a TUN device";
    if (!qv::platform::TapAvailable()) return "needs /dev/net/tun for the TUN and TAP devices";
    // Being root does not prove that namespaces can be made, as in a restricted container, so one
    // is made to find out.
    auto probe = Netns::Create();
    if (!probe) return "network namespaces cannot be made here (ip netns add failed)";
    return std::nullopt;
}

// The listening address, broker address and frame device are left out, because Build sets those
// itself, over whatever a caller gave.
TunnelPeerConfig TunnelNetns::DefaultPeerConfig() {
    TunnelPeerConfig config;
    config.kind = "ppp";
    config.account = tunnel_netns::kAccount;
    config.password = tunnel_netns::kPassword;
    config.ipaddr = tunnel_netns::kAssignedPrefix;
    config.routes = {tunnel_netns::kRoute};
    config.dns = {tunnel_netns::kDns};
    return config;
}

std::unique_ptr<TunnelNetns> TunnelNetns::Create(TunnelPeerConfig peerConfig, std::string* why,
                                                 bool ipv6Link) {
    std::unique_ptr<TunnelNetns> pair(new TunnelNetns());
    if (!pair->Build(std::move(peerConfig), ipv6Link, why)) return nullptr;
    return pair;
}

// The order matters: the namespaces come before the link between them, the addresses before the
// peer that listens on one, and the peer before the setup of its TUN device. A false return leaves
// the finished parts in the members, for the destructor that Create's failure path runs.
bool TunnelNetns::Build(TunnelPeerConfig peerConfig, bool ipv6Link, std::string* why) {
    namespace n = tunnel_netns;
    if (auto made = Netns::Create()) server_.emplace(std::move(*made));
    if (auto made = Netns::Create()) client_.emplace(std::move(*made));
    if (!server_ || !client_) {
        *why = "ip netns add failed";
        return false;
    }
    // Made in the server namespace with its other end moved straight into the client's:
    // nothing appears in the machine's own namespace, so parallel tests cannot collide.
    if (!Ip(*server_,
            {"link", "add", n::kServerVeth, "type", "veth", "peer", "name", n::kClientVeth, "netns",
             client_->name()},
            why))
        return false;
    struct End {
        const Netns& netns;
        const char* veth;
        const char* v4;
        const char* v6;
    };
    for (const End& end : {End{*server_, n::kServerVeth, n::kServerLink4, n::kServerLink6},
                           End{*client_, n::kClientVeth, n::kClientLink4, n::kClientLink6}}) {
        // nodad skips duplicate address detection. Without it the IPv6 address would stay
        // tentative for a while, and a peer could not yet bind to it.
        if (!Ip(end.netns, {"address", "add", std::string(end.v4) + "/24", "dev", end.veth}, why) ||
            !Ip(end.netns, {"-6", "address", "add", std::string(end.v6) + "/64", "dev", end.veth, "nodad"},
                why) ||
            !Ip(end.netns, {"link", "set", end.veth, "up"}, why))
            return false;
    }

    // The kernel gives the veth its carrier, and with it the link-local addresses that
    // make IPv6 count as active on the machine, up to a second later.
    for (const End& end : {End{*server_, n::kServerVeth, "", ""}, End{*client_, n::kClientVeth, "", ""}}) {
        if (!WaitForLinkLocal(end.netns, end.veth)) {
            *why = std::string(end.veth) + " got no link-local address";
            return false;
        }
    }

    // Both links are set up in either case; the flag only chooses which server address the peer
    // listens on and gives as the broker's.
    serverAddress_ = ipv6Link ? n::kServerLink6 : n::kServerLink4;
    peerConfig.listen = serverAddress_;
    peerConfig.brokerAddress = serverAddress_;
    peerConfig.frames = std::string("tun:") + n::kTunDevice;
    // The peer starts inside the server namespace, since the address it listens on exists only
    // there.
    peer_ = TunnelPeer::Start(peerConfig, why, server_->Wrap({}));
    if (!peer_) return false;
    // The peer has attached the device before it wrote its ports.
    return Ip(*server_,
              {"-6", "address", "add", std::string(n::kServerTunnelAddress) + "/64", "dev", n::kTunDevice,
               "nodad"},
              why) &&
           Ip(*server_, {"link", "set", n::kTunDevice, "mtu", "1500", "up"}, why);
}

TunnelNetns::~TunnelNetns() {
    // The processes are let go before the namespaces they run in, the driver host ahead of the
    // peer.
    host_.reset();
    peer_.reset();
}

int TunnelNetns::RunInServer(const std::vector<std::string>& argv, std::string* out) const {
    return server_->Run(argv, out);
}

int TunnelNetns::RunInClient(const std::vector<std::string>& argv, std::string* out) const {
    return client_->Run(argv, out);
}

std::unique_ptr<ScopedThreadNetns> TunnelNetns::EnterClient(std::string* why) const {
    return ScopedThreadNetns::Enter(client_->name(), why);
}

std::unique_ptr<ScopedThreadNetns> TunnelNetns::EnterServer(std::string* why) const {
    return ScopedThreadNetns::Enter(server_->name(), why);
}

// Adds the device first, then starts the driver host in the client namespace and asks it about
// that device until it reports started. host_ stays set after a failed wait too, so a later call
// on the same object is refused.
std::optional<TunnelNetns::Adapter> TunnelNetns::StartAdapter(const std::string& hardwareId,
                                                              std::string* why) {
    using namespace qv::platform;
    if (host_) {
        *why = "the driver host runs already";
        return std::nullopt;
    }
    auto added = DeviceStore().Add(hardwareId, "Quvo LAN Adapter");
    if (!added.ok()) {
        *why = "the device node could not be added to the device store";
        return std::nullopt;
    }
    host_ = std::make_unique<drvhost_test::ChildProcess>(client_->Wrap({qvtest::build::kQvdrvhostPath}));
    if (!host_->Started()) {
        *why = "qvdrvhost did not start";
        return std::nullopt;
    }
    auto deadline = std::chrono::steady_clock::now() + kAdapterStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // Each question may take up to 1 s, so the last one can run past the 10 s deadline, which
        // is checked only between rounds.
        auto state = AskDriverHost(HostOperation::kQuery, added->instanceId, 1s);
        if (state && *state == HostDeviceState::kStarted)
            return Adapter{added->instanceId, added->netCfgInstanceId, added->interfaceName};
        // A host that has already ended will not start anything, so the wait stops early.
        if (host_->Wait(0ms)) break;
        std::this_thread::sleep_for(10ms);
    }
    *why = "the driver host did not start the adapter";
    return std::nullopt;
}

}  // namespace qvtest
