// qvhelper: ends qvapp and the service, deletes the startup shortcut and removes the
// installed product. Usage: qvhelper /Uninstall | qvhelper PRODUCT-CODE
#include <csignal>
#include <string>
#include <vector>

#include "tools/uninstall/uninstall_helper.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    return RunUninstallHelper(std::vector<std::string>(argv, argv + argc));
}
