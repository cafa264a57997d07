/*
 * Compares the system names built from Windows version records, from os-release text and from the
 * running Linux system with the exact or general form they must have. Small builders make a
 * record, optionally amend a copy of it, and a parameterized test formats it and compares the full
 * text. The Linux tests first parse the quoting of os-release, then pass ready-made fields to the
 * formatter, and finally check the name of the real machine, where only its form can be known.
 */
#include "net/util/os_name.h"

#include <gtest/gtest.h>

#include "net/util/util.h"

using Kvor::Util::FormatOSName;
using Kvor::Util::OSVersionRecord;

namespace {

using R = OSVersionRecord;

// Fills a complete NT record whose defaults are 32-bit x86 with no service pack and no suite. The
// product type and the R2 flag are not set here, so a case that depends on them has to wrap the
// result in WithProduct or WithR2.
R Nt(uint32_t major, uint32_t minor, uint32_t productType, uint32_t arch = R::ARCH_X86, uint32_t sp = 0,
     uint32_t suite = 0) {
    R r;
    r.known = true;
    r.extended = true;
    r.platformId = R::PLATFORM_NT;
    r.major = major;
    r.minor = minor;
    r.productType = productType;
    r.processorArchitecture = arch;
    r.servicePackMajor = sp;
    r.suiteMask = suite;
    return r;
}

// Takes the record by value and returns the changed copy, so calls can be nested around Nt within
// the table.
R WithProduct(R r, uint32_t product) {
    r.productInfoType = product;
    return r;
}

R WithR2(R r) {
    r.serverR2 = true;
    return r;
}

constexpr uint32_t kWorkstation = R::NT_WORKSTATION;
constexpr uint32_t kServer = 3;

struct NameCase {
    R record;
    const char* name;
};

class OSNameExamples : public testing::TestWithParam<NameCase> {};

TEST_P(OSNameExamples, FormatTheVersionRecord) {
    // The full text is compared, so spaces, commas and the order of the parts count as well.
    EXPECT_EQ(FormatOSName(GetParam().record), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OSNameExamples,
    testing::Values(
        NameCase{Nt(5, 1, kWorkstation, R::ARCH_X86, 3), "Windows XP Professional SP3"},
        NameCase{WithProduct(Nt(6, 1, kWorkstation, R::ARCH_AMD64, 1), 3),
                 "Windows 7 Home Premium Edition SP1, 64-bit"},
        NameCase{Nt(5, 1, kWorkstation, R::ARCH_X86, 2, R::SUITE_PERSONAL), "Windows XP Home Edition SP2"},
        NameCase{WithProduct(Nt(6, 0, kWorkstation), 1), "Windows Vista Ultimate Edition, 32-bit"},
        NameCase{WithProduct(Nt(6, 0, kServer, R::ARCH_AMD64, 2), 12),
                 "Windows Server 2008 Datacenter Edition (core installation) SP2, 64-bit"},
        NameCase{Nt(6, 1, kServer, R::ARCH_IA64), "Windows Server 2008 R2"},
        NameCase{WithProduct(Nt(6, 2, kWorkstation, R::ARCH_AMD64), 99), "Windows, 64-bit"},
        NameCase{Nt(5, 0, kWorkstation, R::ARCH_X86, 4), "Windows 2000 Professional SP4"},
        NameCase{Nt(5, 0, kServer, R::ARCH_X86, 0, R::SUITE_DATACENTER), "Windows 2000 Datacenter Server"},
        NameCase{Nt(5, 0, kServer, R::ARCH_X86, 0, R::SUITE_ENTERPRISE), "Windows 2000 Advanced Server"},
        NameCase{Nt(5, 0, kServer), "Windows 2000 Server"},
        NameCase{WithR2(Nt(5, 2, kServer, R::ARCH_X86, 2)), "Windows Server 2003 R2, Standard Edition SP2"},
        NameCase{Nt(5, 2, kServer, R::ARCH_X86, 0, R::SUITE_STORAGE_SERVER),
                 "Windows Storage Server 2003 Standard Edition"},
        NameCase{Nt(5, 2, kServer, R::ARCH_X86, 0, R::SUITE_WH_SERVER),
                 "Windows Home Server Standard Edition"},
        NameCase{Nt(5, 2, kWorkstation, R::ARCH_AMD64, 2), "Windows XP Professional x64 Edition SP2"},
        NameCase{Nt(5, 2, kServer, R::ARCH_IA64, 0, R::SUITE_DATACENTER),
                 "Windows Server 2003, Datacenter Edition for Itanium-based Systems"},
        NameCase{Nt(5, 2, kServer, R::ARCH_IA64), "Windows Server 2003,"},
        NameCase{Nt(5, 2, kServer, R::ARCH_AMD64, 0, R::SUITE_ENTERPRISE),
                 "Windows Server 2003, Enterprise x64 Edition"},
        NameCase{Nt(5, 2, kServer, R::ARCH_AMD64), "Windows Server 2003, Standard x64 Edition"},
        NameCase{Nt(5, 2, kServer, R::ARCH_X86, 0, R::SUITE_COMPUTE_SERVER | R::SUITE_DATACENTER),
                 "Windows Server 2003, Compute Cluster Edition"},
        NameCase{Nt(5, 2, kServer, R::ARCH_X86, 0, R::SUITE_BLADE), "Windows Server 2003, Web Edition"},
        NameCase{Nt(4, 0, kWorkstation, R::ARCH_X86, 6), " NT SP6"}, NameCase{R{}, "Unknown OS Type"}));

TEST(OSRelease, ReadsTheNameFieldsWithTheirQuoting) {
    // One text covers the awkward forms: a CR before the line feed, single and double quotes,
    // escaped quotes inside a value, a comment, and a line without an equals sign, which must be
    // passed over without stopping the parse.
    auto release = Kvor::Util::ParseOSRelease(
        "NAME=\"Debian GNU/Linux\"\r\nVERSION_ID='12'\n# comment\nPRETTY_NAME=\"Debian \\\"x\\\" "
        "12\"\nJUNK\n");
    EXPECT_EQ(release.name, "Debian GNU/Linux");
    EXPECT_EQ(release.versionId, "12");
    EXPECT_EQ(release.prettyName, "Debian \"x\" 12");
    EXPECT_EQ(Kvor::Util::ParseOSRelease("").prettyName, "");
}

TEST(LinuxOSName, HasNoSlashOrLineBreakAndStaysShort) {
    // The fields are the pretty name, the name and the version id. The pretty name is used when
    // present, otherwise the name with its version, and Linux when all are empty. A slash becomes
    // a blank. x86_64 adds 64-bit and i686 adds 32-bit, while the other machine types add nothing.
    Kvor::Util::OSRelease release{"Debian GNU/Linux 12 (bookworm)", "", ""};
    EXPECT_EQ(Kvor::Util::FormatLinuxOSName(release, "6.1.0-13-amd64", "x86_64"),
              "Debian GNU Linux 12 (bookworm) (Linux 6.1.0-13-amd64), 64-bit");
    EXPECT_EQ(Kvor::Util::FormatLinuxOSName({"", "Arch", ""}, "6.6", "i686"), "Arch (Linux 6.6), 32-bit");
    EXPECT_EQ(Kvor::Util::FormatLinuxOSName({"", "Alpine", "3.19"}, "6.6", "aarch64"),
              "Alpine 3.19 (Linux 6.6)");
    EXPECT_EQ(Kvor::Util::FormatLinuxOSName({}, "6.6", "riscv64"), "Linux (Linux 6.6)");
    // The name is 506 characters long with a line break and a slash in it, and the kernel release
    // has a slash too. Both inputs must therefore be cleaned, and the whole result is held to 128
    // characters.
    std::string hostile =
        Kvor::Util::FormatLinuxOSName({"a\r\nb/c" + std::string(500, 'x'), "", ""}, "1/2", "");
    EXPECT_EQ(hostile.find_first_of("/\r\n"), std::string::npos);
    EXPECT_LE(hostile.size(), 128u);
}

TEST(GetOSName, NamesThisSystemWithoutSeparators) {
    std::string name = Kvor::Util::CUtil::GetOSName();
    EXPECT_FALSE(name.empty());
    // The distribution and kernel vary between machines, so only the fixed part of the text is
    // looked for.
    EXPECT_NE(name.find("(Linux "), std::string::npos) << name;
    EXPECT_EQ(name.find_first_of("/\r\n"), std::string::npos) << name;
}

}  // namespace
