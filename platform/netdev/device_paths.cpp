/*
 * Builds the socket paths under the runtime folder, reducing the name a program opens to a single
 * file name in the device folder.
 */
#include "platform/netdev/device_paths.h"

#include <algorithm>

#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace qv::platform {
namespace {

constexpr std::string_view kUserPathPrefix = "\\\\.\\";
constexpr size_t kMaxDeviceNameLength = 64;

}  // namespace

std::string DeviceSocketFolder() { return JoinPath(RuntimeDir(), "dev"); }

Result<std::string> DeviceSocketPath(std::string_view userPath) {
    if (userPath.size() >= kUserPathPrefix.size() &&
        EqualsNoCase(userPath.substr(0, kUserPathPrefix.size()), kUserPathPrefix))
        userPath.remove_prefix(kUserPathPrefix.size());
    // Separators, "." and ".." are refused because the name becomes one path component and must
    // not lead out of the folder. "\\.\abc" and "ABC" both end at dev/ABC.
    bool plain = !userPath.empty() && userPath.size() <= kMaxDeviceNameLength && userPath != "." &&
                 userPath != ".." && std::none_of(userPath.begin(), userPath.end(), [](char c) {
                     return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
                 });
    if (!plain) return Error{win32::kInvalidName};
    return JoinPath(DeviceSocketFolder(), ToUpperAscii(userPath));
}

std::string HostControlSocketPath() { return JoinPath(RuntimeDir(), "qvdrvhost"); }

}  // namespace qv::platform
