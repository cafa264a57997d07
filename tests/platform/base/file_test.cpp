/*
 * Runs the file helpers on real files in a temporary directory and judges them by what is left on
 * disk: contents, permission bits and directory entries. Atomic writes go through Create, Write
 * and Commit, with MakePrivate before the Write where access is restricted; the old file stays in
 * place until Commit. The remaining tests cover refused opens, exclusive holding, moving a file
 * aside under a free name, and path handling. Failures are compared as Win32 numbers, since
 * callers see those rather than errno.
 */
#include "platform/base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/base/paths.h"
#include "tests/support/test_env.h"

using namespace qv::platform;

TEST(AtomicReplace, ReplacesContentsAndKeepsTheMode) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("doc.dat");
    qvtest::WriteFileBytes(path, "old");
    ::chmod(path.c_str(), 0640);
    ASSERT_TRUE(ReplaceFileAtomically(path, "new contents").ok());
    EXPECT_EQ(qvtest::ReadFileBytes(path), "new contents");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type bits that stat also reports in st_mode.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicReplace, AModeMaskNarrowsNewAndOlderFiles) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("secret.dat");
    // With mask 0700 an older file's mode is cut down, not replaced by 0600: 0644 & 0700 gives
    // 0600, while 0400 stays 0400. Without an older file the 0600 passed to Create applies.
    struct Case {
        int olderMode;  // -1: no older file
        unsigned expected;
    } cases[] = {{-1, 0600}, {0644, 0600}, {0666, 0600}, {0640, 0600}, {0400, 0400}};
    for (const auto& c : cases) {
        // Each case must start without the file of the previous round, or the -1 case would
        // inherit that file's mode. Removing a path that does not exist is not an error here.
        std::filesystem::remove(path);
        if (c.olderMode >= 0) {
            qvtest::WriteFileBytes(path, "old");
            ::chmod(path.c_str(), static_cast<mode_t>(c.olderMode));
        }
        auto writer = AtomicFileWriter::Create(path, 0600, 0700);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer->Write("new").ok());
        ASSERT_TRUE(writer->Commit().ok());
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expected) << "older mode " << std::oct << c.olderMode;
    }
}

TEST(AtomicReplace, AnAbandonedWriteLeavesTheOldFileWholeAndNoTemporary) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("doc.dat");
    qvtest::WriteFileBytes(path, "precious");
    {
        // The writer goes out of scope without Commit, so the checks after this block see what its
        // destructor leaves behind.
        auto writer = AtomicFileWriter::Create(path);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer->Write("half").ok());
    }
    EXPECT_EQ(qvtest::ReadFileBytes(path), "precious");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
    // The one entry is doc.dat itself; a leftover temporary in this folder would make it two.
    EXPECT_EQ(entries, 1);
}

TEST(AtomicReplace, FailsInAMissingFolder) {
    qvtest::TempDir dir;
    auto status = ReplaceFileAtomically(dir.Sub("missing/doc.dat"), "x");
    EXPECT_FALSE(status.ok());
    // A missing parent folder is reported with the same number as a missing file.
    EXPECT_EQ(status.error().win32, win32::kFileNotFound);
}

TEST(Files, SymbolicLinksAreNotFollowed) {
    qvtest::TempDir dir;
    qvtest::WriteFileBytes(dir.Sub("target"), "secret");
    std::filesystem::create_symlink(dir.Sub("target"), dir.Sub("link"));
    EXPECT_FALSE(File::OpenAppend(dir.Sub("link")).ok());
    EXPECT_FALSE(File::OpenRead(dir.Sub("link")).ok());
    // The refused append must not have touched the file behind the link either.
    EXPECT_EQ(qvtest::ReadFileBytes(dir.Sub("target")), "secret");
}

TEST(Files, ReadWholeFileHonoursItsLimit) {
    qvtest::TempDir dir;
    qvtest::WriteFileBytes(dir.Sub("f"), "12345");
    // The limit is inclusive: five bytes pass with limit 5. With limit 4 the read fails instead of
    // returning the first four bytes.
    EXPECT_EQ(*ReadWholeFile(dir.Sub("f"), 5), "12345");
    EXPECT_FALSE(ReadWholeFile(dir.Sub("f"), 4).ok());
}

TEST(Paths, OverridesAndComponents) {
    qvtest::ScopedEnv env("QUVONET_DOCUMENTS_DIR", "/tmp/qv-docs");
    EXPECT_EQ(DocumentsDir(), "/tmp/qv-docs");
    EXPECT_EQ(LastPathComponent("C:\\Temp\\svc.log"), "svc.log");
    // Both separators count wherever they are mixed, so the last one of either kind decides.
    EXPECT_EQ(LastPathComponent("a/b\\c"), "c");
    EXPECT_EQ(LastPathComponent("plain"), "plain");
    EXPECT_EQ(JoinPath("/x/", "y"), "/x/y");
    EXPECT_FALSE(ProgramDir().empty());
}

