/*
 * Keeps the DNS servers of each interface in a small state file and brings the system's resolver
 * in line with them. Every change goes through Update, which under one lock reads the interface's
 * lists, edits them, writes them back and applies the result. With systemd-resolved the one
 * interface's list is handed to resolvectl; otherwise ApplyToFile merges the lists of all stored
 * interfaces into a marked block at the top of resolv.conf. The text functions at the end strip,
 * render and read that file's contents without touching the disk.
 */
#include "platform/netconf/resolver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/base/file.h"
#include "platform/base/named_mutex.h"
#include "platform/base/paths.h"
#include "platform/netconf/iproute.h"
#include "platform/netdev/interface_name.h"

namespace qv::platform {
namespace {

// Matched as a prefix of the begin line, so the explanation after it may change while older blocks
// are still recognised.
constexpr std::string_view kBeginMarker = "# quvonet: begin";
constexpr std::string_view kEndMarker = "# quvonet: end";
constexpr std::string_view kBeginLine =
    "# quvonet: begin (the DNS servers of the Quvonet adapters; the service changes this block)";
constexpr const char* kResolvConfVariable = "QUVONET_RESOLV_CONF";
constexpr const char* kResolvedSocket = "/run/systemd/resolve/io.systemd.Resolve";
constexpr const char* kResolvedUpstream = "/run/systemd/resolve/resolv.conf";
constexpr size_t kMaxResolvConf = 1 << 20;
constexpr size_t kMaxServersPerFamily = 32;
constexpr auto kLockWait = std::chrono::seconds(30);

std::string StateFolder() { return JoinPath(RuntimeDir(), "dns"); }

bool UseResolved() {
    // Setting the variable, even to nothing, selects the file way; ResolvConfPath then uses its
    // value unless it is empty.
    if (std::getenv(kResolvConfVariable)) return false;
    return ::access(kResolvedSocket, F_OK) == 0 && !ResolvectlProgram().empty();
}

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        // The newline stays on the line, so joining the lines gives back the exact text, including
        // a last line without one.
        lines.push_back(text.substr(0, end + 1));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() &&
           (line.back() == '\n' || line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

bool IsNameserverLine(std::string_view line) {
    line = Trimmed(line);
    // The blank after the word's 10 letters keeps a longer word such as "nameservers" from
    // matching.
    return line.starts_with("nameserver") && line.size() > 10 && (line[10] == ' ' || line[10] == '\t');
}

// One interface's lists as stored: an address a line.
struct LinkState {
    std::vector<IpAddress> v6;
    std::vector<IpAddress> v4;
    std::vector<IpAddress>& Of(IpAddress::Family family) {
        return family == IpAddress::Family::kV6 ? v6 : v4;
    }
    // IPv6 servers come first; this order is what gets stored, compared and applied.
    std::vector<IpAddress> All() const {
        std::vector<IpAddress> all = v6;
        all.insert(all.end(), v4.begin(), v4.end());
        return all;
    }
};

LinkState ReadLinkState(const std::string& interfaceName) {
    LinkState state;
    // A file that cannot be read counts as empty lists, which is also the state of an interface
    // without servers.
    auto text = ReadWholeFile(JoinPath(StateFolder(), interfaceName), 64 * 1024);
    if (!text) return state;
    for (std::string_view line : Lines(*text)) {
        auto address = IpAddress::Parse(Trimmed(line));
        if (!address) continue;
        auto& list = state.Of(address->family);
        // Duplicates and entries over the limit are dropped on reading, so the lists keep the same
        // rules as after a change.
        if (list.size() < kMaxServersPerFamily && std::find(list.begin(), list.end(), *address) == list.end())
            list.push_back(*address);
    }
    return state;
}

Status WriteLinkState(const std::string& interfaceName, const LinkState& state) {
    std::string path = JoinPath(StateFolder(), interfaceName);
    auto all = state.All();
    // No servers means no file, so StateLinks does not list the interface; a file already missing
    // is success.
    if (all.empty()) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return ErrorFromErrno(errno);
        return {};
    }
    if (auto made = CreateDirectories(StateFolder(), 0700); !made) return made;
    std::string text;
    for (const IpAddress& address : all) text += address.ToString() + "\n";
    return ReplaceFileAtomically(path, text, 0600);
}

std::vector<std::string> StateLinks() {
    std::vector<std::string> names;
    DIR* folder = ::opendir(StateFolder().c_str());
    if (!folder) return names;
    while (dirent* entry = ::readdir(folder)) {
        std::string name = entry->d_name;
        if (IsValidInterfaceName(name) && name.find('.') == std::string::npos) names.push_back(name);
    }
    ::closedir(folder);
    // readdir promises no order. Sorting gives the same block for the same servers, which the
    // comparison in ApplyToFile needs to avoid pointless rewrites.
    std::sort(names.begin(), names.end());
    return names;
}

// The file behind a resolv.conf that is a link (to a resolver's own file): that file
// is rewritten, so the link stays.
std::string WritablePath(const std::string& path) {
    char resolved[PATH_MAX];
    // A replacement that works by renaming would put a plain file in the link's place, hence the
    // real path. If realpath fails, as for a file that does not exist yet, the path is used as
    // given.
    if (::realpath(path.c_str(), resolved)) return resolved;
    return path;
}

Status ApplyToFile() {
    std::vector<IpAddress> servers;
    for (const std::string& link : StateLinks()) {
        for (const IpAddress& server : ReadLinkState(link).All()) {
            // A server used by two interfaces is listed once, at the place of the first one by
            // name.
            if (std::find(servers.begin(), servers.end(), server) == servers.end()) servers.push_back(server);
        }
    }
    std::string path = WritablePath(ResolvConfPath());
    auto text = ReadWholeFile(path, kMaxResolvConf);
    std::string original;
    if (text) {
        // A missing file counts as empty text and may be created; any other read error stops here,
        // so a file that could not be read is not overwritten.
        original = *text;
    } else if (text.error().win32 != win32::kFileNotFound) {
        return text.error();
    }
    std::string rendered = RenderResolvConf(original, servers);
    // Also keeps a missing file missing when there are no servers, since both texts are then
    // empty.
    if (rendered == original) return {};
    return ReplaceFileAtomically(path, rendered, 0644);
}

Status ApplyToResolved(const std::string& interfaceName, const LinkState& state) {
    std::vector<std::string> argv = {ResolvectlProgram()};
    // The whole list is passed, not only the change, because "resolvectl dns" replaces the servers
    // of the link.
    auto args = ResolvectlArguments(interfaceName, state.All());
    argv.insert(argv.end(), args.begin(), args.end());
    return RunSystemTool(argv);
}

template <class Change>
Status Update(const std::string& interfaceName, Change&& change) {
    if (!IsValidInterfaceName(interfaceName)) return Error{win32::kInvalidName};
    // Held until the function returns. Without it two runs could start from the same lists and the
    // later write would lose the earlier change.
    auto lock = NamedMutex("qvresolver").Acquire(kLockWait);
    if (!lock) return lock.error();
    LinkState state = ReadLinkState(interfaceName);
    LinkState before = state;
    change(state);
    // Written before applying, because ApplyToFile builds its block from the state files and not
    // from this variable.
    if (auto written = WriteLinkState(interfaceName, state); !written) return written;
    if (UseResolved()) {
        // An unchanged list needs no resolvectl run, as when clearing an interface that had no
        // servers.
        if (before.All() == state.All()) return {};
        return ApplyToResolved(interfaceName, state);
    }
    return ApplyToFile();
}

}  // namespace

std::string ResolvConfPath() {
    const char* path = std::getenv(kResolvConfVariable);
    return path && *path ? path : "/etc/resolv.conf";
}

Status InsertDnsServer(const std::string& interfaceName, const IpAddress& server, unsigned position) {
    return Update(interfaceName, [&](LinkState& state) {
        auto& list = state.Of(server.family);
        // Removed before the place is worked out, so a known server moves instead of appearing
        // twice: putting C at position 1 of {A, B, C} gives {C, A, B}.
        list.erase(std::remove(list.begin(), list.end(), server), list.end());
        // Turns the 1-based position into an index and limits it to the end: position 5 in a list
        // of two gives 2, an append.
        size_t at = position == 0 ? 0 : std::min<size_t>(position - 1, list.size());
        list.insert(list.begin() + static_cast<ptrdiff_t>(at), server);
        // In a full list the last server falls off, not the new one pushed in ahead of it.
        if (list.size() > kMaxServersPerFamily) list.resize(kMaxServersPerFamily);
    });
}

Status SetDnsServers(const std::string& interfaceName, IpAddress::Family family,
                     const std::vector<IpAddress>& servers) {
    return Update(interfaceName, [&](LinkState& state) {
        auto& list = state.Of(family);
        list.clear();
        for (const IpAddress& server : servers) {
            // Servers of the other family are skipped, so a call cannot put an address in the
            // wrong list.
            if (server.family == family && list.size() < kMaxServersPerFamily &&
                std::find(list.begin(), list.end(), server) == list.end())
                list.push_back(server);
        }
    });
}

Status ClearDnsServers(const std::string& interfaceName, IpAddress::Family family) {
    return Update(interfaceName, [&](LinkState& state) { state.Of(family).clear(); });
}

std::vector<IpAddress> DnsServersOf(const std::string& interfaceName) {
    if (!IsValidInterfaceName(interfaceName)) return {};
    return ReadLinkState(interfaceName).All();
}

std::vector<IpAddress> MachineDnsServers() {
    // With systemd-resolved in charge, /etc/resolv.conf commonly names just its local stub, so the
    // file with the upstream servers is read instead.
    std::string path = UseResolved() ? kResolvedUpstream : ResolvConfPath();
    auto text = ReadWholeFile(WritablePath(path), kMaxResolvConf);
    if (!text) return {};
    // The managed block goes first, so servers written there for the adapters are not reported as
    // the machine's own.
    return ParseNameservers(StripManagedBlock(*text));
}

std::string StripManagedBlock(std::string_view text) {
    std::string out;
    enum { kOutside, kInside, kOrphan } state = kOutside;
    for (std::string_view line : Lines(text)) {
        std::string_view trimmed = Trimmed(line);
        switch (state) {
            case kOutside:
                if (trimmed.starts_with(kBeginMarker)) {
                    // Without its end marker only the nameserver lines after it are ours.
                    bool closed = false;
                    // Looks ahead from the begin line to the end of the text; line is a view into
                    // text, so the pointer difference is its offset.
                    for (std::string_view rest :
                         Lines(text.substr(static_cast<size_t>(line.data() - text.data()))))
                        if (Trimmed(rest) == kEndMarker) closed = true;
                    state = closed ? kInside : kOrphan;
                    continue;
                }
                out += line;
                break;
            case kInside:
                if (trimmed == kEndMarker) state = kOutside;
                break;
            case kOrphan:
                // The first line that is not a nameserver ends the orphaned block and is kept.
                // After a begin line, "nameserver fd00::1" is dropped, "search lan" stays, and a
                // nameserver after that stays too.
                if (IsNameserverLine(line)) break;
                state = kOutside;
                out += line;
                break;
        }
    }
    return out;
}

std::string RenderResolvConf(std::string_view text, const std::vector<IpAddress>& servers) {
    // The old block is removed first, so rendering the result again with the same servers gives
    // the same text and blocks do not pile up.
    std::string stripped = StripManagedBlock(text);
    if (servers.empty()) return stripped;
    std::string block(kBeginLine);
    block += "\n";
    for (const IpAddress& server : servers) block += "nameserver " + server.ToString() + "\n";
    block += kEndMarker;
    block += "\n";
    // The block goes on top because resolvers try the servers in file order, and glibc uses only
    // the first three.
    return block + stripped;
}

std::vector<IpAddress> ParseNameservers(std::string_view text) {
    std::vector<IpAddress> servers;
    for (std::string_view line : Lines(text)) {
        if (!IsNameserverLine(line)) continue;
        std::string_view value = Trimmed(Trimmed(line).substr(10));
        auto end = value.find_first_of(" \t#;");
        if (end != std::string_view::npos) value = value.substr(0, end);
        if (auto address = IpAddress::Parse(value)) servers.push_back(*address);
    }
    return servers;
}

std::vector<std::string> ResolvectlArguments(const std::string& interfaceName,
                                             const std::vector<IpAddress>& servers) {
    // An empty list uses "revert", which resets the link's DNS settings, because "dns" with no
    // servers would only print the current ones.
    if (servers.empty()) return {"revert", interfaceName};
    std::vector<std::string> args = {"dns", interfaceName};
    for (const IpAddress& server : servers) args.push_back(server.ToString());
    return args;
}

}  // namespace qv::platform
