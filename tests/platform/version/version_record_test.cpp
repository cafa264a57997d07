/*
 * Reads the version record out of program files, with the running test program as the good
 * example, and checks the encoding by itself. Input that is damaged, missing or has no record must
 * give an empty result, so callers need only test for a value.
 */
#include "platform/version/version_record.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/paths.h"
#include "tests/support/test_env.h"

using namespace qv::platform;

TEST(VersionRecord, AProgramCarriesTheRecordItsBuildGaveIt) {
    auto record = ReadVersionRecord(ProgramPath());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->fileVersion, (std::array<uint16_t, 4>{2, 5, 17, 300}));
    EXPECT_EQ(record->productVersion, (std::array<uint16_t, 4>{2, 5, 17, 300}));
    EXPECT_EQ(record->fileDescription, "Version record test");
    EXPECT_EQ(record->productName, "Quvonet");
}

TEST(VersionRecord, ALinkLeadsToItsTargetsRecord) {
    qvtest::TempDir dir;
    std::filesystem::create_symlink(ProgramPath(), dir.Sub("link"));
    EXPECT_TRUE(ReadVersionRecord(dir.Sub("link")).has_value());
}

TEST(VersionRecord, FilesWithoutARecordGiveNothing) {
    qvtest::TempDir dir;
    // The test program's own bytes make realistic damage: 20 bytes end inside the ELF header, and
    // half the file loses the section table, which linkers usually put at the end.
    std::string self = qvtest::ReadFileBytes(ProgramPath());
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"text", "not an ELF file at all"},
        {"cut header", self.substr(0, 20)},
        {"cut section table", self.substr(0, self.size() / 2)},
    };
    for (const auto& c : cases) {
        qvtest::WriteFileBytes(dir.Sub(c.name), c.bytes);
        EXPECT_FALSE(ReadVersionRecord(dir.Sub(c.name)).has_value()) << c.name;
    }
    EXPECT_FALSE(ReadVersionRecord(dir.Sub("missing")).has_value());
    // A sound program file, but built without a record.
    EXPECT_FALSE(ReadVersionRecord("/bin/sh").has_value());
}

TEST(VersionRecord, EncodingRoundTripsAndDecodingChecksItsInput) {
    VersionRecord record{{1, 2, 3, 4}, {5, 6, 7, 8}, "desc", "prod"};
    auto bytes = EncodeVersionRecord(record);
    auto back = DecodeVersionRecord(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->fileVersion, record.fileVersion);
    EXPECT_EQ(back->productName, "prod");
    EXPECT_FALSE(DecodeVersionRecord(bytes.substr(0, 20)).has_value());
    // One missing byte at the end must be noticed too, not only a cut near the start.
    EXPECT_FALSE(DecodeVersionRecord(bytes.substr(0, bytes.size() - 1)).has_value());
    std::string badMagic = bytes;
    badMagic[0] = 'X';
    EXPECT_FALSE(DecodeVersionRecord(badMagic).has_value());
}
