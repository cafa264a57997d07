// What the installer layer reads from dpkg: a package file's fields, the status lines of
// installed packages, architectures and the product table.
#include "platform/installer/dpkg_text.h"

#include <gtest/gtest.h>

#include "platform/installer/product_table.h"

using namespace qv::platform;

namespace {

// One package text and what must come of it; fields matters only where valid is true, and what
// names the case in a failure message.
struct FieldsCase {
    const char* what;
    std::string text;
    bool valid;
    PackageFields fields;
};

TEST(DpkgTextTest, ReadsAPackageFilesFieldsAndRefusesWhatDpkgWouldNot) {
    // The accepted cases show the tolerance: field names in any case and order, blanks and a
    // carriage return around values, no final line end. An indented line continues the field
    // above, so " Package: not-this" does not replace a0. The refused ones guard what goes on to
    // dpkg: a package called -r would read as an option. The last text holds three good fields but
    // is over 2 MiB (2 << 20 is 2097152 bytes), so size alone refuses it.
    const FieldsCase cases[] = {
        {"as dpkg-deb prints them",
         "Package: quvonet\nArchitecture: amd64\nVersion: 1.0.0\n",
         true,
         {"quvonet", "amd64", "1.0.0"}},
        {"any order, any case, blanks",
         "version:   2:1.0~rc1+b2 \r\nARCHITECTURE: all\npackage: lib.x+y-z\n",
         true,
         {"lib.x+y-z", "all", "2:1.0~rc1+b2"}},
        {"other fields and continuation lines",
         "Package: a0\nDescription: one\n more\n Package: not-this\nArchitecture: i386\nVersion: 0\n",
         true,
         {"a0", "i386", "0"}},
        {"no line end at the end",
         "Package: qv\nArchitecture: arm64\nVersion: 1",
         true,
         {"qv", "arm64", "1"}},
        {"empty", "", false, {}},
        {"no version", "Package: qv\nArchitecture: amd64\n", false, {}},
        {"a name that would be an option", "Package: -r\nArchitecture: amd64\nVersion: 1\n", false, {}},
        {"a name with capitals", "Package: Quvonet\nArchitecture: amd64\nVersion: 1\n", false, {}},
        {"a one-letter name", "Package: q\nArchitecture: amd64\nVersion: 1\n", false, {}},
        {"a name with a blank", "Package: qv x\nArchitecture: amd64\nVersion: 1\n", false, {}},
        {"an architecture with a slash", "Package: qv\nArchitecture: ../amd64\nVersion: 1\n", false, {}},
        {"a version that does not start with a digit",
         "Package: qv\nArchitecture: amd64\nVersion: v1\n",
         false,
         {}},
        {"a version with a blank", "Package: qv\nArchitecture: amd64\nVersion: 1 2\n", false, {}},
        {"a name too long",
         "Package: " + std::string(300, 'q') + "\nArchitecture: amd64\nVersion: 1\n",
         false,
         {}},
        {"a text too large",
         "Package: qv\nArchitecture: amd64\nVersion: 1\n" + std::string(2 << 20, 'x'),
         false,
         {}},
    };
    for (const FieldsCase& c : cases) {
        auto fields = ParsePackageFields(c.text);
        // An assertion, because the comparisons below read the fields and would mean nothing if
        // the text was wrongly taken or refused.
        ASSERT_EQ(fields.has_value(), c.valid) << c.what;
        if (!fields) continue;
        EXPECT_EQ(fields->package, c.fields.package) << c.what;
        EXPECT_EQ(fields->architecture, c.fields.architecture) << c.what;
        EXPECT_EQ(fields->version, c.fields.version) << c.what;
    }
}

TEST(DpkgTextTest, ReadsStatusLinesAndTellsWhichStatesHaveFiles) {
    // Six lines give three entries. Dropped are the line without tabs, the one with four fields
    // and the one with an empty package name; the last line counts although no line end follows
    // it. The same package under two architectures stays two entries.
    auto list = ParsePackageStatus(
        "quvonet\tamd64\tinstalled\n"
        "quvonet\ti386\tconfig-files\n"
        "broken line\n"
        "a\tb\tc\td\n"
        "\tamd64\tinstalled\n"
        "other\tall\thalf-configured");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].package, "quvonet");
    EXPECT_EQ(list[0].architecture, "amd64");
    EXPECT_EQ(list[1].status, "config-files");
    EXPECT_EQ(list[2].status, "half-configured");
    for (const char* state : {"installed", "unpacked", "half-installed", "half-configured",
                              "triggers-awaited", "triggers-pending"})
        EXPECT_TRUE(StatusHasFiles(state)) << state;
    // In the config-files state the package is removed and only its configuration is left, so it
    // counts as having no files, like a state that is empty.
    for (const char* state : {"not-installed", "config-files", ""})
        EXPECT_FALSE(StatusHasFiles(state)) << state;
}

