#pragma once

// Two network namespaces of the test's own joined by a veth pair, with qv_tunnel_peer (the
// broker and the tunnel server) in the "server" one, its side of the tunnel bridged to a
// TUN device there, so that the client's packets reach a real IPv6 stack. The "client"
// namespace is where the client, the driver host and the service run. Everything goes
// when the object goes (processes ended by their ids, then the namespaces deleted), a
// failed test included. Needs root; Unavailable() says why it cannot run here.
//
//   server namespace                              client namespace
//   qvs0  192.0.2.1/24  2001:db8:ffff::1/64  <->  qvc0  192.0.2.2/24  2001:db8:ffff::2/64
//   qvtun0  2001:db8:1::2/64 (the tunnel's far end)   the adapter: 2001:db8:1::1 (assigned)
//
// The peer serves IPADDR 2001:db8:1::/64 (the client appends "1"), ROUTE 2001:db8:1::/48
// (apart from the link's prefix, so that no route check finds a collision) and DNSADDR
// 2001:db8:1::53. scripts/netns-pair.sh builds the same topology for the demo and the
// benchmarks. Link qv_tunnel_netns.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/driver/host/netns.h"
#include "tests/peers/tunnel_peer/tunnel_peer.h"

namespace qvtest {

namespace tunnel_netns {
inline constexpr const char* kServerLink4 = "192.0.2.1";
inline constexpr const char* kClientLink4 = "192.0.2.2";
inline constexpr const char* kServerLink6 = "2001:db8:ffff::1";
inline constexpr const char* kClientLink6 = "2001:db8:ffff::2";
inline constexpr const char* kServerVeth = "qvs0";
inline constexpr const char* kClientVeth = "qvc0";
inline constexpr const char* kTunDevice = "qvtun0";
// What the peer serves, and the two ends of the tunnel.
inline constexpr const char* kAssignedPrefix = "2001:db8:1::/64";
inline constexpr const char* kClientAddress = "2001:db8:1::1";
inline constexpr const char* kServerTunnelAddress = "2001:db8:1::2";
inline constexpr const char* kRoute = "2001:db8:1::/48";
inline constexpr const char* kDns = "2001:db8:1::53";
// The account of the sample configuration's connection (sample_config.h).
inline constexpr const char* kAccount = "alice@example.com";
inline constexpr const char* kPassword = "connection-secret-1";
}  // namespace tunnel_netns

// The calling thread in another network namespace until the object goes (sockets made
// meanwhile, and threads started meanwhile, stay in it).
class ScopedThreadNetns {
public:
    // Null with the reason when the thread cannot move.
    static std::unique_ptr<ScopedThreadNetns> Enter(const std::string& netnsName, std::string* why);
    ~ScopedThreadNetns();
    ScopedThreadNetns(const ScopedThreadNetns&) = delete;
    ScopedThreadNetns& operator=(const ScopedThreadNetns&) = delete;

private:
    explicit ScopedThreadNetns(int original) : original_(original) {}
    int original_;
};

class TunnelNetns {
public:
    // Why the fixture cannot run on this machine (not root, no /dev/net/tun, no network
    // namespaces), for GTEST_SKIP; nullopt when it can.
    static std::optional<std::string> Unavailable();
    // The peer as the fixture serves it by default: PPP, the addresses above, the sample
    // configuration's account. Change what a test needs, then Create.
    static TunnelPeerConfig DefaultPeerConfig();

    // Builds the namespaces and the link, starts the peer in the server namespace
    // listening on the link's IPv4 address (IPv6 with ipv6Link) and configures its TUN
    // device. The fixture sets the peer's listen address, broker address and frames
    // ("tun:qvtun0"); the rest of peerConfig stands. Null with the reason on failure.
    static std::unique_ptr<TunnelNetns> Create(TunnelPeerConfig peerConfig, std::string* why,
                                               bool ipv6Link = false);
    ~TunnelNetns();
    TunnelNetns(const TunnelNetns&) = delete;
    TunnelNetns& operator=(const TunnelNetns&) = delete;

    const std::string& serverNamespace() const { return server_->name(); }
    const std::string& clientNamespace() const { return client_->name(); }
    // The peer: its ports, transcript and frame-phase commands.
    TunnelPeer& peer() { return *peer_; }
    // The address the peer listens on and the broker names.
    const std::string& serverAddress() const { return serverAddress_; }
    // http://192.0.2.1:PORT/broker (or the IPv6 form).
    std::string BrokerUri() const { return peer_->BrokerUri(serverAddress_); }

    // The argument vector that runs a command inside a namespace ("ip netns exec NAME ...",
    // whose process id stays the command's).
    std::vector<std::string> InServer(const std::vector<std::string>& argv) const {
        return server_->Wrap(argv);
    }
    std::vector<std::string> InClient(const std::vector<std::string>& argv) const {
        return client_->Wrap(argv);
    }
    // Runs a command to its end inside a namespace: its exit status, its output in out.
    int RunInServer(const std::vector<std::string>& argv, std::string* out = nullptr) const;
    int RunInClient(const std::vector<std::string>& argv, std::string* out = nullptr) const;
    // The calling thread in a namespace until the guard goes (an in-process client).
    std::unique_ptr<ScopedThreadNetns> EnterClient(std::string* why) const;
    std::unique_ptr<ScopedThreadNetns> EnterServer(std::string* why) const;

    // A virtual adapter in the client namespace, as an installation has one: a device node
    // with the hardware id in the device store (the registry store of QUVONET_STATE_DIR:
    // isolate it with qvtest::IsolatedFolders) and qvdrvhost started in the client
    // namespace, its TAP interface up. Stopped with the fixture. The device, or nullopt
    // with the reason.
    struct Adapter {
        std::string instanceId;
        std::string netCfgInstanceId;
        std::string interfaceName;  // "qv0"
    };
    std::optional<Adapter> StartAdapter(const std::string& hardwareId, std::string* why);
    // The driver host's process id (0 before StartAdapter).
    pid_t driverHostPid() const { return host_ ? host_->pid() : 0; }

private:
    TunnelNetns() = default;
    bool Build(TunnelPeerConfig peerConfig, bool ipv6Link, std::string* why);

    // Declared first, so deleted last: every process inside has ended by then.
    std::optional<drvhost_test::Netns> server_;
    std::optional<drvhost_test::Netns> client_;
    std::string serverAddress_;
    std::unique_ptr<TunnelPeer> peer_;
    std::unique_ptr<drvhost_test::ChildProcess> host_;
};

}  // namespace qvtest
