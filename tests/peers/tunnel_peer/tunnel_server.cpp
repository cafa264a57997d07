/*
 * Plays the server side of a tunnel login on local ports. Start opens the listeners and publishes
 * their ports; Run then polls them, the stop descriptor and standard input, and gives each
 * accepted connection its own thread. A broker connection answers one HTTP request with the tunnel
 * ports, and a control connection walks through the login line by line. In PPP version 2 it leaves
 * a pending session under a digest, which the session connection claims to become the path for the
 * later replies. Fault switches can change the steps, and the transcript records both sides. The
 * server's mutex guards the tables shared between threads.
 */
#include "tests/peers/tunnel_peer/tunnel_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace qvpeer {
namespace {

// Applied to the header and to the announced body separately. The header check comes before each
// read, so the text may pass the limit by one read.
constexpr size_t kRequestMax = 64 * 1024;
constexpr const char* kOk = "200 OK\r\n";

// Lower-case hex, two digits a byte, high half first: 0xaf becomes "af", and the 16 bytes of MD5
// give 32 characters. Both the PASS check and the pending session keys compare this text exactly.
std::string Md5Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// A line with a lone dot ends the list, so the client needs no count. An empty list is "200
// OK\r\n.\r\n".
std::string ListReply(const std::vector<std::string>& values) {
    std::string reply = kOk;
    for (const std::string& value : values) reply += value + "\r\n";
    return reply + ".\r\n";
}

// Sends text in pieces of split bytes (all at once for 0), pausing between them.
bool SendPieces(PeerStream& out, const std::string& text, int split, int pauseMs) {
    if (split <= 0) return out.Write(text);
    // 20 bytes with a split of 8 go out as 8, 8 and 4, since substr cuts the last piece to what is
    // left.
    for (size_t at = 0; at < text.size(); at += static_cast<size_t>(split)) {
        // The pause stands before each piece but the first, so none follows the last one.
        if (at > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        if (!out.Write(std::string_view(text).substr(at, static_cast<size_t>(split)))) return false;
    }
    return true;
}

// The dialogue of one control connection.
class ControlDialogue {
public:
    ControlDialogue(TunnelServer& server, std::shared_ptr<PeerStream> control, ConnId id)
        : server_(server),
          o_(server.options()),
          t_(server.transcript()),
          control_(std::move(control)),
          id_(id),
          name_(id.Name()) {
        int banner = o_.pppVersion;
        // The version the client has to answer with: 1 stays 1, while a banner of 3 still expects
        // 2.
        version_ = banner < 2 ? banner : 2;
        hub_ = o_.kind == "hub";
        // The first control connection uses the configured challenge as it is, the second gets
        // ".1" appended and so on. Their session digests thus differ, and two logins at once do
        // not replace each other in the pending table.
        sessionChallenge_ = o_.sessionChallenge + (id.index == 0 ? "" : "." + std::to_string(id.index));
    }

    // Drain runs however the dialogue went, so after a refusal the client is the one to close. The
    // session connection is closed last, and only if one was attached.
    void Run() {
        if (Dialogue()) RunFramePhase();
        Drain();
        if (link_) {
            std::lock_guard guard(link_->mutex);
            if (link_->session) link_->session->Close();
        }
    }

private:
    // False once the dialogue ended before LINK.
    bool Dialogue() {
        if (!Reply("banner", Banner(), *control_)) return false;
        if (!ReadUserAgent()) return false;
        if (!Reply("ua", kOk, *control_)) return false;

        // The prefix makes a USER line with another name an authentication failure rather than a
        // protocol error.
        auto user = Expect("USER " + o_.account + "\r\n", "USER ");
        if (!user) return false;
        if (!Reply("user", "200 <" + o_.challenge + ">\r\n", *control_)) return false;

        // The client must join challenge, account and password in this same order. The session
        // digest below uses another order and its own challenge.
        std::string digest = Md5Hex(o_.challenge + o_.account + o_.password);
        std::optional<std::string> pass = ReadClient();
        if (!pass) return false;
        if (!CheckPass(*pass, digest)) return false;
        // A hub and protocol version 1 have no second connection: link_ stays null and all replies
        // stay on the control connection.
        if (hub_ || version_ == 1) {
            if (!Reply("pass", kOk, *control_)) return false;
        } else {
            link_ = std::make_shared<SessionLink>();
            link_->name = name_;
            // Registered before the PASS reply goes out. The client may open its session
            // connection as soon as it has read that reply, and would get a 402 if the digest were
            // not there yet.
            server_.AddPendingSession(Md5Hex(o_.password + o_.account + sessionChallenge_), link_);
            // Three bracketed lines follow the status: the session challenge, the address and the
            // port list, closed by the lone dot.
            std::string reply = std::string(kOk) + "<" + sessionChallenge_ + ">\r\n<" + o_.sessionAddress +
                                ">\r\n<" + server_.SessionPortList() + ">\r\n.\r\n";
            if (!Reply("pass", reply, *control_)) return false;
        }

        for (const auto& [step, line, reply] : Requests()) {
            // With the line as its own prefix there is no authentication case: whatever differs is
            // a mismatch.
            if (!Expect(line, line)) return false;
            // Asked anew for each request, after the client's line has arrived. It is null when
            // the client goes on without having attached a session connection.
            PeerStream* out = Replies();
            if (!out) {
                t_.Add(name_, "E", "no session connection");
                return false;
            }
            // Joined into one text, so the first frame can reach the client in the same read as
            // the LINK reply. A "reply" fault at this step replaces both.
            std::string text = step == "link" ? reply + o_.linkFrame : reply;
            if (!Reply(step, text, *out)) return false;
        }
        return true;
    }

    // The step is the name a fault switch uses, the line is the client's exact text with its line
    // end, and the reply is what goes out without a fault.
    struct Request {
        std::string step;
        std::string line;
        std::string reply;
    };
    // The order is part of the check, as Dialogue accepts the lines only in this sequence. A hub
    // client asks for a hardware address first and for no DNS; a PPP client starts with the routes
    // and asks for no hardware address.
    std::vector<Request> Requests() const {
        Request hw{"hwaddr", "HWADDR\r\n", "200 " + o_.hwaddr + "\r\n"};
        Request ip{"ipaddr", "IPADDR\r\n", "200 " + o_.ipaddr + "\r\n"};
        Request route{"route", "ROUTE\r\n", ListReply(o_.routes)};
        Request dns{"dnsaddr", "DNSADDR\r\n", ListReply(o_.dns)};
        Request link{"link", "LINK\r\n", kOk};
        if (hub_) return {hw, ip, route, link};
        return {route, ip, dns, link};
    }

    // Announces the configured version, not the capped one in version_.
    std::string Banner() const {
        if (hub_) return "Vastrel hub server qv_tunnel_peer\r\n200 OK\r\n";
        return "qv_tunnel_peer/1.0/PPP/" + std::to_string(o_.pppVersion) + "/200 OK\r\n";
    }

    // At the banner step the code takes the place of 200 inside the banner's own form, for
    // instance "qv_tunnel_peer/1.0/PPP/2/503 error". At other steps it stands alone on the line.
    std::string ErrorReply(const std::string& step, const std::string& code) const {
        if (step != "banner") return code + " error\r\n";
        if (hub_) return "Vastrel hub server qv_tunnel_peer\r\n" + code + " error\r\n";
        return "qv_tunnel_peer/1.0/PPP/" + std::to_string(o_.pppVersion) + "/" + code + " error\r\n";
    }

    // Where replies go: the session connection once there is one.
    PeerStream* Replies() {
        if (!link_) return control_.get();
        // The session thread sets this pointer, hence the lock. The bare pointer stays valid after
        // it because link_ keeps the stream alive, and a link is claimed only once, so it is not
        // replaced.
        std::lock_guard guard(link_->mutex);
        return link_->session.get();
    }

    // The line keeps its line end, which the comparisons count on. It is recorded before it is
    // checked, so the transcript also shows the lines that were refused.
    std::optional<std::string> ReadClient() {
        std::optional<std::string> line = control_->ReadLine();
        if (!line) {
            t_.Add(name_, "E", "closed");
            return std::nullopt;
        }
        t_.Add(name_, "C", *line);
        return line;
    }

    // The result is false in all cases, so a check can return this call directly. The reply
    // bypasses the fault switches, and the connection stays open for Drain.
    bool Mismatch(const std::string& expected) {
        t_.Add(name_, "E", "mismatch " + expected);
        std::string reply = "500 unexpected line\r\n";
        t_.Add(name_, "S", reply);
        control_->Write(reply);
        return false;
    }

    // Reads a line that must be expected; one that only begins with prefix is a wrong
    // account (an authentication failure), anything else a protocol mismatch.
    std::optional<std::string> Expect(const std::string& expected, const std::string& prefix) {
        std::optional<std::string> line = ReadClient();
        if (!line) return std::nullopt;
        if (*line == expected) return line;
        // With "USER alice" expected, "USER bob" gets 402, while "LINK" at this point gets 500.
        if (prefix != expected && line->rfind(prefix, 0) == 0) {
            t_.Add(name_, "E", "auth");
            Send("402 authentication failed\r\n", *control_);
            return std::nullopt;
        }
        Mismatch(expected);
        return std::nullopt;
    }

    bool ReadUserAgent() {
        std::optional<std::string> first = ReadClient();
        if (!first) return false;
        if (hub_) {
            if (*first != "UA VastrelStackClient\r\n") return Mismatch("UA VastrelStackClient\r\n");
            std::optional<std::string> name = ReadClient();
            if (!name) return false;
            std::string expected = o_.clientName.value_or("") + "\r\n";
            // A line of two characters is only its line end, so without a configured name the
            // client must still send at least one character.
            if (o_.clientName ? *name != expected : name->size() <= 2) return Mismatch(expected);
            return true;
        }
        std::string tail = "/PPP/" + std::to_string(version_) + "\r\n";
        // An exact comparison needs all three values. With one or two of them set, just the shape
        // of the line is checked.
        if (o_.clientName && o_.clientVersion && o_.osName) {
            std::string expected = "UA " + *o_.clientName + "/" + *o_.clientVersion + "/" + *o_.osName + tail;
            return *first == expected || Mismatch(expected);
        }
        // The length test asks for at least one character between "UA " and the tail. It also
        // keeps the start position of the comparison from going below zero: with the 8 characters
        // of "/PPP/2\r\n" the shortest line accepted has 12.
        bool shaped = first->rfind("UA ", 0) == 0 && first->size() > tail.size() + 3 &&
                      first->compare(first->size() - tail.size(), tail.size(), tail) == 0;
        return shaped || Mismatch("UA .../PPP/" + std::to_string(version_));
    }

    // Tells three cases apart: a line that is no PASS is a mismatch, a wrong digest is an
    // authentication failure, and a second item of the wrong form or value is a mismatch again.
    bool CheckPass(const std::string& line, const std::string& digest) {
        std::string head = "PASS <" + digest + "> <";
        if (line.rfind("PASS <", 0) != 0) return Mismatch(head + "...>");
        if (line.rfind(head, 0) != 0) {
            t_.Add(name_, "E", "auth");
            Send("402 authentication failed\r\n", *control_);
            return false;
        }
        std::string aos = line.substr(head.size());
        // 32 characters and then the three that close the line, so 35 in all after the opening
        // bracket.
        bool shaped = aos.size() == 32 + 3 && aos.compare(32, 3, ">\r\n") == 0;
        if (!shaped || (o_.antiOverlap && aos.substr(0, 32) != *o_.antiOverlap))
            return Mismatch(head + o_.antiOverlap.value_or("<32 characters>") + ">\r\n");
        return true;
    }

    // For refusals that end the dialogue. It does not look for faults, and the result of the write
    // makes no difference to the callers, which stop either way.
    void Send(const std::string& text, PeerStream& out) {
        t_.Add(name_, "S", text);
        out.Write(text);
    }

    // The step's reply as the fault switches say; false when the dialogue ends here.
    bool Reply(const std::string& step, const std::string& normal, PeerStream& out) {
        const Fault* fault = server_.FindFault(step, id_);
        std::string text = normal;
        bool goOn = true;
        int split = 0;
        if (fault) {
            const std::string& kind = fault->kind;
            // With "silence" nothing is sent and the connection stays open until the client gives
            // up. With "close" the stream meant for the reply is closed, which may be the session
            // connection while the control connection lives on.
            if (kind == "silence" || kind == "close") {
                t_.Add(name_, "E", kind + " at " + step);
                if (kind == "close") out.Close();
                return false;
            }
            if (kind == "split") {
                // A split changes only how the text is cut; the text and the dialogue go on as
                // normal.
                split = std::atoi(fault->arg.c_str());
            } else if (kind == "reply") {
                // The dialogue continues after a replaced reply, so a test can send an unusual
                // answer and still reach the next step.
                text = fault->arg;
            } else {
                // The remaining kinds send a broken or refusing reply and end the dialogue after
                // it.
                goOn = false;
                // The short reply has five groups where a hardware address has six, and the bad
                // one has 256, which is above the largest octet.
                if (kind == "error")
                    text = ErrorReply(step, fault->arg);
                else if (kind == "short")
                    text = "200 00:00:5e:00:53\r\n";
                else if (kind == "bad")
                    text = "200 192.0.2.256\r\n";
                else
                    text = "\x01\x7f@#garbage\r\n";
            }
        }
        t_.Add(name_, "S", text);
        if (!SendPieces(out, text, split, o_.splitPauseMs)) {
            t_.Add(name_, "E", "closed while sending");
            return false;
        }
        return goOn;
    }

    // After LINK: frames both ways until the client closes the connection.
    void RunFramePhase() {
        // AcceptOn creates the box before it starts this thread, so it is there for each control
        // connection.
        std::shared_ptr<CommandBox> box = server_.Box(name_);
        // Without a session connection Replies gives the control stream itself, so both stream
        // arguments are then the same object.
        FramePhase(o_, t_, name_, *control_, Replies(), *box, server_.tun()).Run();
    }

    // Holds the connection until the client closes it.
    void Drain() {
        // A "close" fault may already have closed this side, and then there is nothing left to
        // hold.
        if (control_->closed()) return;
        // An empty read means the end. Bytes that come late are still recorded, which shows what a
        // client sends after a refusal.
        while (true) {
            std::string bytes = control_->ReadSome();
            if (bytes.empty()) break;
            t_.Add(name_, "C", bytes);
        }
    }

    // The references below point into the server, which joins its worker threads before it goes
    // away.
    TunnelServer& server_;
    const Options& o_;
    Transcript& t_;
    std::shared_ptr<PeerStream> control_;
    ConnId id_;
    std::string name_;
    bool hub_ = false;
    int version_ = 2;
    std::string sessionChallenge_;
    // Null for a hub and for version 1. Otherwise it is shared with the pending table and then
    // with the session thread, which puts its stream in.
    std::shared_ptr<SessionLink> link_;
};

// Reads one SESSION line, claims the login waiting under its digest and hands the stream to that
// login. The thread then ends, and the stream lives on through the link.
void ServeSession(TunnelServer& server, const std::shared_ptr<PeerStream>& stream, const ConnId& id) {
    Transcript& t = server.transcript();
    std::string name = id.Name();
    std::optional<std::string> line = stream->ReadLine();
    if (!line) {
        t.Add(name, "E", "closed");
        return;
    }
    t.Add(name, "C", *line);
    std::string digest;
    // "SESSION <" has 9 characters and the closing ">\r\n" has 3, so a line must be longer than 12
    // to hold a digest. One of 32 digits makes a line of 44, cut from position 9.
    if (line->rfind("SESSION <", 0) == 0 && line->size() > 12 &&
        line->compare(line->size() - 3, 3, ">\r\n") == 0)
        digest = line->substr(9, line->size() - 12);
    // An empty digest stands for a malformed line, which gets 500 below; a well-formed but unknown
    // one gets 402.
    std::shared_ptr<SessionLink> link = digest.empty() ? nullptr : server.TakePendingSession(digest);
    if (!link) {
        t.Add(name, "E", digest.empty() ? "mismatch SESSION <digest>\r\n" : "auth");
        std::string reply = digest.empty() ? "500 unexpected line\r\n" : "402 unknown session\r\n";
        t.Add(name, "S", reply);
        stream->Write(reply);
        // Reads on without recording until the client closes, so that it can take in the refusal
        // first.
        while (!stream->ReadSome().empty()) {
        }
        return;
    }
    // Looked up after the login was claimed. With "silence" or "close" the digest is used up and
    // the link stays empty, so a client that goes on with its control connection finds no path for
    // the reply.
    const Fault* fault = server.FindFault("session", id);
    std::string reply = kOk;
    if (fault && (fault->kind == "silence" || fault->kind == "close")) {
        t.Add(name, "E", fault->kind + " at session");
        if (fault->kind == "close") stream->Close();
        while (!stream->ReadSome().empty()) {
        }
        return;
    }
    // The error changes the text alone; the stream is attached all the same.
    if (fault && fault->kind == "error") reply = fault->arg + " error\r\n";
    if (fault && fault->kind == "reply") reply = fault->arg;
    // Attached before the reply goes out: the client's next line may reach the control
    // connection's thread at once.
    std::lock_guard guard(link->mutex);
    // The lock is kept until the reply is written. The control thread takes it in Replies, so its
    // next reply cannot get onto this stream ahead of this one.
    link->session = stream;
    t.Add(name, "E", "attached to " + link->name);
    t.Add(name, "S", reply);
    stream->Write(reply);
}

// Every byte back as it came: the peer of the benchmarks' plain write/read loop.
void ServeEcho(PeerStream& stream) {
    std::vector<char> buffer(64 * 1024);
    // Ends when a read gives no bytes or a write fails.
    while (size_t n = stream.ReadInto(buffer.data(), buffer.size()))
        if (!stream.Write(std::string_view(buffer.data(), n))) break;
}

// One broker request: the header up to the blank line and a body of Content-Length bytes.
std::optional<std::string> ReadRequest(PeerStream& stream) {
    std::string request;
    size_t headerEnd;
    // The blank line may be split over two reads, so the whole text is searched again after each
    // one.
    while ((headerEnd = request.find("\r\n\r\n")) == std::string::npos) {
        if (request.size() > kRequestMax) return std::nullopt;
        std::string more = stream.ReadSome();
        if (more.empty()) return std::nullopt;
        request += more;
    }
    size_t length = 0;
    // The name must match in this exact spelling and stand in the header; the same words in the
    // body do not count. Without it the body is taken as empty.
    size_t at = request.find("Content-Length: ");
    if (at != std::string::npos && at < headerEnd)
        length = std::strtoul(request.c_str() + at + 16, nullptr, 10);
    if (length > kRequestMax) return std::nullopt;
    // With the header ending at 100 and a length of 50 the request needs 154 bytes, the 4 being
    // the blank line itself.
    while (request.size() < headerEnd + 4 + length) {
        std::string more = stream.ReadSome();
        if (more.empty()) return std::nullopt;
        request += more;
    }
    return request;
}

// The good answer is built first, then replaced if the request does not fit, and the fault switch
// has the last word. The transcript therefore names a wrong request even when a fault changes what
// is sent.
void ServeBroker(TunnelServer& server, PeerStream& stream, const ConnId& id) {
    Transcript& t = server.transcript();
    const Options& o = server.options();
    std::string name = id.Name();
    std::optional<std::string> request = ReadRequest(stream);
    if (!request) {
        t.Add(name, "E", "closed");
        return;
    }
    t.Add(name, "C", *request);
    bool hub = o.kind == "hub";
    std::string body;
    if (hub) {
        body = "server.hub.0.0.id=1\r\nserver.hub.0.0.ipaddr=" + o.brokerAddress +
               "\r\nserver.hub.0.0.port=" + server.BrokerPortList(true) + "\r\n";
    } else {
        body =
            "broker.name=qv_tunnel_peer\r\nbroker.product.version=1.0\r\nbroker.protocol.version=2\r\n"
            "server.ppp.ipaddr=" +
            o.brokerAddress + "\r\nserver.ppp.port=" + server.BrokerPortList(false) + "\r\n";
    }
    // The account: the request names its kind, then the account and the password last.
    std::string requestBody = request->substr(request->find("\r\n\r\n") + 4);
    // The body must begin with the kind and end with the account items. What lies between is not
    // checked, so a client may add items there.
    std::string kindItem = hub ? "request=server.hub&" : "request=server.ppp&";
    std::string accountItems = "&self.account.name=" + o.account + "&self.account.password=" + o.password;
    // A refused request still gets HTTP status 200, with the error in the body. Only a "status"
    // fault changes this number.
    int status = 200;
    if (request->rfind("POST ", 0) != 0 || requestBody.rfind(kindItem, 0) != 0) {
        t.Add(name, "E", "mismatch " + kindItem);
        body = "error=101\r\n";
    } else if (requestBody.size() < accountItems.size() ||
               requestBody.compare(requestBody.size() - accountItems.size(), accountItems.size(),
                                   accountItems) != 0) {
        t.Add(name, "E", "auth");
        body = "error=403\r\n";
    }
    // Left empty it means that the response is put together from the body. A "reply" fault fills
    // it and so replaces the HTTP header too.
    std::string raw;
    if (const Fault* fault = server.FindFault("broker", id)) {
        if (fault->kind == "silence" || fault->kind == "close") {
            t.Add(name, "E", fault->kind + " at broker");
            if (fault->kind == "close") {
                stream.Close();
                return;
            }
            while (!stream.ReadSome().empty()) {
            }
            return;
        }
        if (fault->kind == "error") body = "error=" + fault->arg + "\r\n";
        if (fault->kind == "status") status = std::atoi(fault->arg.c_str());
        if (fault->kind == "reply") raw = fault->arg;
    }
    if (raw.empty())
        raw = "HTTP/1.0 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
              "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
              "\r\nConnection: close\r\n\r\n" + body;
    t.Add(name, "S", raw);
    stream.Write(raw);
    // The broker closes first, as its header announces, unlike the login connections, which
    // normally wait for the client.
    stream.Close();
}

}  // namespace

// Without a file the descriptor stays negative and the events go to standard output. An existing
// file is appended to, not emptied.
Transcript::Transcript(const std::string& path) {
    if (!path.empty()) fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

Transcript::~Transcript() {
    if (fd_ >= 0) ::close(fd_);
}

// Worker threads call this at the same time, so a line is built first and written under the lock
// in one piece. Escaping the data keeps an event on a single line, which the reader of the
// transcript depends on.
void Transcript::Add(const std::string& conn, const std::string& kind, std::string_view data) {
    std::string line = conn + " " + kind + " " + Escape(data) + "\n";
    std::lock_guard guard(mutex_);
    if (fd_ < 0) {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
        return;
    }
    size_t done = 0;
    // A write may take only part of the line, so the rest is sent before the lock is given up.
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The transcript's path comes from options_, as the parameter has been moved from by then.
// options_ must therefore be declared before transcript_.
TunnelServer::TunnelServer(Options options)
    : options_(std::move(options)), transcript_(std::make_unique<Transcript>(options_.transcriptFile)) {}

// The threads use the server and its TLS context, so they are joined before either is released.
TunnelServer::~TunnelServer() {
    JoinFinished(true);
    for (const Listener& l : listeners_) ::close(l.fd);
    if (tls_) SSL_CTX_free(tls_);
}

// Binds to port 0, which lets the system pick a free one, and then asks the socket for its number.
// Several peers can thus run side by side without agreeing on ports.
bool TunnelServer::Listen(Role role, int index, std::string* why) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // Only a literal address is accepted, so no name lookup can delay or change the start.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (::getaddrinfo(options_.listenAddress.c_str(), "0", &hints, &list) != 0 || !list) {
        *why = "cannot use the listen address " + options_.listenAddress;
        return false;
    }
    int fd = ::socket(list->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && ::bind(fd, list->ai_addr, list->ai_addrlen) == 0 && ::listen(fd, 64) == 0;
    ::freeaddrinfo(list);
    sockaddr_storage bound{};
    socklen_t size = sizeof bound;
    if (!ok || ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size) != 0) {
        if (fd >= 0) ::close(fd);
        *why = "cannot listen";
        return false;
    }
    uint16_t port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                      : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    // The order of these calls sets the numbers: the first tunnel port opened is index 0, the one
    // that "@0" and the fault scopes refer to.
    listeners_.push_back({fd, role, index, port});
    if (role == Role::kBroker) brokerPort_ = port;
    if (role == Role::kTunnel) tunnelPorts_.push_back(port);
    if (role == Role::kSession) sessionPorts_.push_back(port);
    if (role == Role::kEcho) echoPort_ = port;
    return true;
}

bool TunnelServer::Start(std::string* why) {
    if (!options_.tlsCert.empty()) {
        tls_ = SSL_CTX_new(TLS_server_method());
        if (!tls_ || SSL_CTX_use_certificate_chain_file(tls_, options_.tlsCert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_, options_.tlsKey.c_str(), SSL_FILETYPE_PEM) != 1) {
            *why = "cannot load the TLS certificate or key";
            return false;
        }
        // The client never resumes a session. Tickets sent after the handshake would only
        // hold the banner back behind them (Nagle's rule against the client's delayed
        // acknowledgement: some 40 ms on each connection).
        SSL_CTX_set_num_tickets(tls_, 0);
    }
    // The device first: whoever waits for the ready file configures it next.
    if (options_.frames == "tun" && !(tun_ = TunDevice::Open(options_.tunDevice, why))) return false;
    if (options_.broker != "none" && !Listen(Role::kBroker, 0, why)) return false;
    for (int i = 0; i < options_.tunnelPorts; ++i)
        if (!Listen(Role::kTunnel, i, why)) return false;
    // A hub has no session connection, so its "session" line in the ready text carries no ports.
    if (options_.kind == "ppp")
        for (int i = 0; i < options_.sessionPorts; ++i)
            if (!Listen(Role::kSession, i, why)) return false;
    if (options_.echoPort && !Listen(Role::kEcho, 0, why)) return false;

    // With two tunnel ports the text looks like "broker 4000", "tunnel 4001 4002" and "session
    // 4003", one to a line. The first word is what the test side goes by.
    std::string ready = "broker " + std::to_string(brokerPort_) + "\ntunnel";
    for (uint16_t p : tunnelPorts_) ready += " " + std::to_string(p);
    ready += "\nsession";
    for (uint16_t p : sessionPorts_) ready += " " + std::to_string(p);
    ready += "\n";
    if (options_.echoPort) ready += "echo " + std::to_string(echoPort_) + "\n";
    if (options_.readyFile.empty()) {
        std::fputs(ready.c_str(), stdout);
        std::fflush(stdout);
        return true;
    }
    // Written beside the target and then renamed, so a reader that polls for the ready file finds
    // either nothing or the full text.
    std::string temp = options_.readyFile + ".tmp";
    FILE* f = std::fopen(temp.c_str(), "w");
    if (!f) {
        *why = "cannot write " + temp;
        return false;
    }
    std::fputs(ready.c_str(), f);
    std::fclose(f);
    return std::rename(temp.c_str(), options_.readyFile.c_str()) == 0;
}

// The first entries of fds match listeners_ one to one, so the index tells a listener from the two
// descriptors added after them.
void TunnelServer::Run(int stopFd) {
    std::vector<pollfd> fds;
    for (const Listener& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
    fds.push_back({stopFd, POLLIN, 0});
    fds.push_back({STDIN_FILENO, POLLIN, 0});
    bool running = true;
    while (running) {
        // The timeout wakes the loop each second, so that finished threads are joined even when
        // nothing arrives.
        if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            if (i < listeners_.size()) {
                AcceptOn(listeners_[i]);
            } else if (fds[i].fd == stopFd) {
                running = false;
            } else if (!ReadCommands()) {
                // Without commands to come the input is no longer watched.
                if (options_.exitOnStdinEof) running = false;
                // poll skips a negative descriptor. Left in place, an input at its end would be
                // ready all the time and keep the loop spinning.
                fds[i].fd = -1;
            }
        }
        JoinFinished(false);
    }
    {
        std::lock_guard guard(mutex_);
        // Threads may be waiting on their stream or for a command, so both are ended before all
        // threads are joined. The lock is released in between because JoinFinished takes it again.
        for (auto& weak : streams_)
            if (auto stream = weak.lock()) stream->Abort();
        for (auto& [name, box] : boxes_) box->Close();
    }
    JoinFinished(true);
}

// False tells that no more input will come; an interrupted read counts as still open.
bool TunnelServer::ReadCommands() {
    char buffer[4096];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n <= 0) return n < 0 && errno == EINTR;
    commandInput_.append(buffer, static_cast<size_t>(n));
    size_t end;
    // One read may bring several commands or only part of one. What follows the last line end
    // stays in commandInput_ for the next call.
    while ((end = commandInput_.find('\n')) != std::string::npos) {
        std::string line = commandInput_.substr(0, end);
        commandInput_.erase(0, end + 1);
        size_t blank = line.find(' ');
        // "c0 stats" posts "stats" to the box of c0. A line without a blank or with an unknown
        // name is recorded under "-".
        std::shared_ptr<CommandBox> box = blank == std::string::npos ? nullptr : Box(line.substr(0, blank));
        if (box)
            box->Post(line.substr(blank + 1));
        else
            transcript_->Add("-", "E", "no connection for " + line);
    }
    return true;
}

