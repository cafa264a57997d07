// The language resource libraries shipped in res/: every string the programs use has
// an English and a Japanese text, and both take the same arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "common/string_table.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

const std::string kSource = qvtest::build::kSourceDir;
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
    std::vector<std::string> found;
    for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
        size_t end = text.find_first_of("diouxXcsSpfeEgG%", at + 1);
        if (end == std::string::npos) break;
        found.push_back(text.substr(at, end - at + 1));
        at = end + 1;
    }
    return found;
}

// The string ids the service's code names: its catalogued log ids and its string ids
// ("constexpr LogId<...> kLog...{4075};", "constexpr uint32_t IDS_... = 136;").
std::set<uint32_t> IdsUsedByTheService() {
    std::set<uint32_t> ids;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSource + "/service")) {
        if (!entry.is_regular_file()) continue;
        std::istringstream lines(qvtest::ReadFileBytes(entry.path().string()));
        for (std::string line; std::getline(lines, line);) {
            size_t at = std::string::npos;
            if (line.find("constexpr uint32_t IDS_") != std::string::npos) {
                at = line.find("= ");
                if (at != std::string::npos) at += 2;
            } else if (line.find("constexpr LogId<") != std::string::npos) {
                at = line.find('{');
                if (at != std::string::npos) at += 1;
            }
            if (at != std::string::npos) ids.insert(static_cast<uint32_t>(std::stoul(line.substr(at))));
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
