/*
 * Decides, without touching the system, whether names, routes and addresses may be used for the
 * adapter. The netsh texts are built here from a format and its arguments, and an empty result is
 * the sign of refusal that callers must test. The route checks share one overlap rule, which also
 * drives the choice of a free IPv4 address from a fixed list. No state is kept between calls.
 */
#include "service/adapter_control/zr_driver_checks.h"

#include <algorithm>
#include <cctype>

#include "platform/base/text.h"

namespace {

constexpr std::string_view kAdapterDescription = "Quvo LAN Adapter";

// Order is preference, and every entry must parse as IPv4, because ChooseSecondAddress
// dereferences the result unchecked.
const std::vector<std::string> kCandidates = {
    "172.16.30.40",  "172.17.30.40",  "172.18.30.40", "172.19.30.40", "172.20.30.40", "172.21.30.40",
    "172.22.30.40",  "172.23.30.40",  "172.24.30.40", "172.25.30.40", "172.26.30.40", "172.27.30.40",
    "172.28.30.40",  "172.29.30.40",  "172.30.30.40", "172.31.30.40", "172.32.30.40", "192.168.30.40",
    "192.168.40.50", "192.168.50.60", "10.20.30.40",  "10.120.30.40", "10.220.30.40",
};

}  // namespace

bool IsSafeName(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string NetshText(const char* format, const std::vector<qv::platform::FormatArg>& args) {
    for (const qv::platform::FormatArg& arg : args) {
        const auto& value = arg.value();
        // Text arguments arrive as a view or a string, and both are tested; numbers need no check.
        if (const auto* view = std::get_if<std::string_view>(&value); view && !IsSafeName(*view)) return {};
        if (const auto* text = std::get_if<std::string>(&value); text && !IsSafeName(*text)) return {};
    }
    auto text = qv::platform::FormatPrintf(format, args);
    // A command that would not fit the buffer is refused rather than cut.
    if (!text || qv::platform::Utf16Length(*text) >= NETSH_COMMAND_MAX) return {};
    return *text;
}

bool IsAdapterDescription(const std::string& description) {
    auto at = description.find(kAdapterDescription);
    if (at == std::string::npos) return false;
    std::string_view rest = std::string_view(description).substr(at + kAdapterDescription.size());
    // "Quvo LAN Adapter #2" and "Quvo LAN Adapter - Miniport" match; "Quvo LAN Adapter Pro" does
    // not.
    rest = rest.substr(0, rest.find('-'));
    return std::none_of(rest.begin(), rest.end(),
                        [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

bool CollidesV4(const std::vector<qv::platform::RouteRow>& table, const qv::platform::IpPrefix& request) {
    return std::any_of(table.begin(), table.end(), [&](const qv::platform::RouteRow& row) {
        if (row.prefixLength == 0 || !row.prefix.IsV4()) return false;
        return row.prefix.SamePrefix(request.address, std::min(row.prefixLength, request.length));
    });
}

const std::vector<std::string>& CandidateAddresses() { return kCandidates; }

std::optional<std::string> ChooseSecondAddress(const std::vector<qv::platform::RouteRow>& table) {
    for (const std::string& candidate : kCandidates) {
        if (!CollidesV4(table, {*qv::platform::IpAddress::ParseV4(candidate), 32})) return candidate;
    }
    return std::nullopt;
}

int ClassifyOS(bool nt, uint32_t major, uint32_t minor) {
    if (!nt) return 4;
    // For example, 5.1 gives 1 and 6.1 gives 0, while major 10 falls through to 5.
    if (major == 5) return minor == 0 ? 2 : minor == 1 ? 1 : minor == 2 ? 3 : 5;
    if (major == 6) return minor == 0 ? 4 : 0;
    return 5;
}
