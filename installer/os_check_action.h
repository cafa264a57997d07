#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "installer/check_action.h"

// What the installer reads about the system's version: the extended version record, the
// service-pack word kept in the registry and the keyboard type.
struct InstallerVersionRecord {
    static constexpr uint32_t PLATFORM_WIN32_WINDOWS = 1;
    static constexpr uint32_t PLATFORM_NT = 2;
    static constexpr uint32_t NT_WORKSTATION = 1;

    bool known = false;  // the version could be read at all
    uint32_t platformId = 0;
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t productType = 0;
    std::optional<uint32_t> csdVersion;  // the DWORD "CSDVersion"; none when it cannot be read
    int keyboardType = 0;
    int keyboardSubtype = 0;
};

// This machine's record: the system reports itself as version 6.1 of the NT platform on
// a workstation, the newer system the product's code was written for.
InstallerVersionRecord GetInstallerVersionRecord();

// The OS codes the installer accepts (Vista and later 6.x workstations, XP with a service
// pack, 6.1 workstations) beside the others of the classification.
inline constexpr int OS_CODE_UNKNOWN = 0;
inline constexpr int OS_CODE_VISTA = 12;
inline constexpr int OS_CODE_XP_SP = 14;
inline constexpr int OS_CODE_SERVER_2003 = 15;
inline constexpr int OS_CODE_WIN7 = 16;

namespace Setupwise {

// The check that turns the system's version into an OS code.
class OSCheckAction : public CheckAction {
public:
    explicit OSCheckAction(std::string name, InstallerVersionRecord record = GetInstallerVersionRecord())
        : CheckAction(std::move(name)), m_record(std::move(record)) {}

    // Classifies; the code becomes the result. Returns 0.
    int Check() override;
    // The code of the object's record, kept in the object too.
    int Classify();
    static int Classify(const InstallerVersionRecord& record);

    int GetOSCode() const { return m_osCode; }

private:
    InstallerVersionRecord m_record;
    int m_osCode = 0;
};

}  // namespace Setupwise
