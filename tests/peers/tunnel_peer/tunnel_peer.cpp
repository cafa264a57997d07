/*
 * Runs the peer program as a child process for a test and lets the test watch and steer it. Start
 * builds the command line, launches the process and polls a ready file for the port numbers. After
 * that the child is reached through two channels: commands go to its standard input, and
 * everything it reports is read back from a transcript file that is parsed anew at each query.
 * Command joins the two by writing a line and waiting for its "done" event, and FrameStats builds
 * on Command. The temporary directory holds the ready, transcript and output files, so it has to
 * outlive the process.
 */
#include "tests/peers/tunnel_peer/tunnel_peer.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "tests/peers/tunnel_peer/peer_options.h"
#include "tests/support/build_paths.h"

namespace qvtest {
namespace {

// Only the upper bound: Start returns as soon as the ready file has content or the process has
// ended.
constexpr auto kStartWait = std::chrono::seconds(10);

// An empty list gives an empty string, and {"a", "b"} gives "a,b".
std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
    return out;
}

// Drops the first word and reads numbers until one does not parse: "tunnel 4001 4002" gives {4001,
// 4002}, a bare "session" gives an empty list.
std::vector<uint16_t> PortsOf(const std::string& line) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    std::vector<uint16_t> ports;
    unsigned port;
    while (in >> port) ports.push_back(static_cast<uint16_t>(port));
    return ports;
}

}  // namespace

// The options in the first block are passed even when their value is empty, so an empty routes
// list reaches the peer as an empty argument. The later ones are left out when unset, which leaves
// the choice to the peer.
std::vector<std::string> TunnelPeer::Arguments(const TunnelPeerConfig& c) {
    std::vector<std::string> args = {"--kind",
                                     c.kind,
                                     "--listen",
                                     c.listen,
                                     "--ppp-version",
                                     std::to_string(c.pppVersion),
                                     "--tunnel-ports",
                                     std::to_string(c.tunnelPorts),
                                     "--session-ports",
                                     std::to_string(c.sessionPorts),
                                     "--broker",
                                     c.broker,
                                     "--broker-address",
                                     c.brokerAddress,
                                     "--account",
                                     c.account,
                                     "--password",
                                     c.password,
                                     "--challenge",
                                     c.challenge,
                                     "--session-challenge",
                                     c.sessionChallenge,
                                     "--hwaddr",
                                     c.hwaddr,
                                     "--routes",
                                     Join(c.routes),
                                     "--dns",
                                     Join(c.dns)};
    // An empty value means "not given" here, unlike the optional fields further down, where a set
    // but empty string is still passed on.
    auto add = [&](const char* name, const std::string& value) {
        if (!value.empty()) args.insert(args.end(), {name, value});
    };
    add("--tls-cert", c.tlsCert);
    add("--tls-key", c.tlsKey);
    add("--broker-ports", c.brokerPorts);
    add("--session-address", c.sessionAddress);
    add("--session-port-list", c.sessionPortList);
    add("--ipaddr", c.ipaddr);
    // A command line argument ends at its first NUL byte, so the frame's raw bytes have to travel
    // escaped.
    add("--link-frame", qvpeer::Escape(c.linkFrame));
    if (c.clientName) args.insert(args.end(), {"--client-name", *c.clientName});
    if (c.clientVersion) args.insert(args.end(), {"--client-version", *c.clientVersion});
    if (c.osName) args.insert(args.end(), {"--os-name", *c.osName});
    if (c.antiOverlap) args.insert(args.end(), {"--anti-overlap", *c.antiOverlap});
    for (const std::string& fault : c.faults) args.insert(args.end(), {"--fault", fault});
    args.insert(args.end(), {"--frames", c.frames});
    if (c.quietFrames) args.push_back("--quiet-frames");
    if (c.checkPayload) args.push_back("--check-payload");
    if (c.keepAliveMs > 0) args.insert(args.end(), {"--keepalive-ms", std::to_string(c.keepAliveMs)});
    if (c.echoPort) args.push_back("--echo-port");
    return args;
}

