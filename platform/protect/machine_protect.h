#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::platform {

// Protection of small secrets bound to this machine, the part of the local-machine data
// protection that the system's settings need: AES-256-GCM under a key derived with
// HKDF-SHA256 from the machine id and the caller's purpose label.
//
// Every program on the machine can undo it, whatever its user (the service runs as root,
// the user interface as the user, and both read the same settings); a copy of the sealed
// text on another machine, in a backup or in a support report cannot. It hides a secret
// from whoever reads the file elsewhere, not from a local user who may read both the file
// and the machine id.
//
// The machine id is that of systemd (/etc/machine-id, else /var/lib/dbus/machine-id):
// 32 lower-case hexadecimal digits. Tests point QUVONET_MACHINE_ID_FILE at a file of
// their own.

// The sealed text of a secret: standard Base64 of a 12-byte nonce, the ciphertext and the
// 16-byte tag. kNotFound when the machine has no usable id; kInvalidParameter for a
// secret above the size bound.
Result<std::string> ProtectForMachine(std::string_view secret, std::string_view purpose);

// The secret again. kInvalidData when the text is not a sealed text of this machine and
// purpose (damaged, another machine, another purpose); kNotFound as above.
Result<std::string> UnprotectForMachine(std::string_view sealed, std::string_view purpose);

// The largest secret that is sealed.
inline constexpr size_t kMaxProtectedSecret = 64 * 1024;

}  // namespace qv::platform
