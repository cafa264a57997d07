/*
 * Turns the command line into an Options value, or into a failure with a reason. ParseOptions
 * walks the arguments once and stores their values through tables of pointers into one local
 * Options; only after the loop does it check the choices against each other and fill the defaults
 * that hang on other options. A --fault value goes through ParseFault, and its argument, like the
 * --link-frame bytes, is decoded by Unescape. Escape is the inverse, giving printable text for
 * bytes of any value. No state is kept between calls except constant tables.
 */
#include "tests/peers/tunnel_peer/peer_options.h"

#include <cstdlib>
#include <map>

namespace qvpeer {
namespace {

// Takes the whole text as a decimal number from 0 to 1000000; *out is written only on success, so
// a default behind it survives a refusal. strtol's own leniency remains: leading blanks and a plus
// sign pass.
bool ParseInt(const std::string& text, int* out) {
    // strtol converts nothing in an empty text and leaves end at the terminator, which the check
    // below would take for a valid 0.
    if (text.empty()) return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // The upper bound also keeps the cast to int lossless, and refuses the clamped value strtol
    // gives on overflow.
    if (*end != '\0' || value < 0 || value > 1000000) return false;
    *out = static_cast<int>(value);
    return true;
}

// Empty pieces are dropped: "a,,b," gives a and b, and an empty text gives an empty list, which is
// how a default list can be cleared.
std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // For "a,b" start goes 0, 2, 4: the last piece ends at size() and the step past it ends the
    // loop. With a trailing comma start equals size(), and the empty piece there is skipped.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Gives -1 for anything else, so callers test the sign before using the value.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The backslash itself is doubled, so Unescape restores exactly the bytes that went in.
std::string Escape(std::string_view bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // The unsigned type matters: a negative char would give a negative index into kHex.
    for (unsigned char c : bytes) {
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                // Works byte by byte, without regard to UTF-8: 0xE9 has the halves 14 and 9 and
                // becomes \xe9.
                if (c < 0x20 || c >= 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

// Accepts any text: an escape it does not know just loses its backslash, and the doubled backslash
// is handled by that same default branch.
std::string Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end stands for itself; testing for it here also keeps the ++i
        // below inside the text.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        switch (c) {
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case '0':
                out += '\0';
                break;
            case 'x':
                // Here i is at the x, and exactly two digits are taken: \x412 gives 4 * 16 + 1 =
                // 65, an A, followed by a plain 2. With fewer digits the x stays as a letter, so
                // \x4 gives x4.
                if (i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
                    out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
                    i += 2;
                } else {
                    out += 'x';
                }
                break;
            default:
                out += c;
        }
    }
    return out;
}

// For "t2:hwaddr=reply:a:b" the colon is at 2 and the equals sign at 9, which gives scope
// kTunnelPort, index 2, step hwaddr, kind reply and arg a:b. The step must be in the list below,
// while the kind only has to be non-empty here.
std::optional<Fault> ParseFault(std::string_view spec) {
    Fault fault;
    static const std::map<char, Fault::Scope> kScopes = {{'c', Fault::Scope::kControl},
                                                         {'t', Fault::Scope::kTunnelPort},
                                                         {'s', Fault::Scope::kSession},
                                                         {'b', Fault::Scope::kBroker}};
    size_t colon = spec.find(':');
    size_t equals = spec.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    // A colon after the equals sign belongs to the argument, as in "ua=error:500", and colon >= 2
    // leaves room for an index. A prefix that fails this test stays in the step, which the list
    // then refuses.
    if (colon != std::string_view::npos && colon < equals && colon >= 2 && kScopes.count(spec[0])) {
        int index = 0;
        if (!ParseInt(std::string(spec.substr(1, colon - 1)), &index)) return std::nullopt;
        fault.scope = kScopes.at(spec[0]);
        fault.index = index;
        spec.remove_prefix(colon + 1);
        // The prefix is gone, so the old offset no longer fits: in the example above it moves from
        // 9 to 6.
        equals = spec.find('=');
    }
    fault.step = std::string(spec.substr(0, equals));
    std::string_view rest = spec.substr(equals + 1);
    // Only the first colon divides kind from argument; later ones stay in the argument. Without a
    // colon, npos makes the kind the whole rest.
    size_t argAt = rest.find(':');
    fault.kind = std::string(rest.substr(0, argAt));
    if (argAt != std::string_view::npos) fault.arg = Unescape(rest.substr(argAt + 1));
    static const char* kSteps[] = {"broker", "banner", "ua",    "user",    "pass", "session",
                                   "hwaddr", "ipaddr", "route", "dnsaddr", "link", "any"};
    bool known = false;
    for (const char* step : kSteps) known = known || fault.step == step;
    if (!known || fault.kind.empty()) return std::nullopt;
    return fault;
}

// A repeated option overrides the earlier one, except --fault, which adds to the list. *why is
// written only on failure.
std::optional<Options> ParseOptions(int argc, char** argv, std::string* why) {
    Options o;
    // These tables point into o, so they are good only while o stays in place.
    std::map<std::string, std::string*> texts = {{"--ready", &o.readyFile},
                                                 {"--transcript", &o.transcriptFile},
                                                 {"--kind", &o.kind},
                                                 {"--tls-cert", &o.tlsCert},
                                                 {"--tls-key", &o.tlsKey},
                                                 {"--listen", &o.listenAddress},
                                                 {"--broker", &o.broker},
                                                 {"--broker-address", &o.brokerAddress},
                                                 {"--broker-ports", &o.brokerPorts},
                                                 {"--session-address", &o.sessionAddress},
                                                 {"--session-port-list", &o.sessionPortList},
                                                 {"--account", &o.account},
                                                 {"--password", &o.password},
                                                 {"--challenge", &o.challenge},
                                                 {"--session-challenge", &o.sessionChallenge},
                                                 {"--hwaddr", &o.hwaddr},
                                                 {"--ipaddr", &o.ipaddr},
                                                 {"--frames", &o.frames}};
    // An empty value still sets the optional, which makes it different from leaving the option
    // out.
    std::map<std::string, std::optional<std::string>*> checks = {{"--client-name", &o.clientName},
                                                                 {"--client-version", &o.clientVersion},
                                                                 {"--os-name", &o.osName},
                                                                 {"--anti-overlap", &o.antiOverlap}};
    std::map<std::string, int*> numbers = {{"--ppp-version", &o.pppVersion},
                                           {"--tunnel-ports", &o.tunnelPorts},
                                           {"--session-ports", &o.sessionPorts},
                                           {"--split-pause-ms", &o.splitPauseMs},
                                           {"--keepalive-ms", &o.keepAliveMs}};
    std::map<std::string, bool*> switches = {{"--exit-on-stdin-eof", &o.exitOnStdinEof},
                                             {"--quiet-frames", &o.quietFrames},
                                             {"--check-payload", &o.checkPayload},
                                             {"--echo-port", &o.echoPort}};
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        // Switches come first because they take no value; after the check below, one standing last
        // on the line would be refused.
        if (switches.count(name)) {
            *switches[name] = true;
            continue;
        }
        if (i + 1 >= argc) {
            *why = name + " wants a value";
            return std::nullopt;
        }
        // The next argument is the value whatever it looks like, even if it starts with two
        // dashes.
        std::string value = argv[++i];
        if (texts.count(name)) {
            *texts[name] = value;
        } else if (checks.count(name)) {
            *checks[name] = value;
        } else if (numbers.count(name)) {
            if (!ParseInt(value, numbers[name])) {
                *why = name + " wants a number";
                return std::nullopt;
            }
        } else if (name == "--routes") {
            // Replaces the default list rather than adding to it.
            o.routes = SplitList(value);
        } else if (name == "--dns") {
            o.dns = SplitList(value);
        } else if (name == "--link-frame") {
            o.linkFrame = Unescape(value);
        } else if (name == "--fault") {
            std::optional<Fault> fault = ParseFault(value);
            if (!fault) {
                *why = "bad fault: " + value;
                return std::nullopt;
            }
            o.faults.push_back(*fault);
        } else {
            *why = "unknown option " + name;
            return std::nullopt;
        }
    }
    // From here on the checks see the final values, so the order of options on the command line
    // does not matter.
    if (o.kind != "hub" && o.kind != "ppp") {
        *why = "--kind is hub or ppp";
        return std::nullopt;
    }
    if (o.broker != "none" && o.broker != "http" && o.broker != "https") {
        *why = "--broker is none, http or https";
        return std::nullopt;
    }
    // Certificate and key come both or not at all, and an https broker cannot do without them.
    if (o.tlsCert.empty() != o.tlsKey.empty() || (o.broker == "https" && o.tlsCert.empty())) {
        *why = "TLS wants --tls-cert and --tls-key";
        return std::nullopt;
    }
    // "tun:qv0" becomes frames tun with device qv0. A bare "tun", or "tun:" with nothing after it,
    // leaves the device empty and is refused by the next check.
    if (o.frames.rfind("tun:", 0) == 0) {
        o.tunDevice = o.frames.substr(4);
        o.frames = "tun";
    }
    if ((o.frames != "echo" && o.frames != "sink" && o.frames != "tun") ||
        (o.frames == "tun" && o.tunDevice.empty())) {
        *why = "--frames is echo, sink or tun:NAME";
        return std::nullopt;
    }
    if (o.tunnelPorts < 1) {
        *why = "--tunnel-ports is at least 1";
        return std::nullopt;
    }
    // Has to wait until the loop is over, since --broker-address may come after any other option.
    if (o.sessionAddress.empty()) o.sessionAddress = o.brokerAddress;
    if (o.ipaddr.empty()) o.ipaddr = o.kind == "hub" ? "2001:db8:1::/64" : "2001:db8:2::/64";
    return o;
}

}  // namespace qvpeer
