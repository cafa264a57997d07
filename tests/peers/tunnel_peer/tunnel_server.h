#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/peers/tunnel_peer/frame_phase.h"
#include "tests/peers/tunnel_peer/peer_options.h"
#include "tests/peers/tunnel_peer/peer_stream.h"

namespace qvpeer {

// The record of everything said: one line per event, "<conn> <kind> <data>" with the data
// C-escaped. conn: bN broker request, cN control connection, sN session connection, "-"
// the peer itself. kind: accept (data: the port's role and index, "t0"), C (what the
// client sent: a line, or a request), S (what the peer sent), F (bytes after LINK), E (an
// event: "mismatch <expected>", "auth", "closed", "silence", "close", "attached", ...).
class Transcript {
public:
    explicit Transcript(const std::string& path);
    ~Transcript();
    void Add(const std::string& conn, const std::string& kind, std::string_view data);

private:
    int fd_ = -1;
    std::mutex mutex_;
};

// Which connection a fault or a record is about.
struct ConnId {
    char kind = 'c';  // b, c or s
    int index = 0;
    int port = 0;  // the listening port's index
    std::string Name() const { return std::string(1, kind) + std::to_string(index); }
};

// The session connection of a control connection (PPP protocol version 2).
struct SessionLink {
    std::mutex mutex;
    std::shared_ptr<PeerStream> session;
    std::string name;
};

// A broker of the hub or PPP kind and a Vastrel tunnel server on one or more ports, plain
// or TLS, that checks every line a client sends and answers as the protocol says, with
// fault switches; everything goes into the transcript.
class TunnelServer {
public:
    explicit TunnelServer(Options options);
    ~TunnelServer();
    TunnelServer(const TunnelServer&) = delete;
    TunnelServer& operator=(const TunnelServer&) = delete;

    // Binds every port and writes the ready file; false with the reason.
    bool Start(std::string* why);
    // Serves until stopFd becomes readable (or standard input ends, when asked).
    void Run(int stopFd);

    const Options& options() const { return options_; }
    Transcript& transcript() { return *transcript_; }
    const Fault* FindFault(const std::string& step, const ConnId& id) const;
    // The port list the broker names, and the one a PASS reply names.
    std::string BrokerPortList(bool hub) const;
    std::string SessionPortList() const;
    // Control connections waiting for their session connection, by the SESSION digest.
    void AddPendingSession(const std::string& digest, std::shared_ptr<SessionLink> link);
    std::shared_ptr<SessionLink> TakePendingSession(const std::string& digest);
    // The command box of a control connection (made when it was accepted).
    std::shared_ptr<CommandBox> Box(const std::string& name);
    // The TUN device of --frames tun:NAME, else null.
    TunDevice* tun() { return tun_.get(); }

private:
    enum class Role { kBroker, kTunnel, kSession, kEcho };
    struct Listener {
        int fd = -1;
        Role role = Role::kTunnel;
        int index = 0;
        uint16_t port = 0;
    };
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    bool Listen(Role role, int index, std::string* why);
    void AcceptOn(const Listener& listener);
    void Serve(std::shared_ptr<PeerStream> stream, Role role, ConnId id);
    void JoinFinished(bool all);
    // Lines of standard input are commands "<connection> <command>" for the frame phases;
    // false at the end of the input.
    bool ReadCommands();

    Options options_;
    std::unique_ptr<Transcript> transcript_;
    SSL_CTX* tls_ = nullptr;
    std::unique_ptr<TunDevice> tun_;
    std::vector<Listener> listeners_;
    std::vector<uint16_t> tunnelPorts_;
    std::vector<uint16_t> sessionPorts_;
    uint16_t brokerPort_ = 0;
    uint16_t echoPort_ = 0;
    int echoCount_ = 0;
    std::string commandInput_;
    int brokerCount_ = 0;
    int controlCount_ = 0;
    int sessionCount_ = 0;

    std::mutex mutex_;
    std::vector<std::weak_ptr<PeerStream>> streams_;
    std::map<std::string, std::shared_ptr<SessionLink>> pending_;
    std::map<std::string, std::shared_ptr<CommandBox>> boxes_;
    std::vector<Worker> workers_;
};

}  // namespace qvpeer
