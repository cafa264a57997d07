// The text of user.dat as it comes off the disk, converted into the settings and back.
// Whatever loads must save, load again to the same settings, and never yield a marked
// (protected) text as the proxy password; category lists read back as written.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/config_user.h"

namespace {

class FuzzUser : public CConfigUser {
public:
    bool Read(std::string_view text) { return CreateXMLDocument(text) && SetParam(); }
    bool Write() { return GetParam(); }
    std::string Xml() { return GetRoot()->GetXML(); }
};

void CheckCategoryList(std::string_view text) {
    uint32_t mask = ParseCategoryList(text);
    uint32_t again = ParseCategoryList(FormatCategoryList(mask));
    if (again != (mask ? mask : USER_LOG_CATEGORY_ALL)) std::abort();
}

bool SameSettings(CConfigUser& a, CConfigUser& b) {
    const auto& la = *a.GetLogInfo();
    const auto& lb = *b.GetLogInfo();
    const auto& pa = *a.GetProxyInfo();
    const auto& pb = *b.GetProxyInfo();
    return la.GetPathname() == lb.GetPathname() && la.GetLog() == lb.GetLog() &&
           la.GetDebugLog() == lb.GetDebugLog() && a.GetSCInfo()->GetX() == b.GetSCInfo()->GetX() &&
           a.GetSCInfo()->GetY() == b.GetSCInfo()->GetY() && pa.GetConnSelect() == pb.GetConnSelect() &&
           pa.GetProxyHost() == pb.GetProxyHost() && pa.GetProxyPort() == pb.GetProxyPort() &&
           pa.GetProxyAuth() == pb.GetProxyAuth() && pa.GetProxyUser() == pb.GetProxyUser() &&
           pa.GetProxyPassword() == pb.GetProxyPassword();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckCategoryList(input);

    FuzzUser user;
    if (!user.Read(input)) return 0;
    if (user.GetProxyInfo()->GetProxyPassword().find(PROXY_PASSWORD_MARK) != std::string::npos) std::abort();
    // Without a machine id a password cannot be written; that save fails by design.
    if (!user.Write()) return 0;
    FuzzUser again;
    if (!again.Read(user.Xml()) || !SameSettings(user, again)) std::abort();
    return 0;
}
