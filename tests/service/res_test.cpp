// The language resource libraries shipped in res/: every string the programs use has
// an English and a Japanese text, and both take the same arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "common/string_table.h"
#include "tests/support/test_env.h"

namespace {

const std::string kSource = QV_SOURCE_DIR;
const char* const kLanguages[] = {"1033", "1041"};

CResourceModule Load(const std::string& language) {
    CResourceModule table;
    StringTableError error;
    std::string bytes = qvtest::ReadFileBytes(kSource + "/res/" + language + "/qvres.dll");
    EXPECT_TRUE(ParseStringTable(bytes, table, error))
        << language << " line " << error.line << ": " << error.reason;
    return table;
}

// The printf conversions of a text, in order ("%08x", "%s", ...).
std::vector<std::string> Conversions(const std::string& text) {
    static const std::regex conversion("%[-+ #0]*[0-9]*(\\.[0-9]+)?(hh|h|ll|l|I64|z)?[diouxXcsSpfeEgG%]");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

// The string ids the service's code names: its constexpr log and string ids.
std::set<uint32_t> IdsUsedByTheService() {
    std::set<uint32_t> ids;
    static const std::regex id("constexpr uint32_t (kLog|IDS_)\\w* = ([0-9]+);");
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/service")) {
        std::string text = qvtest::ReadFileBytes(entry.path().string());
        for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it) {
            ids.insert(static_cast<uint32_t>(std::stoul((*it)[2].str())));
        }
    }
    return ids;
}

TEST(ResourceLibrariesTest, EveryUsedStringHasBothTexts) {
    auto ids = IdsUsedByTheService();
    EXPECT_GT(ids.size(), 50u);
    for (const char* language : kLanguages) {
        CResourceModule table = Load(language);
        for (uint32_t id : ids) EXPECT_TRUE(table.LoadString(id).has_value()) << language << ": " << id;
    }
}

TEST(ResourceLibrariesTest, BothLanguagesTakeTheSameArguments) {
    CResourceModule english = Load("1033");
    CResourceModule japanese = Load("1041");
    EXPECT_EQ(english.Count(), japanese.Count());
    for (uint32_t id = 0; id <= STRING_TABLE_MAX_ID; ++id) {
        auto en = english.LoadString(id);
        auto ja = japanese.LoadString(id);
        EXPECT_EQ(en.has_value(), ja.has_value()) << id;
        if (en && ja) {
            EXPECT_EQ(Conversions(*en), Conversions(*ja)) << id;
        }
    }
}

}  // namespace
