/*
 * Builds a readable operating-system name, either from a Windows version record or from os-release
 * text with the kernel's release and machine. For Windows, FormatOSName lets NtName choose the
 * product by version number and append an edition, then adds service pack and word size. For
 * Linux, ParseOSRelease extracts three fields and FormatLinuxOSName joins, cleans and shortens
 * them. The functions keep no state, and the Windows name pieces bring their own leading blank so
 * that they can simply be appended.
 */
#include "net/util/os_name.h"

#include <array>
#include <utility>

namespace Kvor::Util {
namespace {

using R = OSVersionRecord;

// Edition texts by product type code. A code without an entry adds nothing to the name.
constexpr std::array<std::pair<uint32_t, const char*>, 17> kProductEditions{{
    {1, " Ultimate Edition"},
    {2, " Home Basic Edition"},
    {3, " Home Premium Edition"},
    {4, " Enterprise Edition"},
    {6, " Business Edition"},
    {7, " Standard Edition"},
    {8, " Datacenter Edition"},
    {9, " Small Business Server"},
    {10, " Enterprise Edition"},
    {11, " Starter Edition"},
    {12, " Datacenter Edition (core installation)"},
    {13, " Standard Edition (core installation)"},
    {14, " Enterprise Edition (core installation)"},
    {15, " Enterprise Edition for Itanium-based Systems"},
    {17, " Web Server Edition"},
    {18, " Cluster Server Edition"},
    {25, " Small Business Server Premium Edition"},
}};

// In bytes, counted before the word-size suffix is added.
constexpr size_t kLinuxNameMax = 128;

bool Has(const R& r, uint32_t suite) { return (r.suiteMask & suite) != 0; }
bool Workstation(const R& r) { return r.productType == R::NT_WORKSTATION; }

std::string ProductEdition(uint32_t type) {
    for (const auto& [code, text] : kProductEditions)
        if (code == type) return text;
    return {};
}

// Datacenter is tested before Enterprise because a mask may carry both bits: 0x0082 gives "
// Datacenter Server".
std::string Windows2000Edition(const R& r) {
    if (Workstation(r)) return " Professional";
    if (Has(r, R::SUITE_DATACENTER)) return " Datacenter Server";
    if (Has(r, R::SUITE_ENTERPRISE)) return " Advanced Server";
    return " Server";
}

std::string Server2003Name(const R& r) {
    if (r.serverR2) return " Server 2003 R2,";
    if (r.suiteMask == R::SUITE_STORAGE_SERVER) return " Storage Server 2003";
    if (r.suiteMask == R::SUITE_WH_SERVER) return " Home Server";
    if (Workstation(r) && r.processorArchitecture == R::ARCH_AMD64) return " XP Professional x64 Edition";
    return " Server 2003,";
}

// The processor is decided first, then the suite bits from the most specific down. An AMD64 server
// with only SUITE_ENTERPRISE set becomes "Windows Server 2003, Enterprise x64 Edition".
// Workstations get nothing here, as the x64 name from Server2003Name already includes its edition.
std::string Server2003Edition(const R& r) {
    if (Workstation(r)) return {};
    if (r.processorArchitecture == R::ARCH_IA64) {
        if (Has(r, R::SUITE_DATACENTER)) return " Datacenter Edition for Itanium-based Systems";
        if (Has(r, R::SUITE_ENTERPRISE)) return " Enterprise Edition for Itanium-based Systems";
        return {};
    }
    if (r.processorArchitecture == R::ARCH_AMD64) {
        if (Has(r, R::SUITE_DATACENTER)) return " Datacenter x64 Edition";
        if (Has(r, R::SUITE_ENTERPRISE)) return " Enterprise x64 Edition";
        return " Standard x64 Edition";
    }
    if (Has(r, R::SUITE_COMPUTE_SERVER)) return " Compute Cluster Edition";
    if (Has(r, R::SUITE_DATACENTER)) return " Datacenter Edition";
    if (Has(r, R::SUITE_ENTERPRISE)) return " Enterprise Edition";
    if (Has(r, R::SUITE_BLADE)) return " Web Edition";
    return " Standard Edition";
}

std::string NtName(const R& r) {
    if (r.major <= 4) return " NT";
    std::string text = "Windows";
    if (r.major == 6) {
        if (r.minor == 0) text += Workstation(r) ? " Vista" : " Server 2008";
        if (r.minor == 1) text += Workstation(r) ? " 7" : " Server 2008 R2";
        if (r.productInfoType) text += ProductEdition(*r.productInfoType);
    } else if (r.major == 5 && r.minor == 0) {
        text += " 2000" + Windows2000Edition(r);
    } else if (r.major == 5 && r.minor == 1) {
        text += Has(r, R::SUITE_PERSONAL) ? " XP Home Edition" : " XP Professional";
    } else if (r.major == 5 && r.minor == 2) {
        text += Server2003Name(r) + Server2003Edition(r);
    }
    return text;
}

// Undoes the shell quoting of one os-release value.
std::string Unquote(std::string_view value) {
    // Single quotes have no escapes in the shell, so the inside is taken as it stands.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // The backslash is dropped and the character after it kept, whatever it is. A backslash at
        // the very end has nothing to escape and stays.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

// Cuts at a character boundary of UTF-8 text.
void Truncate(std::string& text, size_t max) {
    if (text.size() <= max) return;
    // text[cut] is the first byte to go. If it continues a character, the cut moves back to that
    // character's lead byte: a three-byte character at 127 to 129 with max 128 is dropped whole,
    // leaving 127 bytes.
    size_t cut = max;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

}  // namespace

// Version 6.1 on an AMD64 workstation with product type 1 and service pack 1 gives "Windows 7
// Ultimate Edition SP1, 64-bit".
std::string FormatOSName(const OSVersionRecord& r) {
    if (!r.known) return "Unknown OS Type";
    std::string text = r.extended ? "" : "Unknown OS Type";
    if (r.platformId == R::PLATFORM_NT) text = NtName(r);
    if (r.servicePackMajor > 0) text += " SP" + std::to_string(r.servicePackMajor);
    // Older versions get no suffix here, and neither does an Itanium processor.
    if (r.major >= 6) {
        if (r.processorArchitecture == R::ARCH_AMD64) text += ", 64-bit";
        if (r.processorArchitecture == R::ARCH_X86) text += ", 32-bit";
    }
    return text;
}

OSRelease ParseOSRelease(std::string_view text) {
    OSRelease release;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Must come before Unquote, which recognises a closing quote only as the last character.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        // Splits at the first "=", so a value may contain more of them. Blank lines are skipped,
        // and a commented "#NAME=x" has the key "#NAME", which matches nothing.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = line.substr(0, eq);
        std::string value = Unquote(line.substr(eq + 1));
        // A key that appears twice keeps its last value.
        if (key == "PRETTY_NAME") release.prettyName = value;
        if (key == "NAME") release.name = value;
        if (key == "VERSION_ID") release.versionId = value;
    }
    return release;
}

std::string FormatLinuxOSName(const OSRelease& release, std::string_view kernelRelease,
                              std::string_view machine) {
    std::string name = release.prettyName;
    if (name.empty())
        name = release.versionId.empty() ? release.name : release.name + " " + release.versionId;
    if (name.empty()) name = "Linux";
    std::string text = name + " (Linux " + std::string(kernelRelease) + ")";
    // The cast matters where char is signed: UTF-8 bytes from 0x80 up would otherwise be negative
    // and turn into blanks.
    for (char& c : text)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    // Shortening before the suffix is added keeps ", 64-bit" intact on long names, so the result
    // can reach 136 bytes.
    Truncate(text, kLinuxNameMax);
    if (machine == "x86_64") text += ", 64-bit";
    // Matches i386, i486, i586 and i686.
    if (machine.size() == 4 && machine[0] == 'i' && machine.substr(2) == "86") text += ", 32-bit";
    return text;
}

}  // namespace Kvor::Util
