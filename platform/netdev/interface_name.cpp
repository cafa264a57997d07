/*
 * Decides whether a string can name a Linux interface; the cast to unsigned char lets bytes from
 * 0x80 up pass where plain char is signed.
 */
#include "platform/netdev/interface_name.h"

#include <algorithm>
#include <cstddef>

namespace qv::platform {
namespace {

// IFNAMSIZ less its terminator.
constexpr size_t kInterfaceNameMax = 15;

}  // namespace

bool IsValidInterfaceName(std::string_view name) {
    if (name.empty() || name.size() > kInterfaceNameMax || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == ':' || static_cast<unsigned char>(c) <= 0x20 || c == 0x7F;
    });
}

}  // namespace qv::platform