// On failure the peer object is destroyed with its directory, so the child's output is copied into
// why before each return. dir_ is declared before process_, so the process handle is destroyed
// first and the files after it.
std::unique_ptr<TunnelPeer> TunnelPeer::Start(const TunnelPeerConfig& config, std::string* why,
                                              const std::vector<std::string>& launcher) {
    std::unique_ptr<TunnelPeer> peer(new TunnelPeer());
    const TempDir& dir = peer->dir_;
    std::vector<std::string> argv = launcher;
    // The last option ties the child's life to its input pipe: when the test process goes away,
    // the server's loop sees the end of input and stops.
    argv.insert(argv.end(), {qvtest::build::kTunnelPeerPath, "--ready", dir.Sub("ready"), "--transcript",
                             dir.Sub("transcript"), "--exit-on-stdin-eof"});
    std::vector<std::string> args = Arguments(config);
    argv.insert(argv.end(), args.begin(), args.end());
    peer->scheme_ = config.broker == "https" ? "https" : "http";
    peer->process_ = ChildProcess::Start(argv, dir.Sub("output"), why);
    if (!peer->process_) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // The server writes its ports to a temporary file and renames it, so content found here is
        // complete and needs no second read.
        std::string ready = ReadFileBytes(dir.Sub("ready"));
        if (!ready.empty()) {
            std::istringstream in(ready);
            std::string line;
            while (std::getline(in, line)) {
                std::vector<uint16_t> ports = PortsOf(line);
                // The first word tells the line's role. The echo line is written only when that
                // port was asked for, so otherwise echoPort_ stays 0.
                if (line.rfind("broker", 0) == 0 && !ports.empty()) peer->brokerPort_ = ports.front();
                if (line.rfind("tunnel", 0) == 0) peer->tunnelPorts_ = ports;
                if (line.rfind("session", 0) == 0) peer->sessionPorts_ = ports;
                if (line.rfind("echo", 0) == 0 && !ports.empty()) peer->echoPort_ = ports.front();
            }
            return peer;
        }
        // Looked at after the ready file in each round; a peer that rejected its options is
        // reported at once with its output instead of after the full wait.
        if (!peer->process_->Running()) {
            *why = "qv_tunnel_peer ended at start: " + peer->Output();
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *why = "qv_tunnel_peer did not come up: " + peer->Output();
    return nullptr;
}

std::string TunnelPeer::BrokerUri(const std::string& host) const {
    std::string name = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return scheme_ + "://" + name + ":" + std::to_string(brokerPort_) + "/broker";
}

// Splits each line at its first two blanks only, as the data may hold blanks itself: "c0 C USER
// alice\r\n" in escaped form becomes "c0", "C" and the unescaped rest.
std::vector<TunnelPeerEvent> TunnelPeer::Transcript() const {
    std::vector<TunnelPeerEvent> events;
    std::istringstream in(RawTranscript());
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        // An event with empty data still has its second blank and is kept; a line with fewer
        // blanks is no event.
        if (second == std::string::npos) continue;
        events.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                          qvpeer::Unescape(line.substr(second + 1))});
    }
    return events;
}

std::vector<std::string> TunnelPeer::Events(const std::string& conn, const std::string& kind) const {
    std::vector<std::string> out;
    for (const TunnelPeerEvent& e : Transcript())
        if (e.conn == conn && e.kind == kind) out.push_back(e.data);
    return out;
}

// Each round goes over the whole transcript again, so an event from before the call counts too,
// and match sees the same event many times. It must not count or keep state between calls.
bool TunnelPeer::WaitFor(const std::function<bool(const TunnelPeerEvent&)>& match,
                         std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        for (const TunnelPeerEvent& e : Transcript())
            if (match(e)) return true;
        // Tested after the scan, so even a timeout of zero looks at the transcript once.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool TunnelPeer::WaitForEvent(const std::string& conn, const std::string& kind, const std::string& data,
                              std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&](const TunnelPeerEvent& e) { return e.conn == conn && e.kind == kind && e.data == data; },
        timeout);
}

// The mutex is held for the whole wait: two callers sending the same command to one connection
// could otherwise each take the other's "done" event for their own.
bool TunnelPeer::Command(const std::string& conn, const std::string& command,
                         std::chrono::milliseconds timeout) {
    std::lock_guard guard(commandMutex_);
    std::string done = "done " + command;
    auto count = [&] {
        size_t n = 0;
        for (const std::string& e : Events(conn, "E")) n += e == done;
        return n;
    };
    // Counted before the command is written, since the peer may finish it before a later count.
    // The same command may have run earlier, so a new "done" is what matters, not its presence.
    size_t before = count();
    // The server splits its input at line ends and each line at the first blank, so a line break
    // inside the command would make two commands of it.
    if (!process_->WriteInput(conn + " " + command + "\n")) return false;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (count() == before) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::optional<TunnelPeerFrameStats> TunnelPeer::FrameStats(const std::string& conn) {
    // A frame phase that has ended wrote its last figures.
    std::vector<std::string> events = Events(conn, "E");
    // A client that left before LINK also leaves a "closed" event, but no figures; the search
    // below then finds nothing and the result is empty.
    bool ended = std::find(events.begin(), events.end(), "closed") != events.end();
    if (!ended) {
        if (!Command(conn, "stats")) return std::nullopt;
        events = Events(conn, "E");
    }
    // Searched from the end for the newest figures. The "done stats" event does not begin with
    // "stats " and is passed over.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
        if (it->rfind("stats ", 0) != 0) continue;
        TunnelPeerFrameStats stats;
        int outOfStep = 0;
        // The %llu conversions need exactly this type, which uint64_t need not be, so the numbers
        // are read here and copied over.
        unsigned long long data, bytes, keepAlives, replies, closes, bad;
        if (std::sscanf(
                it->c_str(),
                "stats data=%llu bytes=%llu keepalive=%llu reply=%llu close=%llu bad=%llu out-of-step=%d",
                &data, &bytes, &keepAlives, &replies, &closes, &bad, &outOfStep) != 7)
            return std::nullopt;
        stats.data = data;
        stats.bytes = bytes;
        stats.keepAlives = keepAlives;
        stats.replies = replies;
        stats.closes = closes;
        stats.bad = bad;
        stats.outOfStep = outOfStep != 0;
        return stats;
    }
    return std::nullopt;
}

std::string TunnelPeer::Escape(std::string_view bytes) { return qvpeer::Escape(bytes); }

std::string TunnelPeer::RawTranscript() const { return ReadFileBytes(dir_.Sub("transcript")); }

std::string TunnelPeer::Output() const { return ReadFileBytes(dir_.Sub("output")); }

}  // namespace qvtest
