// Catalogued log ids: the kinds an entry takes hold its arguments at compile time, and a
// scope writes an entry and its "Fin" around every way out of a function.
#include "common/log_id.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/resource_module.h"
#include "platform/base/text.h"
#include "tests/support/test_env.h"

namespace {

constexpr LogId<LogText, LogInt> kNamed{4570};
constexpr LogId<> kEnter{4571};
constexpr LogId<> kFin{4572};

// What compiles: the right number of arguments, each of the kind its conversion takes.
static_assert(kLogArgsFit<decltype(kNamed), const char*, int>);
static_assert(kLogArgsFit<decltype(kNamed), std::string, uint32_t>);
static_assert(kLogArgsFit<decltype(kNamed), char[6], bool>);
static_assert(kLogArgsFit<decltype(kNamed), std::u16string, long>);
static_assert(kLogArgsFit<LogId<LogPtr, LogReal>, const void*, double>);
static_assert(kLogArgsFit<decltype(kEnter)>);
// What does not: too few, too many, or a kind its conversion cannot fill (which would
// otherwise drop the line when it is written).
static_assert(!kLogArgsFit<decltype(kNamed), const char*>);
static_assert(!kLogArgsFit<decltype(kNamed), const char*, int, int>);
static_assert(!kLogArgsFit<decltype(kNamed), int, const char*>);
static_assert(!kLogArgsFit<decltype(kNamed), std::string, double>);
static_assert(!kLogArgsFit<decltype(kEnter), int>);
static_assert(!kLogArgsFit<LogId<LogReal>, int>);

class LogIdTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto module = std::make_shared<CResourceModule>();
        module->SetString(kNamed.id, "SERVICE:{%s} %d");
        module->SetString(kEnter.id, "SERVICE:{CZRPipeWriter::Run}");
        module->SetString(kFin.id, "SERVICE:{CZRPipeWriter::Run} Fin");
        SetResourceModule(module);
        ASSERT_TRUE(log_.SetLogFile("test.log"));
        log_.SetDebugLogOut(LOG_OUT_FILE);
        log_.SetDebugLevel(LOG_LEVEL_INFO);
        log_.SetDebugCategory(0xFFFFFFFF);
        log_.SetLogOut(LOG_OUT_FILE);
        log_.SetLevel(LOG_LEVEL_INFO);
        log_.SetCategory(0xFFFFFFFF);
    }
    void TearDown() override { SetResourceModule(nullptr); }

    // The messages of the file's lines, after the time stamp, level and id.
    std::vector<std::string> Messages() const {
        auto text =
            qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/test.log"));
        std::vector<std::string> found;
        for (size_t start = 0; text && start < text->size();) {
            size_t end = text->find("\r\n", start);
            if (end == std::string::npos) break;
            found.push_back(text->substr(start + 22, end - start - 22));
            start = end + 2;
        }
        return found;
    }

    int Guarded(bool early) {
        CLogScope scope(&log_, LOG_CAT_SERVICE, kEnter, kFin);
        if (early) return 1;
        DebugLogInfoId(&log_, LOG_CAT_SERVICE, kNamed, "work", 7);
        return 0;
    }

    qvtest::IsolatedFolders folders_;
    CLogOutput log_;
};

}  // namespace

TEST_F(LogIdTest, ACatalogueIdWritesItsTextWithItsArguments) {
    EXPECT_TRUE(LogWarnId(&log_, LOG_CAT_SERVICE, kNamed, std::string("CZRService::InitThread"), 3u));
    EXPECT_EQ(Messages(), std::vector<std::string>{"<W >,<004570>,SERVICE:{CZRService::InitThread} 3"});
}

TEST_F(LogIdTest, AScopeWritesItsFinOnEveryWayOut) {
    Guarded(false);
    Guarded(true);
    EXPECT_EQ(Messages(), (std::vector<std::string>{
                              "<ID>,<004571>,SERVICE:{CZRPipeWriter::Run}",
                              "<ID>,<004570>,SERVICE:{work} 7",
                              "<ID>,<004572>,SERVICE:{CZRPipeWriter::Run} Fin",
                              "<ID>,<004571>,SERVICE:{CZRPipeWriter::Run}",
                              "<ID>,<004572>,SERVICE:{CZRPipeWriter::Run} Fin",
                          }));
}
