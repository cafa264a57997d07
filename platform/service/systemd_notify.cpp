/*
 * Hands state messages to the socket named by NOTIFY_SOCKET: FromEnvironment reads and clears the
 * variable, then each Send opens its own datagram socket and reports failures as a Status.
 */
#include "platform/service/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/base/unique_fd.h"

namespace qv::platform {

std::optional<SystemdNotifier> SystemdNotifier::FromEnvironment() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (!path || !*path) return std::nullopt;
    // The path is copied before unsetenv, since the pointer from getenv need not stay valid after
    // it.
    SystemdNotifier notifier{std::string(path)};
    ::unsetenv("NOTIFY_SOCKET");
    return notifier;
}

Status SystemdNotifier::Send(std::string_view message) const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.empty() || path_.size() >= sizeof(address.sun_path)) return Error{win32::kInvalidParameter};
    if (path_[0] != '/' && path_[0] != '@') return Error{win32::kInvalidParameter};
    std::memcpy(address.sun_path, path_.data(), path_.size());
    if (path_[0] == '@') address.sun_path[0] = '\0';
    // No terminating zero is counted, as every byte belongs to an abstract name: 15 characters
    // give the offset plus 15.
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size());
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return ErrorFromErrno(errno);
    ssize_t sent = ::sendto(fd.Get(), message.data(), message.size(), MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&address), length);
    if (sent < 0) return ErrorFromErrno(errno);
    if (static_cast<size_t>(sent) != message.size()) return Error{win32::kGenFailure};
    return {};
}

}  // namespace qv::platform