TEST(ExclusiveOpen, ASecondHolderGetsASharingViolation) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("doc.dat");
    qvtest::WriteFileBytes(path, "x");
    {
        // The first handle has to stay open through this block, because the hold lasts as long as
        // the object does.
        auto first = File::OpenReadExclusive(path);
        ASSERT_TRUE(first.ok());
        // The refusal applies between two opens in one process too, which rules out a lock owned
        // by the process as a whole, such as a classic fcntl record lock.
        auto second = File::OpenReadExclusive(path);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().win32, win32::kSharingViolation);
        // Another process sees the same.
        EXPECT_EQ(qvtest::RunInChild([&] {
                      auto other = File::OpenReadExclusive(path);
                      // The child reports through its result: 0 for the expected sharing
                      // violation, 1 for a successful open or another error.
                      return !other.ok() && other.error().win32 == win32::kSharingViolation ? 0 : 1;
                  }),
                  0);
    }
    // Leaving the block closed the first handle, so the file can be held again.
    EXPECT_TRUE(File::OpenReadExclusive(path).ok());
    auto missing = File::OpenReadExclusive(dir.Sub("missing"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().win32, win32::kFileNotFound);
}

TEST(ExclusiveOpen, KnowsWhetherThePathStillNamesTheFile) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("doc.dat");
    qvtest::WriteFileBytes(path, "x");
    auto file = File::OpenReadExclusive(path);
    ASSERT_TRUE(file.ok());
    EXPECT_TRUE(file->IsAt(path));
    // The replacement puts a different file under the same name, while the open handle still
    // refers to the old one. It also succeeds although the old file is held exclusively.
    ASSERT_TRUE(ReplaceFileAtomically(path, "y").ok());
    EXPECT_FALSE(file->IsAt(path));
}

TEST(MoveAside, TakesTheFirstFreeNameAndNeverReplacesAFile) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("doc.dat");
    // The bare suffix is tried first; after that a counter starting at 1 goes before the suffix.
    const char* expected[] = {"doc.dat.bad", "doc.dat.1.bad", "doc.dat.2.bad"};
    for (int round = 0; round < 3; ++round) {
        // The move takes doc.dat away, so each round writes it again, with its own text to tell
        // the results apart.
        qvtest::WriteFileBytes(path, "round " + std::to_string(round));
        auto moved = MoveAside(path, ".bad");
        ASSERT_TRUE(moved.ok());
        EXPECT_EQ(*moved, dir.Sub(expected[round]));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    // Read back only after the last round, so that a later move overwriting an earlier result
    // would show.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(qvtest::ReadFileBytes(dir.Sub(expected[round])), "round " + std::to_string(round));
}

TEST(MoveAside, FailsWhenEveryNameIsTakenOrTheFileIsMissing) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("doc.dat");
    qvtest::WriteFileBytes(path, "keep");
    qvtest::WriteFileBytes(path + ".bad", "older");
    qvtest::WriteFileBytes(path + ".1.bad", "oldest");
    // The limit of 2 covers doc.dat.bad and doc.dat.1.bad. Both are taken, so the call fails
    // without going on to doc.dat.2.bad, and the source stays where it was.
    auto moved = MoveAside(path, ".bad", 2);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error().win32, win32::kAlreadyExists);
    EXPECT_EQ(qvtest::ReadFileBytes(path), "keep");
    EXPECT_EQ(qvtest::ReadFileBytes(path + ".bad"), "older");
    auto missing = MoveAside(dir.Sub("missing"), ".bad");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().win32, win32::kFileNotFound);
}

TEST(AtomicReplace, AFileOfSecretsIsReadableByTheControlGroupOrByNobodyElse) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("secret.dat");
    struct Case {
        // Without a group only the owner gets access (0600); with one, that group may also read
        // (0640).
        std::optional<uint32_t> group;
        unsigned expectedMode;
        uint32_t expectedGroup;
    } cases[] = {
        {std::nullopt, 0600, ::getegid()},
        // Our own group is one that we may always give a file to.
        {::getegid(), 0640, ::getegid()},
    };
    for (const auto& c : cases) {
        qvtest::WriteFileBytes(path, "old");
        ::chmod(path.c_str(), 0644);
        // The mask 0700 by itself would cut the older 0644 to 0600, so the 0640 of the second case
        // shows that MakePrivate grants group reading beyond the mask.
        auto writer = AtomicFileWriter::Create(path, 0600, 0700);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer->MakePrivate(c.group).ok());
        ASSERT_TRUE(writer->Write("new").ok());
        ASSERT_TRUE(writer->Commit().ok());
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.expectedMode);
        EXPECT_EQ(st.st_gid, c.expectedGroup);
    }
    // An unknown group name gives an empty optional, the same value that makes MakePrivate keep
    // the file to its owner.
    EXPECT_FALSE(FindGroupId("no such group here").has_value());
    EXPECT_TRUE(FindGroupId("root").has_value());
}
