#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

// The result numbers of Windows Installer's calls that the installer and the uninstall
// helper act on.
namespace msi {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kUserExit = 1602;             // the installation was cancelled
inline constexpr uint32_t kInstallFailure = 1603;       // it failed (and was rolled back)
inline constexpr uint32_t kUnknownProduct = 1605;       // no such product is installed
inline constexpr uint32_t kPackageOpenFailed = 1619;    // the package cannot be opened
inline constexpr uint32_t kPlatformUnsupported = 1633;  // a package for another architecture
inline constexpr uint32_t kProductVersion = 1638;       // the product is installed already
}  // namespace msi

// User-interface levels (the basic level with the hidden cancel button is 0x23).
inline constexpr uint32_t kInstallUiDefault = 1;
inline constexpr uint32_t kInstallUiNone = 2;
inline constexpr uint32_t kInstallUiBasic = 3;
inline constexpr uint32_t kInstallUiHideCancel = 0x20;

// Log modes (errors and warnings is 6).
inline constexpr uint32_t kInstallLogError = 0x2;
inline constexpr uint32_t kInstallLogWarning = 0x4;

enum class ProductState {
    kUnknown,    // not a product of the product table
    kAbsent,     // not installed
    kInstalled,  // its package's files are on the system
};

// Windows Installer's part, carried by dpkg: a package is a .deb file, and a product is
// the package that the product table names for its code. Like Windows Installer's, the
// user-interface level and the log are settings of the process; each installation or
// removal writes dpkg's output to the log. Installing and removing need root.

// Records the level for the calls that follow; the level it replaces.
uint32_t SetInstallUiLevel(uint32_t level);
uint32_t InstallUiLevel();

// Every later installation and removal writes its log here: the file is replaced by
// each unless append is set. An empty path turns the log off. The log is never written
// through a symbolic link or into anything but a regular file.
uint32_t EnableInstallLog(uint32_t mode, const std::string& path, bool append);

// Installs a package file: 2 when there is no such file, 1619 when it is not a package,
// 1633 when it is for an architecture this system does not run, 1638 when its package
// is installed already, 1603 when dpkg fails (what it left is removed again), 1602
// when dpkg was ended by a signal, 0 when it is installed.
uint32_t InstallProduct(const std::string& packagePath);

// Removes a product with everything its package made (dpkg's purge): 1605 for a code
// that is not in the product table or a product that is not installed, 1603 when dpkg
// fails, 1602 when it was ended by a signal, 0 when it is gone.
uint32_t RemoveProduct(std::string_view productCode);

ProductState QueryProductState(std::string_view productCode);

}  // namespace qv::platform
