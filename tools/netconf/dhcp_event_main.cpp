// The DHCP client's event program: EVENT with the lease in the environment.
#include <signal.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/netconf/dhcp_event.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::map<std::string, std::string> environment;
    for (const char* name :
         {"interface", "ip", "mask", "subnet", "router", "dns", "staticroutes", "msstaticroutes"}) {
        if (const char* value = std::getenv(name)) environment[name] = value;
    }
    return qv::platform::RunDhcpEvent(args, environment);
}