// Gives shared ownership, so the caller can use the box after the lock is gone. Entries are not
// removed when a connection ends.
std::shared_ptr<CommandBox> TunnelServer::Box(const std::string& name) {
    std::lock_guard guard(mutex_);
    auto it = boxes_.find(name);
    return it == boxes_.end() ? nullptr : it->second;
}

void TunnelServer::AcceptOn(const Listener& listener) {
    int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // Replies and frames go out at once, as a tunnel server sends them: with Nagle's rule a
    // reply written while the previous one waits for the client's delayed acknowledgement
    // (the client sends its next command on the other connection) stalls some 40 ms.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ConnId id;
    // The broker speaks TLS only when it is set to https, whereas the other ports do so whenever a
    // certificate was loaded.
    bool tls = listener.role != Role::kBroker || options_.broker == "https";
    auto stream = std::make_shared<PeerStream>(fd, tls ? tls_ : nullptr);
    std::lock_guard guard(mutex_);
    // Each role counts its own connections, and the last field is the listening port. The third
    // control connection on the second tunnel port has index 2 and port 1.
    if (listener.role == Role::kBroker) id = {'b', brokerCount_++, 0};
    if (listener.role == Role::kTunnel) id = {'c', controlCount_++, listener.index};
    if (listener.role == Role::kSession) id = {'s', sessionCount_++, listener.index};
    if (listener.role == Role::kEcho) id = {'e', echoCount_++, 0};
    // Must exist before the thread starts, as the frame phase uses it without a check, and
    // commands may arrive early.
    if (listener.role == Role::kTunnel) boxes_[id.Name()] = std::make_shared<CommandBox>();
    // The byte limit is set before the thread runs, so it covers the connection from its first
    // byte.
    if (const Fault* fault = FindFault("any", id); fault && fault->kind == "close-after")
        stream->SetByteBudget(std::atol(fault->arg.c_str()));
    streams_.push_back(stream);
    auto done = std::make_shared<std::atomic<bool>>(false);
    Role role = listener.role;
    std::string portName = (role == Role::kBroker   ? "b"
                            : role == Role::kTunnel ? "t"
                            : role == Role::kEcho   ? "e"
                                                    : "s") +
                           std::to_string(listener.index);
    // Recorded before the thread is started, so it precedes whatever that thread writes about the
    // connection.
    transcript_->Add(id.Name(), "accept", portName);
    workers_.push_back({std::thread([this, stream, role, id, done] {
                            Serve(stream, role, id);
                            *done = true;
                        }),
                        done});
}

