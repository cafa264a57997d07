// ipconfig /release|/renew [ADAPTER]: the adapter's DHCP client releases or renews its
// lease; anything else is refused with exit code 1.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/netconf/ipconfig_command.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return qv::platform::RunIpconfig(args);
}
