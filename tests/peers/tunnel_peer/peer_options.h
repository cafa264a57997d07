#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvpeer {

// A fault switch: at one step of one kind of connection, the peer answers otherwise.
//   [scope:]step=kind[:arg]
// scope: cN the N-th control connection, tN connections on the N-th tunnel port, sN the
// N-th session connection, bN the N-th broker request; none: all of them.
// step: broker, banner, ua, user, pass, session, hwaddr, ipaddr, route, dnsaddr, link, any.
// kind: error:CODE (a reply with that code), reply:TEXT (these bytes, C escapes, and the
// dialogue goes on), garbage, short (HWADDR), bad (IPADDR), silence (no reply, the
// connection stays), close (closed instead of a reply), split:N (the reply in N-byte
// pieces), close-after:N (step any: the connection closes once N bytes went out),
// status:CODE (broker: the HTTP status).
struct Fault {
    enum class Scope { kAll, kControl, kTunnelPort, kSession, kBroker };
    Scope scope = Scope::kAll;
    int index = 0;
    std::string step;
    std::string kind;
    std::string arg;
};

struct Options {
    std::string readyFile;
    std::string transcriptFile;
    bool exitOnStdinEof = false;

    std::string kind = "ppp";
    int pppVersion = 2;
    std::string tlsCert;
    std::string tlsKey;
    std::string listenAddress = "127.0.0.1";
    int tunnelPorts = 1;
    int sessionPorts = 1;
    std::string broker = "http";
    std::string brokerAddress = "127.0.0.1";
    // "@N" stands for the N-th tunnel port; empty: every tunnel port.
    std::string brokerPorts;
    std::string sessionAddress;
    // "@N" stands for the N-th session port; empty: every session port.
    std::string sessionPortList;

    std::string account = "alice";
    std::string password = "secret_1-x";
    // Checked exactly when given.
    std::optional<std::string> clientName;
    std::optional<std::string> clientVersion;
    std::optional<std::string> osName;
    std::optional<std::string> antiOverlap;

    std::string challenge = "c0ffee42";
    std::string sessionChallenge = "5e551042";
    std::string hwaddr = "00:00:5e:00:53:01";
    std::string ipaddr;
    std::vector<std::string> routes = {"2001:db8::/32"};
    std::vector<std::string> dns = {"2001:db8::53"};

    int splitPauseMs = 5;
    // Bytes sent with the LINK reply, in the same write.
    std::string linkFrame;
    std::vector<Fault> faults;

    // The frame phase: what happens to the client's data frames (echo, sink or tun: the
    // TUN device tunDevice, from "--frames tun:NAME"), whether
    // data frames stay out of the transcript, whether their payloads must follow the test
    // pattern (frame_pattern.h), and the peer's own keep-alive every so many milliseconds
    // (0: none).
    std::string frames = "sink";
    std::string tunDevice;
    bool quietFrames = false;
    bool checkPayload = false;
    int keepAliveMs = 0;
    // A port that echoes every byte (plain or TLS like the tunnel ports): the benchmarks'
    // plain write/read loop.
    bool echoPort = false;
};

// Reads the command line; on failure returns nullopt and says why.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* why);
std::optional<Fault> ParseFault(std::string_view spec);

// C escapes (\r \n \t \0 \\ \xNN) both ways.
std::string Escape(std::string_view bytes);
std::string Unescape(std::string_view text);

}  // namespace qvpeer
