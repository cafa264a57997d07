// netsh ARGUMENTS: the address, route and DNS commands of the adapter configuration;
// anything else is refused with exit code 1.
#include <signal.h>

#include <string>
#include <vector>

#include "platform/netconf/netsh_command.h"

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return qv::platform::RunNetsh(args);
}
