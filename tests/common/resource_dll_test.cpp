/*
 * Checks how a resource library is picked from numbered language folders and how its string table
 * is parsed. The folder tests build a temporary tree, set the locale variables for a while and
 * call LoadResourceDll. String 1 of a fixture library repeats its folder name, so reading it back
 * shows which folder won. The table tests skip the disk and give bytes straight to
 * ParseStringTable, looking at the result, the reported line and what is left in the table.
 */
#include "common/resource_dll.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "common/string_table.h"
#include "tests/support/test_env.h"

namespace {

// Each fixture library holds string 1 = the name of its folder, so a test sees which
// one was loaded.
void AddLibrary(const std::string& root, const std::string& folder, const std::string& file = "qvres.dll") {
    std::string dir = root + "/" + folder;
    ::mkdir(dir.c_str(), 0755);
    // For folder 1041 this writes the header line and then one entry: id 1, a tab and the text
    // 1041.
    qvtest::WriteFileBytes(dir + "/" + file, "QVRES 1\n1\t" + folder + "\n");
}

// No value means that no library was loaded, which keeps that outcome apart from a library with an
// unexpected string.
std::optional<std::string> Loaded(const ResourceDll& dll) {
    if (!dll) return std::nullopt;
    return dll->LoadString(1);
}

struct Environment {
    // An absent value removes the variable, while an empty string sets it to empty. The search
    // cases need both, because an empty LC_ALL has to count as unset.
    std::optional<std::string> lcAll, lcMessages, lang;
};

// Changes the three locale variables for the life of the object and then puts the old state back.
// The environment belongs to the whole process, so without this one case would leak into the next.
class LocaleScope {
public:
    explicit LocaleScope(const Environment& env) {
        Apply("LC_ALL", env.lcAll);
        Apply("LC_MESSAGES", env.lcMessages);
        Apply("LANG", env.lang);
    }
    ~LocaleScope() {
        for (auto& [name, old] : saved_) {
            // A variable that did not exist before is removed again, not left behind as an empty
            // one.
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

private:
    void Apply(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv or unsetenv runs, since the pointer from getenv
        // may not stay valid after the variable changes.
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct SearchCase {
    const char* name;
    Environment env;
    std::vector<std::string> folders;
    // The folder that must win. The numbers are Windows language ids, whose low ten bits are the
    // primary language: 1041 is 0x411 and gives 17, 1033 is 0x409 and gives 9. The value 65545 is
    // 65536 + 9, so a number cut to 16 bits would wrongly match English.
    std::optional<std::string> expected;
};

TEST(ResourceDllTest, SearchOrder) {
    const SearchCase cases[] = {
        {"own language first", {{}, {}, "ja_JP.UTF-8"}, {"1033", "17", "1041"}, "1041"},
        {"primary language", {{}, {}, "ja_JP.UTF-8"}, {"17", "1033"}, "17"},
        {"primary language only", {{}, {}, "ja_JP.UTF-8"}, {"17"}, "17"},
        {"english next", {{}, {}, "de_DE.UTF-8"}, {"1041", "1033"}, "1033"},
        {"english primary", {{}, {}, "de_DE.UTF-8"}, {"9"}, "9"},
        {"french", {{}, {}, "fr_FR.UTF-8"}, {"1033", "1036"}, "1036"},
        {"LC_ALL wins", {"ja_JP.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}, {"1031", "1036", "1041"}, "1041"},
        {"LC_MESSAGES before LANG", {{}, "de_DE.UTF-8", "ja_JP.UTF-8"}, {"1031", "1041"}, "1031"},
        {"empty LC_ALL is unset", {"", {}, "ja_JP.UTF-8"}, {"1033", "1041"}, "1041"},
        {"C means no language", {{}, {}, "C"}, {"1041", "1033"}, "1033"},
        {"POSIX means no language", {"POSIX", {}, "ja_JP.UTF-8"}, {"1041", "1033"}, "1033"},
        {"nothing set", {{}, {}, {}}, {"1041", "1033"}, "1033"},
        {"any numbered folder", {{}, {}, "de_DE.UTF-8"}, {"1041a", "2052"}, "2052"},
        {"lettered folder skipped", {{}, {}, "de_DE.UTF-8"}, {"1041a"}, std::nullopt},
        {"beyond 16 bits", {{}, {}, "C"}, {"65545", "70000", "99999999999999999999"}, std::nullopt},
        {"no library", {{}, {}, "ja_JP.UTF-8"}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new folder per case, so libraries of an earlier case cannot be found.
        qvtest::TempDir dir;
        for (const auto& folder : c.folders) AddLibrary(dir.path(), folder);
        LocaleScope scope(c.env);
        EXPECT_EQ(Loaded(LoadResourceDll(dir.path())), c.expected) << c.name;
    }
}

TEST(ResourceDllTest, DamagedOrForeignFilesAreSkippedAsData) {
    qvtest::TempDir dir;
    ::mkdir(dir.Sub("1041").c_str(), 0755);
    // Under the Japanese locale 1041 and then 17 come before 1033. Both must be passed over, one
    // for its contents and one for having no file, to reach the English library.
    qvtest::WriteFileBytes(dir.Sub("1041/qvres.dll"),
                           std::string("MZ\x90\x00\x03", 5));  // a real DLL's start
    ::mkdir(dir.Sub("17").c_str(), 0755);                      // a folder without a library
    AddLibrary(dir.path(), "1033");
    LocaleScope scope({{}, {}, "ja_JP.UTF-8"});
    EXPECT_EQ(Loaded(LoadResourceDll(dir.path())), "1033");
}

TEST(ResourceDllTest, OtherFileNamesForOtherPrograms) {
    qvtest::TempDir dir;
    AddLibrary(dir.path(), "1041", "zr32res.dll");
    LocaleScope scope({{}, {}, "ja_JP.UTF-8"});
    // Without a second argument the search is for qvres.dll, so a folder holding another file name
    // gives null.
    EXPECT_EQ(LoadResourceDll(dir.path()), nullptr);
    EXPECT_EQ(Loaded(LoadResourceDll(dir.path(), "zr32res.dll")), "1041");
}

TEST(ResourceDllTest, TheLoadedLibraryKnowsItsFolder) {
    qvtest::TempDir dir;
    AddLibrary(dir.path(), "1041");
    AddLibrary(dir.path(), "1033");
    LocaleScope scope({{}, {}, "ja_JP.UTF-8"});
    ResourceDll dll = LoadResourceDll(dir.path());
    ASSERT_TRUE(dll);
    EXPECT_EQ(dll->Folder(), dir.Sub("1041"));
}

TEST(ResourceDllTest, NumberStrings) {
    // The empty string passes because it contains no character that is not a digit. Code that
    // needs a real number has to check for emptiness itself.
    EXPECT_TRUE(IsNumberString(""));
    EXPECT_TRUE(IsNumberString("1041"));
    EXPECT_FALSE(IsNumberString("1041a"));
    EXPECT_FALSE(IsNumberString("-1"));
    EXPECT_FALSE(IsNumberString("\xef\xbc\x91"));  // a full-width digit one
}

struct TableCase {
    const char* name;
    std::string bytes;
    bool ok;
    // Line numbers start at 1. Zero marks a failure of the file as a whole, such as an empty file,
    // one that is too big or one with invalid UTF-8.
    size_t line;
};

TEST(StringTableTest, ParsesOnlyWellFormedTables) {
    // The limits are tried just past the edge: 65536 is the first id that does not fit 16 bits,
    // the long text is one byte over, and the big file exceeds its limit by the 8 bytes of the
    // header.
    const TableCase cases[] = {
        {"header only", "QVRES 1\n", true, 0},
        {"entries", "QVRES 1\n# comment\n\n136\tQuvonet\n4571\tSERVICE:{%s} %s\n", true, 0},
        {"crlf and bom", "\xEF\xBB\xBFQVRES 1\r\n1\ta\r\n", true, 0},
        {"no last line end", "QVRES 1\n1\ta", true, 0},
        {"empty", "", false, 0},
        {"dll bytes", std::string("MZ\x90\x00", 4), false, 0},
        {"other text", "MZ\n1\ta\n", false, 1},
        {"other header", "QVRES 2\n", false, 1},
        {"id too big", "QVRES 1\n65536\ta\n", false, 2},
        {"id not a number", "QVRES 1\nx1\ta\n", false, 2},
        {"id with sign", "QVRES 1\n+1\ta\n", false, 2},
        {"no tab", "QVRES 1\n1 a\n", false, 2},
        {"duplicate", "QVRES 1\n1\ta\n1\tb\n", false, 3},
        {"bad escape", "QVRES 1\n1\ta\\q\n", false, 2},
        {"trailing backslash", "QVRES 1\n1\ta\\\n", false, 2},
        {"raw control", "QVRES 1\n1\ta\x01\n", false, 2},
        {"invalid utf-8", "QVRES 1\n1\t\xff\n", false, 0},
        {"text too long", "QVRES 1\n1\t" + std::string(STRING_TABLE_MAX_TEXT_BYTES + 1, 'a') + "\n", false,
         2},
        {"file too big", "QVRES 1\n" + std::string(STRING_TABLE_MAX_BYTES, '#'), false, 0},
    };
    for (const auto& c : cases) {
        CResourceModule table;
        StringTableError error;
        EXPECT_EQ(ParseStringTable(c.bytes, table, error), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(error.line, c.line) << c.name << ": " << error.reason;
            // A failed parse must leave nothing behind. In the duplicate case the first entry was
            // good, and yet the table has to be empty.
            EXPECT_EQ(table.Count(), 0u) << c.name;
        }
    }
}

TEST(StringTableTest, EscapesAndBlanksAreKept) {
    CResourceModule table;
    StringTableError error;
    // The doubled backslashes put real escapes into the file. The blank after the tab and the one
    // before the line end belong to the text, so the parser must not trim.
    ASSERT_TRUE(ParseStringTable("QVRES 1\n7\t two\\nlines\\r\\t\\\\ \n8\t\n", table, error));
    EXPECT_EQ(table.LoadString(7), " two\nlines\r\t\\ ");
    EXPECT_EQ(table.LoadString(8), "");
}

}  // namespace