TEST(DpkgTextTest, ArchitecturesFitTheNativeOneTheForeignOnesOrAll) {
    // The arguments are the package's architecture, the system's own and the foreign ones it
    // accepts. So i386 fits an amd64 system only when it is listed as foreign.
    EXPECT_TRUE(ArchitectureFits("amd64", "amd64", {}));
    EXPECT_TRUE(ArchitectureFits("all", "amd64", {}));
    EXPECT_TRUE(ArchitectureFits("i386", "amd64", {"i386"}));
    EXPECT_FALSE(ArchitectureFits("i386", "amd64", {}));
    EXPECT_FALSE(ArchitectureFits("s390x", "amd64", {"i386", "armhf"}));
    EXPECT_EQ(ArchitectureBits("amd64"), 64);
    EXPECT_EQ(ArchitectureBits("arm64"), 64);
    EXPECT_EQ(ArchitectureBits("i386"), 32);
    EXPECT_EQ(ArchitectureBits("armhf"), 32);
    // A package for all architectures has no word size, which 0 expresses.
    EXPECT_EQ(ArchitectureBits("all"), 0);
    EXPECT_EQ(SplitWords("amd64\n"), std::vector<std::string>{"amd64"});
    // A run of line ends separates words just as one does, so the empty line yields no empty word.
    EXPECT_EQ(SplitWords("i386\n\narmhf"), (std::vector<std::string>{"i386", "armhf"}));
    EXPECT_TRUE(SplitWords("").empty());
}

TEST(ProductTableTest, KnowsTheTwoProductCodesInEitherCaseAndNothingElse) {
    const ProductEntry* x64 = FindProduct("{8BEF9B6A-BB6D-42E2-9426-129BB0A62FDC}");
    ASSERT_NE(x64, nullptr);
    EXPECT_EQ(x64->packageName, "quvonet");
    EXPECT_EQ(x64->bits, 64);
    // Lower-case letters in the code must find the entry too.
    const ProductEntry* x86 = FindProduct("{32617518-18e5-49cd-9059-0a155fbe6640}");
    ASSERT_NE(x86, nullptr);
    EXPECT_EQ(x86->bits, 32);
    // Apart from letter case the match is exact: the same code without its braces, or with a blank
    // after it, finds nothing.
    for (const char* other :
         {"", "/Uninstall", "quvonet", "8BEF9B6A-BB6D-42E2-9426-129BB0A62FDC",
          "{8BEF9B6A-BB6D-42E2-9426-129BB0A62FDC} ", "{00000000-0000-0000-0000-000000000000}"})
        EXPECT_EQ(FindProduct(other), nullptr) << other;
    // The program's own code must lead to the entry of its own word size: with 8-byte pointers, 8
    // * 8 gives 64.
    EXPECT_EQ(FindProduct(OwnProductCode())->bits, static_cast<int>(sizeof(void*) * 8));
}

}  // namespace
