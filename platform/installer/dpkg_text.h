#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// What a package file says about itself, as `dpkg-deb --field FILE Package Architecture
// Version` prints it.
struct PackageFields {
    std::string package;
    std::string architecture;
    std::string version;
};

// Reads the "Name: value" lines (names without regard to case; continuation lines and
// other fields are passed over). Null when the text is larger than a control file may
// be, or when the package name, architecture or version is missing or not one that
// Debian allows, so that what comes back is safe to hand to dpkg as an argument.
std::optional<PackageFields> ParsePackageFields(std::string_view text);

// One instance of a package in dpkg's database.
struct PackageStatus {
    std::string package;
    std::string architecture;
    std::string status;  // the status word: "installed", "config-files", "unpacked", ...
};

// The format that ParsePackageStatus reads, for `dpkg-query --show --showformat`.
inline constexpr std::string_view kPackageStatusFormat =
    "${Package}\\t${Architecture}\\t${db:Status-Status}\\n";
// One tab-separated line per instance; lines that are not three fields are passed over.
std::vector<PackageStatus> ParsePackageStatus(std::string_view text);

// Whether the package's files are on the system: any state but not installed and only
// its configuration files left.
bool StatusHasFiles(std::string_view status);

// The word size of a Debian architecture; 0 for a name this table does not know.
int ArchitectureBits(std::string_view architecture);

// Whether a package of this architecture can be installed on a system of the native
// architecture with these foreign ones ("all" fits any).
bool ArchitectureFits(std::string_view architecture, std::string_view native,
                      const std::vector<std::string>& foreign);

// The words of dpkg's one-word-a-line output (--print-architecture and the like).
std::vector<std::string> SplitWords(std::string_view text);

}  // namespace qv::platform
