#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/peers/child_process.h"
#include "tests/support/test_env.h"

namespace qvtest {

// What a test's qv_tunnel_peer is: the command line's options (see README.md here).
struct TunnelPeerConfig {
    std::string kind = "ppp";  // or "hub"
    int pppVersion = 2;        // the banner's protocol version
    // TLS on the tunnel and session ports (and an https broker) with this certificate.
    std::string tlsCert;
    std::string tlsKey;
    std::string listen = "127.0.0.1";  // the address every port binds
    int tunnelPorts = 1;
    int sessionPorts = 1;
    std::string broker = "http";  // none, http, https
    std::string brokerAddress = "127.0.0.1";
    std::string brokerPorts;      // "@N" the N-th tunnel port, else a literal port
    std::string sessionAddress;   // the broker address when empty
    std::string sessionPortList;  // "@N" the N-th session port, else a literal port
    std::string account = "alice";
    std::string password = "secret_1-x";
    // Checked exactly when set.
    std::optional<std::string> clientName;
    std::optional<std::string> clientVersion;
    std::optional<std::string> osName;
    std::optional<std::string> antiOverlap;
    std::string challenge = "c0ffee42";
    std::string sessionChallenge = "5e551042";
    std::string hwaddr = "00:00:5e:00:53:01";
    std::string ipaddr;  // 2001:db8:1::/64 (hub) or 2001:db8:2::/64 (PPP) when empty
    std::vector<std::string> routes = {"2001:db8::/32"};
    std::vector<std::string> dns = {"2001:db8::53"};
    // Bytes sent with the LINK reply in the same write (C escapes).
    std::string linkFrame;
    // "[scope:]step=kind[:arg]", see peer_options.h.
    std::vector<std::string> faults;
    // The frame phase (see frame_phase.h): "echo", "sink" or "tun:NAME" (the TUN bridge,
    // tun_bridge.h; the peer must be allowed to attach the device) for the client's data frames,
    // data frames kept out of the transcript, payloads checked against frame_pattern.h, and
    // a keep-alive of the peer's own every so many milliseconds.
    std::string frames = "sink";
    bool quietFrames = false;
    bool checkPayload = false;
    int keepAliveMs = 0;
    // A port that echoes every byte (echoPort()).
    bool echoPort = false;
};

// What the frame phase of one control connection has seen from the client.
struct TunnelPeerFrameStats {
    uint64_t data = 0;
    uint64_t bytes = 0;
    uint64_t keepAlives = 0;
    uint64_t replies = 0;
    uint64_t closes = 0;
    // Frames that broke the format or the payload pattern.
    uint64_t bad = 0;
    bool outOfStep = false;
};

// One line of the transcript, its data unescaped.
struct TunnelPeerEvent {
    std::string conn;  // bN, cN, sN
    std::string kind;  // accept, C, S, F, E
    std::string data;
};

// qv_tunnel_peer started for one test, stopped by its process id.
class TunnelPeer {
public:
    // Null when the peer does not come up; why then says why.
    // launcher, when given, goes in front of the peer's command line (e.g. "ip netns exec
    // NAME", which leaves the process id the peer's).
    static std::unique_ptr<TunnelPeer> Start(const TunnelPeerConfig& config, std::string* why,
                                             const std::vector<std::string>& launcher = {});
    static std::vector<std::string> Arguments(const TunnelPeerConfig& config);

    uint16_t brokerPort() const { return brokerPort_; }
    const std::vector<uint16_t>& tunnelPorts() const { return tunnelPorts_; }
    const std::vector<uint16_t>& sessionPorts() const { return sessionPorts_; }
    uint16_t echoPort() const { return echoPort_; }
    // scheme://host:port/broker with the broker's port (an IPv6 host goes in brackets).
    std::string BrokerUri(const std::string& host = "127.0.0.1") const;
    pid_t pid() const { return process_->pid(); }

    // Runs a command of the frame phase of a control connection ("c0"), see frame_phase.h,
    // and waits until it is done; false when it was not done in time. Payloads go through
    // Escape.
    bool Command(const std::string& conn, const std::string& command,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The figures of a frame phase: now, or the last ones once the connection closed.
    std::optional<TunnelPeerFrameStats> FrameStats(const std::string& conn);
    // Bytes as a command argument.
    static std::string Escape(std::string_view bytes);

    std::vector<TunnelPeerEvent> Transcript() const;
    // The data of the events of one connection and kind, in order.
    std::vector<std::string> Events(const std::string& conn, const std::string& kind) const;
    // Waits until an event matches; false after the time.
    bool WaitFor(const std::function<bool(const TunnelPeerEvent&)>& match,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool WaitForEvent(const std::string& conn, const std::string& kind, const std::string& data,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The transcript as the peer wrote it, for failure messages.
    std::string RawTranscript() const;
    std::string Output() const;

private:
    TunnelPeer() = default;

    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    std::string scheme_ = "http";
    uint16_t brokerPort_ = 0;
    uint16_t echoPort_ = 0;
    std::mutex commandMutex_;
    std::vector<uint16_t> tunnelPorts_;
    std::vector<uint16_t> sessionPorts_;
};

}  // namespace qvtest
