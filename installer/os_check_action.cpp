/*
 * Sorts a version record into one numeric OS code, with a helper for each range of major versions.
 * Check stores the code both as m_osCode and as m_result but itself returns 0, so callers must
 * read the code from GetOSCode or GetResult.
 */
#include "installer/os_check_action.h"

namespace {

using R = InstallerVersionRecord;

// Minor 0 is shared by Windows 95 and NT 4.0, so there the platform id decides.
int ClassifyOld(const R& r) {
    switch (r.minor) {
        case 0:
            return r.platformId == R::PLATFORM_WIN32_WINDOWS ? 1 : r.platformId == R::PLATFORM_NT ? 5 : 0;
        case 10:
            return 2;
        case 51:
            return 4;
        case 90:
            return 3;
        default:
            return 0;
    }
}

int ClassifyVersion5(const R& r) {
    if (r.minor > 1) return 15;
    // From here on the service pack is needed; minors above 1 were answered without it.
    if (!r.csdVersion) return 0;
    // The service pack number is the high byte of the low word.
    uint32_t servicePack = *r.csdVersion & 0xFFFF;
    if (r.minor == 1) return servicePack < 0x100 ? 11 : 14;
    // Tested before the service pack steps, so a matching keyboard gives 10 whatever the pack.
    if (r.keyboardType == 7 && (r.keyboardSubtype & 0xFF00) == 0x0D00) return 10;
    // Each bound is the next pack's number in the high byte: 0x200, service pack 2, passes the
    // first two tests and gives 8.
    if (servicePack < 0x100) return 6;
    if (servicePack < 0x200) return 7;
    if (servicePack < 0x300) return 8;
    if (servicePack < 0x400) return 9;
    return 13;
}

int ClassifyVersion6(const R& r) {
    bool workstation = r.productType == R::NT_WORKSTATION;
    // Only minor 1 is told apart; 6.0, 6.2 and later minors share 12 or 17.
    if (r.minor == 1) return workstation ? 16 : 18;
    return workstation ? 12 : 17;
}

}  // namespace

InstallerVersionRecord GetInstallerVersionRecord() {
    // This record classifies as 16. The service pack word stays unset because major 6 never reads
    // it.
    InstallerVersionRecord record;
    record.known = true;
    record.platformId = R::PLATFORM_NT;
    record.major = 6;
    record.minor = 1;
    record.productType = R::NT_WORKSTATION;
    return record;
}

namespace Setupwise {

int OSCheckAction::Classify(const InstallerVersionRecord& r) {
    if (!r.known) return OS_CODE_UNKNOWN;
    if (r.major <= 4) return ClassifyOld(r);
    if (r.major == 5) return ClassifyVersion5(r);
    if (r.major == 6) return ClassifyVersion6(r);
    return OS_CODE_UNKNOWN;
}

int OSCheckAction::Classify() {
    m_osCode = Classify(m_record);
    return m_osCode;
}

int OSCheckAction::Check() {
    m_result = Classify();
    return 0;
}

}  // namespace Setupwise
