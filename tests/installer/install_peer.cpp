// The installer layer from the command line, for tests that install into a throwaway
// copy of the system:
//   qv_install_peer install PACKAGE [LOG]   prints the result number
//   qv_install_peer remove PRODUCT-CODE     prints the result number
//   qv_install_peer state PRODUCT-CODE      prints installed, absent or unknown
#include <cstdio>
#include <string>

#include "platform/installer/package_installer.h"

using namespace qv::platform;

int main(int argc, char** argv) {
    std::string action = argc > 1 ? argv[1] : "";
    if (action == "install" && (argc == 3 || argc == 4)) {
        if (argc == 4) EnableInstallLog(kInstallLogError | kInstallLogWarning, argv[3], true);
        std::printf("%u\n", InstallProduct(argv[2]));
        return 0;
    }
    if (action == "remove" && argc == 3) {
        std::printf("%u\n", RemoveProduct(argv[2]));
        return 0;
    }
    if (action == "state" && argc == 3) {
        ProductState state = QueryProductState(argv[2]);
        std::puts(state == ProductState::kInstalled ? "installed"
                  : state == ProductState::kAbsent  ? "absent"
                                                    : "unknown");
        return 0;
    }
    std::fputs("usage: qv_install_peer install PACKAGE [LOG] | remove CODE | state CODE\n", stderr);
    return 2;
}
