// The OS codes of the installer's check, row by row, and the check's own record.
#include <gtest/gtest.h>

#include "installer/os_check_action.h"

namespace {

using R = InstallerVersionRecord;
using Setupwise::OSCheckAction;

// Checks how version records are turned into the installer's OS codes. Record builds such a record
// from bare numbers, and its defaults describe a workstation with no CSD value and a keyboard of
// type 4, so a row names only what matters to it. The first test feeds records straight to
// Classify, the second follows one through an action object, and the last passes no record at all.
R Record(uint32_t platform, uint32_t major, uint32_t minor, uint32_t productType = R::NT_WORKSTATION,
         std::optional<uint32_t> csd = std::nullopt, int keyboard = 4, int subtype = 0) {
    R record;
    record.known = true;
    record.platformId = platform;
    record.major = major;
    record.minor = minor;
    record.productType = productType;
    // No value is not the same as zero: 5.1 with 0 gives code 11, while 5.1 with no value gives 0.
    record.csdVersion = csd;
    record.keyboardType = keyboard;
    record.keyboardSubtype = subtype;
    return record;
}

constexpr uint32_t NT = R::PLATFORM_NT;
constexpr uint32_t W9X = R::PLATFORM_WIN32_WINDOWS;
// Splits the 6.x rows: 6.0 gives 12 for a workstation and 17 for this type, 6.1 gives 16 and 18.
constexpr uint32_t SERVER = 3;

struct Row {
    const char* what;
    R record;
    int code;
};

TEST(OSCheckActionTest, ClassifiesEveryVersionAsTheTableSays) {
    // The low word of the CSD value decides: 0x2000000 has a low word of 0 and gives 11 like plain
    // XP. For 5.0 with 0x400, keyboard 7 of subtype 0x0D01 turns 13 into 10.
    const Row rows[] = {
        {"unreadable version", R{}, 0},
        {"95", Record(W9X, 4, 0), 1},
        {"98", Record(W9X, 4, 10), 2},
        {"Me", Record(W9X, 4, 90), 3},
        {"NT 3.51", Record(NT, 3, 51), 4},
        {"NT 4.0", Record(NT, 4, 0), 5},
        {"4.0 on an unknown platform", Record(0, 4, 0), 0},
        {"4.5", Record(NT, 4, 5), 0},
        {"2000", Record(NT, 5, 0, 1, 0), 6},
        {"2000 SP1", Record(NT, 5, 0, 1, 0x100), 7},
        {"2000 SP2", Record(NT, 5, 0, 1, 0x200), 8},
        {"2000 SP3", Record(NT, 5, 0, 1, 0x300), 9},
        {"2000 with a Japanese keyboard of subtype 0x0D01", Record(NT, 5, 0, 1, 0x400, 7, 0x0D01), 10},
        {"2000, keyboard 7 of another subtype", Record(NT, 5, 0, 1, 0x400, 7, 0x0C01), 13},
        {"XP", Record(NT, 5, 1, 1, 0), 11},
        {"2000 SP4", Record(NT, 5, 0, 1, 0x400), 13},
        {"2000 SP5, only the low word counts", Record(NT, 5, 0, 1, 0xFFFF0500), 13},
        {"XP SP1", Record(NT, 5, 1, 1, 0x100), 14},
        {"XP SP2", Record(NT, 5, 1, 1, 0x200), 14},
        {"XP SP2 in the high word only", Record(NT, 5, 1, 1, 0x2000000), 11},
        {"XP without a readable CSDVersion", Record(NT, 5, 1, 1), 0},
        {"Server 2003", Record(NT, 5, 2), 15},
        {"Vista", Record(NT, 6, 0), 12},
        {"Windows 8 on a workstation", Record(NT, 6, 2), 12},
        {"Windows 7", Record(NT, 6, 1), 16},
        {"Server 2008", Record(NT, 6, 0, SERVER), 17},
        {"Server 2008 R2", Record(NT, 6, 1, SERVER), 18},
        {"a major version above 6", Record(NT, 10, 0), 0},
    };
    for (const Row& row : rows) EXPECT_EQ(OSCheckAction::Classify(row.record), row.code) << row.what;
}

TEST(OSCheckActionTest, CheckKeepsTheCodeAsItsResultAndFormatsIt) {
    OSCheckAction check("os", Record(NT, 5, 1, 1, 0x200));
    EXPECT_EQ(check.ToString(), "os=0");
    // The return value is 0 although the code is 14; the code is read through the getters, and the
    // text shows 0 until Check has run.
    EXPECT_EQ(check.Check(), 0);
    EXPECT_EQ(check.GetResult(), OS_CODE_XP_SP);
    EXPECT_EQ(check.GetOSCode(), OS_CODE_XP_SP);
    EXPECT_EQ(check.ToString(), "os=14");
    EXPECT_EQ(check.GetValue(), "");
}

TEST(OSCheckActionTest, ThisSystemIsAnAcceptedWorkstation) {
    OSCheckAction check("");
    check.Check();
    EXPECT_EQ(check.GetResult(), OS_CODE_WIN7);
}

}  // namespace
