/*
 * Answers proxy auto-config's questions about the machine through the system's resolver, host name
 * and wall clock. The methods share no state, and a failed lookup comes back as an empty result
 * rather than an exception.
 */
#include "net/pac/pac_host.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace Kvor::Net::Proxy {

std::vector<std::string> CSystemPacHost::Resolve(const std::string& host, int family) {
    std::vector<std::string> addresses;
    if (host.empty()) return addresses;
    addrinfo hints{};
    hints.ai_family = family;
    // Without a socket type getaddrinfo would list the same address once for each type it
    // supports.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return addresses;
    for (addrinfo* ai = list; ai; ai = ai->ai_next) {
        char text[NI_MAXHOST];
        // NI_NUMERICHOST makes getnameinfo format the address itself instead of asking DNS for a
        // name.
        if (ai->ai_family != family ||
            ::getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.emplace_back(text);
    }
    ::freeaddrinfo(list);
    return addresses;
}

std::string CSystemPacHost::HostName() {
    // The zeroed buffer, offered one byte short, keeps a terminator even if gethostname cuts a
    // long name without writing one.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

int64_t CSystemPacHost::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace Kvor::Net::Proxy
