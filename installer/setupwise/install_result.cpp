/*
 * Turns the package installer's result code into the wizard's next page and its text.
 */
#include "installer/setupwise/install_result.h"

InstallResultPage PageForInstallResult(uint32_t result) {
    switch (result) {
        case 0:
            return {"ownerfinish", std::nullopt};
        // A missing file and a package that cannot be opened share one text.
        case 2:
        case 1619:
            return {"error", "ER_PKG_NOTFOUND"};
        case 1602:
            return {"error", "ER_CANCELED"};
        case 1603:
            return {"error", "ER_FAILURE"};
        case 1633:
            return {"error", "ER_UNSUP_PLATFORM"};
        case 1638:
            return {"error", "ER_PRODUCT_VERSION"};
        default:
            // A code without a text of its own shows its number: 1605 gives "Error:1605".
            return {"error", "Error:" + std::to_string(result)};
    }
}
