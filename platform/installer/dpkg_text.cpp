/*
 * Turns text printed by dpkg's tools into values and answers questions about package states and
 * architectures. The parsers and SplitWords walk their text with ForEachLine and pass over lines
 * they cannot use. ParsePackageFields goes further and refuses the whole text unless its three
 * values pass the character checks. The functions work on their arguments alone and keep no state.
 */
#include "platform/installer/dpkg_text.h"

#include <algorithm>

#include "platform/base/text.h"

namespace qv::platform {
namespace {

// dpkg refuses control files above this size; nothing larger is read.
constexpr size_t kMaxFieldsText = 1 << 20;
constexpr size_t kMaxWord = 256;

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Debian's rule: lower-case letters, digits, '+', '-' and '.', at least two, starting
// with a letter or digit.
bool IsPackageName(std::string_view name) {
    // The first character cannot be '-', so a name cannot be taken for a command-line option.
    if (name.size() < 2 || name.size() > kMaxWord || !IsLowerAlnum(name[0])) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return IsLowerAlnum(c) || c == '+' || c == '-' || c == '.'; });
}

// Stricter than a package name in its characters ('+' and '.' are refused), but one character is
// enough.
bool IsArchitecture(std::string_view name) {
    if (name.empty() || name.size() > kMaxWord || !IsLowerAlnum(name[0])) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return IsLowerAlnum(c) || c == '-'; });
}

// Accepts forms such as "1:2.3-4~rc1". Only the characters and the leading digit are checked, not
// where the colon or the hyphen stands.
bool IsVersion(std::string_view version) {
    if (version.empty() || version.size() > kMaxWord || !(version[0] >= '0' && version[0] <= '9'))
        return false;
    return std::all_of(version.begin(), version.end(), [](char c) {
        return IsLowerAlnum(c) || (c >= 'A' && c <= 'Z') || c == '.' || c == '+' || c == '-' || c == '~' ||
               c == ':';
    });
}

// Returns a view into the same text. The carriage return is cut at the end only, where lines
// ending in "\r\n" leave one.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// Visits lines without their newline, empty ones included: "a\n\nb" gives "a", "" and "b". A
// newline at the very end adds no further line. The views are good only as long as the text is.
template <class Visit>
void ForEachLine(std::string_view text, Visit&& visit) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        visit(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::optional<PackageFields> ParsePackageFields(std::string_view text) {
    if (text.size() > kMaxFieldsText) return std::nullopt;
    PackageFields fields;
    ForEachLine(text, [&](std::string_view line) {
        // Continuation lines start with a blank; passing over them keeps a description line like "
        // Version: 9" from replacing the real field.
        if (line.empty() || line[0] == ' ' || line[0] == '\t') return;
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        std::string_view name = line.substr(0, colon);
        std::string value(Trim(line.substr(colon + 1)));
        // When a field is repeated, the last one wins.
        if (EqualsNoCase(name, "Package")) fields.package = value;
        if (EqualsNoCase(name, "Architecture")) fields.architecture = value;
        if (EqualsNoCase(name, "Version")) fields.version = value;
    });
    // A missing field is still empty here and fails its check like a malformed one.
    if (!IsPackageName(fields.package) || !IsArchitecture(fields.architecture) || !IsVersion(fields.version))
        return std::nullopt;
    return fields;
}

std::vector<PackageStatus> ParsePackageStatus(std::string_view text) {
    std::vector<PackageStatus> list;
    ForEachLine(text, [&](std::string_view line) {
        size_t first = line.find('\t');
        if (first == std::string_view::npos) return;
        size_t second = line.find('\t', first + 1);
        // Exactly two tabs are required: "bash\tamd64\tinstalled" passes, while a line with one
        // tab or three is dropped.
        if (second == std::string_view::npos || line.find('\t', second + 1) != std::string_view::npos) return;
        PackageStatus status{std::string(line.substr(0, first)),
                             std::string(line.substr(first + 1, second - first - 1)),
                             std::string(Trim(line.substr(second + 1)))};
        // An empty architecture is let through; a line without a name or a status is not.
        if (status.package.empty() || status.status.empty()) return;
        list.push_back(std::move(status));
    });
    return list;
}

// States in between, such as "unpacked" or "half-installed", count as having files; an empty
// status does not.
bool StatusHasFiles(std::string_view status) {
    return !status.empty() && status != "not-installed" && status != "config-files";
}

int ArchitectureBits(std::string_view architecture) {
    struct Entry {
        std::string_view name;
        int bits;
    };
    // The bits are those of a pointer, which is why x32 stands at 32 although it runs on 64-bit
    // processors.
    static constexpr Entry kTable[] = {
        {"amd64", 64},    {"arm64", 64},   {"ppc64el", 64}, {"s390x", 64}, {"riscv64", 64},
        {"mips64el", 64}, {"loong64", 64}, {"alpha", 64},   {"ia64", 64},  {"ppc64", 64},
        {"sparc64", 64},  {"i386", 32},    {"armhf", 32},   {"armel", 32}, {"mipsel", 32},
        {"powerpc", 32},  {"hppa", 32},    {"m68k", 32},    {"sh4", 32},   {"x32", 32},
    };
    for (const Entry& entry : kTable)
        if (entry.name == architecture) return entry.bits;
    return 0;
}

// With native "amd64" and foreign "i386", packages for "i386" fit and those for "arm64" do not.
bool ArchitectureFits(std::string_view architecture, std::string_view native,
                      const std::vector<std::string>& foreign) {
    if (architecture == "all" || architecture == native) return true;
    return std::find(foreign.begin(), foreign.end(), architecture) != foreign.end();
}

std::vector<std::string> SplitWords(std::string_view text) {
    std::vector<std::string> words;
    ForEachLine(text, [&](std::string_view line) {
        line = Trim(line);
        // Overlong lines are dropped, not shortened. Blanks inside a line do not split it.
        if (!line.empty() && line.size() <= kMaxWord) words.emplace_back(line);
    });
    return words;
}

}  // namespace qv::platform
