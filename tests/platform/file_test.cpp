/*
 * Checks file helpers on temporary folders: replacing a file in one step, refusing symbolic links,
 * reading under a size limit, and taking paths apart. The replacement tests look at the folder
 * afterwards, since the old contents, the mode and the absence of stray files matter as much as
 * the new contents.
 */
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/base/file.h"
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
    // The mask drops the file type bits of st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(AtomicReplace, AnAbandonedWriteLeavesTheOldFileWholeAndNoTemporary) {
    qvtest::TempDir dir;
    std::string path = dir.Sub("doc.dat");
    qvtest::WriteFileBytes(path, "precious");
    {
        // The writer is never told to finish, so leaving this block destroys it with half a file
        // written.
        auto writer = AtomicFileWriter::Create(path);
        ASSERT_TRUE(writer.ok());
        ASSERT_TRUE(writer->Write("half").ok());
    }
    EXPECT_EQ(qvtest::ReadFileBytes(path), "precious");
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
    // Only doc.dat may remain; a temporary file left behind would make it two.
    EXPECT_EQ(entries, 1);
}

TEST(AtomicReplace, FailsInAMissingFolder) {
    qvtest::TempDir dir;
    auto status = ReplaceFileAtomically(dir.Sub("missing/doc.dat"), "x");
    EXPECT_FALSE(status.ok());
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
    // The limit is inclusive: five bytes pass a limit of 5, and a limit of 4 fails instead of
    // returning a shortened text.
    EXPECT_EQ(*ReadWholeFile(dir.Sub("f"), 5), "12345");
    EXPECT_FALSE(ReadWholeFile(dir.Sub("f"), 4).ok());
}

TEST(Paths, OverridesAndComponents) {
    qvtest::ScopedEnv env("QUVONET_DOCUMENTS_DIR", "/tmp/qv-docs");
    EXPECT_EQ(DocumentsDir(), "/tmp/qv-docs");
    EXPECT_EQ(LastPathComponent("C:\\Temp\\svc.log"), "svc.log");
    // Both kinds of slash separate components, even mixed in one path.
    EXPECT_EQ(LastPathComponent("a/b\\c"), "c");
    EXPECT_EQ(LastPathComponent("plain"), "plain");
    EXPECT_EQ(JoinPath("/x/", "y"), "/x/y");
    EXPECT_FALSE(ProgramDir().empty());
}