void TunnelServer::Serve(std::shared_ptr<PeerStream> stream, Role role, ConnId id) {
    if (!stream->Accept()) {
        transcript_->Add(id.Name(), "E", "handshake failed");
        ERR_clear_error();
        return;
    }
    switch (role) {
        case Role::kBroker:
            ServeBroker(*this, *stream, id);
            break;
        case Role::kTunnel:
            ControlDialogue(*this, stream, id).Run();
            break;
        case Role::kSession:
            ServeSession(*this, stream, id);
            break;
        case Role::kEcho:
            ServeEcho(*stream);
            break;
    }
    ERR_clear_error();
}

// The threads are moved out under the lock and joined after it. A worker may itself be waiting for
// that lock, in Box for example, and joining while holding it would block both for good.
void TunnelServer::JoinFinished(bool all) {
    std::vector<Worker> finished;
    {
        std::lock_guard guard(mutex_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // The flag is set as a worker's last step, so without all this waits only for threads
            // that are about to end.
            if (all || *it->done) {
                finished.push_back(std::move(*it));
                it = workers_.erase(it);
            } else {
                ++it;
            }
        }
        std::erase_if(streams_, [](const std::weak_ptr<PeerStream>& s) { return s.expired(); });
    }
    for (Worker& w : finished) w.thread.join();
}

