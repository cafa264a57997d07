/*
 * Runs CZr32Reg through key creation, string and number round trips, the string length limit, type
 * mismatches and loss of write access. Each test first opens kProduct, because the reads and
 * writes go through the key object which that call fills. Several tests preload an output variable
 * with a marker value, so they can tell an output that was cleared from one left untouched.
 */
#include "common/zr32_reg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/test_env.h"

namespace {

constexpr const char* kProduct = "SOFTWARE\\KES_TAM\\Quvonet";

class Zr32RegTest : public ::testing::Test {
protected:
    // Declared first, so the folders exist before reg_ and key_ are built and outlive both.
    qvtest::IsolatedFolders folders_;
    CZr32Reg reg_;
    CZr32Reg::Key key_;
};

TEST_F(Zr32RegTest, OpenKeyCreatesAMissingKey) {
    ASSERT_TRUE(reg_.OpenKey(key_, kProduct));
    EXPECT_TRUE(key_.Writable());
    // A trailing backslash is an error, while the same path without it opens, in lower case too.
    EXPECT_TRUE(qv::platform::Registry().OpenKey("software\\kes_tam\\quvonet\\").error().win32 != 0);
    EXPECT_TRUE(qv::platform::Registry().OpenKey("software\\kes_tam\\quvonet").ok());
    // The path holds two backslashes in a row, an empty component. key_ was valid until here, so
    // the failed open must also reset it.
    EXPECT_FALSE(reg_.OpenKey(key_, "SOFTWARE\\\\bad"));
    EXPECT_FALSE(key_.Valid());
}

TEST_F(Zr32RegTest, WrittenStringReadsBackUnderAnyCase) {
    ASSERT_TRUE(reg_.OpenKey(key_, kProduct));
    ASSERT_TRUE(reg_.WriteString(key_, "AntiOverlapString", "0123456789abcdef0123456789abcdef"));
    CZr32Reg::Key again;
    ASSERT_TRUE(reg_.OpenKey(again, "software\\KES_TAM\\quvonet"));
    std::string text;
    EXPECT_TRUE(reg_.ReadString(again, "antioverlapstring", text));
    EXPECT_EQ(text, "0123456789abcdef0123456789abcdef");
}

// The limit is 260 bytes with the terminator: 129 UTF-16 units, however many bytes
// the UTF-8 text takes.
TEST_F(Zr32RegTest, StringLimitIsCountedInUtf16Units) {
    ASSERT_TRUE(reg_.OpenKey(key_, kProduct));
    std::string kanji = "\xe6\x97\xa5";      // one unit, three bytes
    std::string emoji = "\xf0\x9f\x98\x80";  // two units (a surrogate pair)
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // With the terminator, 129 units take 260 bytes and 130 take 262. 64 emoji plus one letter
    // make 128 + 1 = 129 units and fit; 65 emoji make 130 and do not.
    struct Case {
        std::string text;
        bool fits;
    } cases[] = {
        {std::string(129, 'a'), true},
        {std::string(130, 'a'), false},
        {std::string(149, 'a'), false},  // 300 bytes stored
        {repeat(kanji, 129), true},
        {repeat(kanji, 130), false},
        {repeat(emoji, 64) + "a", true},
        {repeat(emoji, 65), false},
        {"", true},
    };
    for (const auto& c : cases) {
        // Writing succeeds even for texts that are too long; the limit applies on reading, which
        // then empties the output.
        ASSERT_TRUE(reg_.WriteString(key_, "LogName", c.text));
        std::string read = "stale";
        EXPECT_EQ(reg_.ReadString(key_, "LogName", read), c.fits) << c.text.size();
        EXPECT_EQ(read, c.fits ? c.text : "");
    }
}

TEST_F(Zr32RegTest, ValuesOfAnotherTypeAreNotRead) {
    ASSERT_TRUE(reg_.OpenKey(key_, kProduct));
    ASSERT_TRUE(reg_.WriteDword(key_, "MaxSessions", 2));
    ASSERT_TRUE(reg_.WriteString(key_, "AntiOverlapString", "text"));
    std::string text = "stale";
    EXPECT_FALSE(reg_.ReadString(key_, "MaxSessions", text));
    EXPECT_EQ(text, "");
    // Unlike ReadString, a failed ReadDword leaves its output alone, so 77 survives both a wrong
    // type and a missing value.
    uint32_t number = 77;
    EXPECT_FALSE(reg_.ReadDword(key_, "AntiOverlapString", number));
    EXPECT_FALSE(reg_.ReadDword(key_, "Missing", number));
    EXPECT_EQ(number, 77u);
    EXPECT_TRUE(reg_.ReadDword(key_, "maxsessions", number));
    EXPECT_EQ(number, 2u);
}

TEST_F(Zr32RegTest, ReaderWithoutWriteAccessFallsBackToReading) {
    ASSERT_TRUE(reg_.OpenKey(key_, kProduct));
    ASSERT_TRUE(reg_.WriteDword(key_, "MaxSessions", 1));
    ::chmod(folders_.root().c_str(), 0755);
    // Runs in a child so that the dropped identity does not stick to the test process. Each step
    // has its own exit code, 10 to 14, which shows in the final comparison.
    int status = qvtest::RunInChild([&] {
        // Permission bits do not bind root, so root changes to an unprivileged id, group first
        // because setuid gives up the right to change it. Any other user removes the write bit
        // from the state folder instead.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
        if (::getuid() != 0) ::chmod(folders_.state().c_str(), 0555);
        CZr32Reg reg;
        CZr32Reg::Key key;
        if (!reg.OpenKey(key, kProduct) || key.Writable()) return 11;
        uint32_t value = 0;
        if (!reg.ReadDword(key, "MaxSessions", value) || value != 1) return 12;
        if (reg.WriteString(key, "AntiOverlapString", "x")) return 13;
        CZr32Reg::Key missing;
        // Without write access a missing key cannot be created, so the open fails instead of
        // falling back.
        if (reg.OpenKey(missing, "SOFTWARE\\KES_TAM\\Quvonet\\svc") || missing.Valid()) return 14;
        return 0;
    });
    ::chmod(folders_.state().c_str(), 0755);
    EXPECT_EQ(status, 0);
}

}  // namespace
