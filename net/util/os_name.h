#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Kvor::Util {

// What the system reports about its version, in the terms the operating-system name
// is built from (the values are those of the Windows version record).
struct OSVersionRecord {
    static constexpr uint32_t PLATFORM_NT = 2;
    static constexpr uint32_t NT_WORKSTATION = 1;
    static constexpr uint32_t ARCH_X86 = 0;
    static constexpr uint32_t ARCH_IA64 = 6;
    static constexpr uint32_t ARCH_AMD64 = 9;
    static constexpr uint32_t SUITE_ENTERPRISE = 0x0002;
    static constexpr uint32_t SUITE_DATACENTER = 0x0080;
    static constexpr uint32_t SUITE_PERSONAL = 0x0200;
    static constexpr uint32_t SUITE_BLADE = 0x0400;
    static constexpr uint32_t SUITE_STORAGE_SERVER = 0x2000;
    static constexpr uint32_t SUITE_COMPUTE_SERVER = 0x4000;
    static constexpr uint32_t SUITE_WH_SERVER = 0x8000;

    bool known = false;     // the version could be read at all
    bool extended = false;  // the extended record (product type, suite mask, service pack) was read
    uint32_t platformId = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t servicePackMajor = 0;
    uint32_t productType = 0;
    uint32_t suiteMask = 0;
    uint32_t processorArchitecture = ARCH_X86;
    bool serverR2 = false;
    std::optional<uint32_t> productInfoType;  // set where the product information is available
};

// The name for a version record, e.g. "Windows XP Professional SP3".
std::string FormatOSName(const OSVersionRecord& record);

// The operating-system name fields of an os-release file.
struct OSRelease {
    std::string prettyName;
    std::string name;
    std::string versionId;
};
OSRelease ParseOSRelease(std::string_view text);

// "<pretty name> (Linux <kernel release>)" with ", 64-bit" or ", 32-bit" after it for
// x86 machines; "/" and control characters become blanks, the length is bounded.
std::string FormatLinuxOSName(const OSRelease& release, std::string_view kernelRelease,
                              std::string_view machine);

}  // namespace Kvor::Util