// The first match in the order of the options wins, so a narrow switch has to come before a wide
// one for the same step. The pointer leads into options_ and is valid as long as the server.
const Fault* TunnelServer::FindFault(const std::string& step, const ConnId& id) const {
    for (const Fault& f : options_.faults) {
        if (f.step != step) continue;
        bool match = false;
        switch (f.scope) {
            case Fault::Scope::kAll:
                // Without a scope a switch applies wherever its step occurs, but "any" is limited
                // to control connections, so a byte limit does not also cut the broker or the
                // session.
                match = step != "any" || id.kind == 'c';
                break;
            case Fault::Scope::kControl:
                match = id.kind == 'c' && id.index == f.index;
                break;
            case Fault::Scope::kTunnelPort:
                match = id.kind == 'c' && id.port == f.index;
                break;
            case Fault::Scope::kSession:
                match = id.kind == 's' && id.index == f.index;
                break;
            case Fault::Scope::kBroker:
                match = id.kind == 'b' && id.index == f.index;
                break;
        }
        if (match) return &f;
    }
    return nullptr;
}

namespace {

// "@N" names the N-th of ports; anything else stands as it is.
std::string ResolvePorts(const std::string& spec, const std::vector<uint16_t>& ports) {
    // With ports 4001 and 4002, an empty spec gives "4001,4002", "@1,99" gives "4002,99", and "@5"
    // gives "0" as there is no such port.
    if (spec.empty()) {
        std::string all;
        for (uint16_t p : ports) all += (all.empty() ? "" : ",") + std::to_string(p);
        return all;
    }
    std::string out;
    size_t start = 0;
    // The comparison includes the end, so a trailing comma still yields its empty last piece.
    // After the last piece start is one past the size, which ends the loop.
    while (start <= spec.size()) {
        size_t comma = spec.find(',', start);
        if (comma == std::string::npos) comma = spec.size();
        std::string piece = spec.substr(start, comma - start);
        if (!piece.empty() && piece[0] == '@') {
            size_t index = std::strtoul(piece.c_str() + 1, nullptr, 10);
            piece = index < ports.size() ? std::to_string(ports[index]) : "0";
        }
        out += (start == 0 ? "" : ",") + piece;
        start = comma + 1;
    }
    return out;
}

}  // namespace

std::string TunnelServer::BrokerPortList(bool hub) const {
    std::string list = ResolvePorts(options_.brokerPorts, tunnelPorts_);
    // A hub's answer has room for one port only. Without a comma find gives npos, and substr keeps
    // the whole text.
    return hub ? list.substr(0, list.find(',')) : list;
}

std::string TunnelServer::SessionPortList() const {
    return ResolvePorts(options_.sessionPortList, sessionPorts_);
}

void TunnelServer::AddPendingSession(const std::string& digest, std::shared_ptr<SessionLink> link) {
    std::lock_guard guard(mutex_);
    pending_[digest] = std::move(link);
}

// Finding and removing happen under one lock, so a digest serves a single session connection and a
// second one with it is refused.
std::shared_ptr<SessionLink> TunnelServer::TakePendingSession(const std::string& digest) {
    std::lock_guard guard(mutex_);
    auto it = pending_.find(digest);
    if (it == pending_.end()) return nullptr;
    auto link = it->second;
    pending_.erase(it);
    return link;
}

}  // namespace qvpeer
