// The ZIP package reader against Python's zipfile: archives made by the zip tool and by
// zipfile, every entry's bytes, sizes, times and modes compared; then damaged archives.

#include "updater/zip/zip_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "platform/base/paths.h"
#include "platform/base/unique_fd.h"
#include "tests/support/test_env.h"
#include "tests/updater/zip_test_util.h"

namespace {

using namespace Kvor::ZR::UpDate;
using updatertest::MakeWithPython;
using updatertest::RunTool;
using updatertest::ZipTool;

// Sets the access time one hour before the write time, so a reader that mixes up the two is caught
// by the comparison with zipfile.
void SetTimes(const std::string& path, time_t mtime) {
    timespec times[2] = {{mtime - 3600, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The fixed seed makes the bytes the same in every run, so a failure can be repeated.
std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // Half random, half repeated text: the deflater has work of both kinds.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = i % 2048 < 1024 ? static_cast<char>(random()) : "quvonet update "[i % 15];
    return bytes;
}

// Builds a source tree with known bytes, modes and times, from which the tests make their
// archives. Zip and Source are public because the free functions and lambdas of the case table
// call them through a reference to the fixture.
class ZipSourceTest : public testing::Test {
public:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so the tests need no check of
        // their own for the tools.
        if (updatertest::Python().empty() || ZipTool().empty())
            GTEST_SKIP() << "python3 or zip is not installed";
        src_ = dir_.Sub("src");
        ::mkdir(src_.c_str(), 0755);
        ::mkdir((src_ + "/sub").c_str(), 0755);
        ::mkdir((src_ + "/sub/deeper").c_str(), 0755);
        Put("hello.txt", "Hello, update!\n", 0644, 1500000001);
        Put("data.bin", RandomBytes(200000, 7), 0644, 1600000003);
        Put("empty.txt", "", 0644, 1400000005);
        Put("sub/inner.txt", "inside a folder\n", 0644, 1500000007);
        Put("sub/deeper/leaf.txt", std::string(70000, 'x'), 0644, 1500000009);
        Put("readonly.txt", "do not touch\n", 0444, 1500000011);
        Put("script.sh", "#!/bin/sh\necho run\n", 0755, 1500000013);
    }

    // The order matters: the bytes go first, since writing would move the write time again and a
    // 0444 file may refuse it. The times are set last.
    void Put(const std::string& name, const std::string& bytes, mode_t mode, time_t mtime) {
        std::string path = src_ + "/" + name;
        qvtest::WriteFileBytes(path, bytes);
        ::chmod(path.c_str(), mode);
        SetTimes(path, mtime);
    }

    std::string Source() const { return src_; }
    // Runs the zip tool inside the source folder, so that entries get relative names such as
    // "sub/inner.txt". The contents of sub go in when the options hold -r. False means that the
    // tool failed.
    bool Zip(const std::vector<std::string>& options, const std::string& archive) {
        std::vector<std::string> argv{ZipTool(), "-q"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(archive);
        for (const char* name : {"hello.txt", "data.bin", "empty.txt", "sub", "readonly.txt", "script.sh"})
            argv.emplace_back(name);
        return RunTool(argv, src_).ok;
    }

protected:
    qvtest::TempDir dir_;
    std::string src_;
};

// One way to make an archive. The name becomes part of the test's name, so it must be unique and
// hold just letters, digits and underscores. Where opens is false, zipfile must still read the
// archive while ZipOpenArchive must return null.
struct ArchiveCase {
    const char* name;
    std::function<bool(ZipSourceTest&, const std::string& archive)> make;
    bool opens;
};

class ZipAgainstPythonTest : public ZipSourceTest, public testing::WithParamInterface<ArchiveCase> {};

// Lets zip write the archive to its standard output. Where zip cannot seek back to fill in a local
// header, it puts the sizes and the checksum in a data descriptor after the data, and the reader
// has to cope with that.
bool ZipToStdout(ZipSourceTest& t, const std::string& archive) {
    std::vector<std::string> argv{ZipTool(), "-q", "-r", "-"};
    for (const char* name : {"hello.txt", "data.bin", "sub", "script.sh"}) argv.emplace_back(name);
    updatertest::ToolRun run = RunTool(argv, t.Source());
    if (!run.ok) return false;
    qvtest::WriteFileBytes(archive, run.output);
    return true;
}

// Puts 5004 bytes in front of a finished archive: 4 of signature and 5000 of filler. The offsets
// stored in the archive are not adjusted, so each is 5004 too small for the new file and the
// reader has to make up the difference.
bool WithStub(ZipSourceTest& t, const std::string& archive) {
    std::string plain = archive + ".plain";
    if (!t.Zip({"-9", "-r"}, plain)) return false;
    // The signature is split in two literals because a hex escape takes in every hex digit after
    // it: written in one piece, the E would become part of the escape.
    std::string stub =
        "\x7f"
        "ELF" +
        RandomBytes(5000, 3);
    qvtest::WriteFileBytes(archive, stub + qvtest::ReadFileBytes(plain));
    return true;
}

// Each case must be readable by zipfile; the last field tells whether the reader opens it too. The
// long comment is a limit case: 65513 bytes and the 22 of the end record make 65535, exactly as
// far back as the reader looks.
const ArchiveCase kArchiveCases[] = {
    {"stored",
     [](auto& t, auto& a) {
         return t.Zip({"-0", "-r"}, a);
     },
     true},
    {"deflated",
     [](auto& t, auto& a) {
         return t.Zip({"-9", "-r"}, a);
     },
     true},
    {"without_extra_fields",
     [](auto& t, auto& a) {
         // With -X zip leaves out the extra fields, so the entry times have to come from the plain
         // header fields.
         return t.Zip({"-X", "-r"}, a);
     },
     true},
    {"folder_entries_only_by_recursion",
     [](auto& t, auto& a) {
         // With -D zip writes no entries for folders, so sub appears just as a part of file names.
         return t.Zip({"-r", "-D"}, a);
     },
     true},
    {"data_descriptors_from_zip", ZipToStdout, true},
    {"data_descriptors_from_python",
     [](auto& t, auto& a) { return MakeWithPython("descriptor", a, t.Source() + "/data.bin"); }, true},
    {"self_extracting_stub", WithStub, true},
    {"comment_of_65513_bytes",
     [](auto& t, auto& a) { return MakeWithPython("comment", a, t.Source() + "/hello.txt"); }, true},
    {"ut_block_with_write_time_only",
     [](auto& t, auto& a) { return MakeWithPython("ut_write_only", a, t.Source() + "/hello.txt"); }, true},
    {"utf8_name", [](auto& t, auto& a) { return MakeWithPython("utf8_name", a, t.Source() + "/hello.txt"); },
     true},
    // zipfile finds these; the reader looks no further than 65535 bytes from the end and
    // takes no record at the very start of the file.
    {"end_record_beyond_65535_bytes",
     [](auto& t, auto& a) { return MakeWithPython("far_end", a, t.Source() + "/hello.txt"); }, false},
    {"empty_archive", [](auto& t, auto& a) { return MakeWithPython("empty", a, t.Source() + "/hello.txt"); },
     false},
};

// Has zipfile read the archive first and then holds the reader to its answers: first the count,
// then each entry's fields, then the extracted file. Both sides name their output by entry index,
// so an entry's own name plays no part in where its bytes land.
TEST_P(ZipAgainstPythonTest, EntriesEqualWhatZipfileReads) {
    const ArchiveCase& c = GetParam();
    std::string archive = dir_.Sub("archive.zip");
    ASSERT_TRUE(c.make(*this, archive)) << "could not make the archive";
    std::string theirs = dir_.Sub("theirs"), ours = dir_.Sub("ours");
    ::mkdir(theirs.c_str(), 0755);
    ::mkdir(ours.c_str(), 0755);
    updatertest::Reference reference = updatertest::ReadWithPython(archive, theirs);
    ASSERT_TRUE(reference.opened) << "zipfile could not read the archive";

    ZipHandle* handle = ZipOpenArchive(archive);
    // For these cases the null handle is the whole test. A handle that comes back all the same is
    // closed, so that the failure doesn't also leak.
    if (!c.opens) {
        EXPECT_EQ(handle, nullptr);
        if (handle) ZipCloseArchive(handle);
        return;
    }
    ASSERT_NE(handle, nullptr);
    ZipEntryInfo archiveInfo;
    // Index -1 asks about the archive itself; the index field then holds the number of entries.
    ASSERT_EQ(ZipGetEntry(handle, -1, &archiveInfo), ZIP_OK);
    ASSERT_EQ(archiveInfo.index, static_cast<int>(reference.entries.size()));
    ASSERT_FALSE(reference.entries.empty());

    for (const updatertest::ReferenceEntry& want : reference.entries) {
        SCOPED_TRACE(want.name);
        ZipEntryInfo info;
        ASSERT_EQ(ZipGetEntry(handle, want.index, &info), ZIP_OK);
        EXPECT_EQ(info.index, want.index);
        EXPECT_EQ(info.name, want.name);
        EXPECT_EQ(info.uncompressedSize, want.size);
        EXPECT_EQ(info.compressedSize, want.compressedSize);
        EXPECT_EQ(info.lastWriteTime, want.writeTime);
        EXPECT_EQ(info.lastAccessTime, want.accessTime);
        EXPECT_EQ(info.creationTime, want.creationTime);
        EXPECT_EQ(info.mode, want.mode);
        EXPECT_EQ((info.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, want.isDir);
        ASSERT_TRUE(want.good);

        std::string target = ours + "/" + std::to_string(want.index);
        // A folder's target gets a trailing slash, while the stat below uses the path without it.
        ASSERT_EQ(ZipExtractEntry(handle, want.index, want.isDir ? target + "/" : target), ZIP_OK);
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        if (want.isDir) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            continue;
        }
        // The reference bytes were written by ReadWithPython under the same index.
        EXPECT_EQ(qvtest::ReadFileBytes(target),
                  qvtest::ReadFileBytes(theirs + "/" + std::to_string(want.index)));
        EXPECT_EQ(st.st_mode & 07777, want.mode);
        EXPECT_EQ(st.st_mtim.tv_sec, want.mtime);
    }
    EXPECT_EQ(ZipCloseArchive(handle), ZIP_OK);
}

// Takes the test name from the table, so a failure shows up as ".../stored" and not as a bare
// number.
INSTANTIATE_TEST_SUITE_P(Archives, ZipAgainstPythonTest, testing::ValuesIn(kArchiveCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZipSourceTest, ReadOnlyAndExecutableEntriesKeepTheirModes) {
    std::string archive = dir_.Sub("modes.zip");
    ASSERT_TRUE(Zip({"-r"}, archive));
    ZipHandle* handle = ZipOpenArchive(archive);
    ASSERT_NE(handle, nullptr);
    // The first pair spells out its type and the other two take it over. The modes are unsigned,
    // like the field they are compared with.
    for (auto [name, mode] : {std::pair{"readonly.txt", 0444u}, {"script.sh", 0755u}, {"hello.txt", 0644u}}) {
        int index = -1;
        ZipEntryInfo info;
        ASSERT_EQ(ZipFindEntry(handle, name, &index, &info), ZIP_OK) << name;
        EXPECT_EQ(info.mode, mode) << name;
    }
    ZipCloseArchive(handle);
}

// Looks up names in another case and then names that don't exist, with one handle throughout, so a
// failed search must not spoil the next one.
TEST_F(ZipSourceTest, FindIgnoresTheCaseOfLettersOnly) {
    std::string archive = dir_.Sub("find.zip");
    ASSERT_TRUE(Zip({"-r"}, archive));
    ZipHandle* handle = ZipOpenArchive(archive);
    ASSERT_NE(handle, nullptr);
    int index = -1;
    ZipEntryInfo info;
    ASSERT_EQ(ZipFindEntry(handle, "SUB/INNER.TXT", &index, &info), ZIP_OK);
    // The entry comes back with the name as stored in the archive, not as it was asked for.
    EXPECT_EQ(info.name, "sub/inner.txt");
    EXPECT_EQ(info.index, index);
    // One letter short of a real name: a match of the beginning is not enough.
    EXPECT_EQ(ZipFindEntry(handle, "sub/inner.tx", &index, &info), ZIP_ERR_NOT_FOUND);
    // A failed search must also clear what the successful one left in index and info, or a caller
    // could go on with the old entry.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(info.index, -1);
    EXPECT_TRUE(info.name.empty());
    EXPECT_EQ(ZipFindEntry(handle, std::string(256, 'a'), &index, &info), ZIP_ERR_NOT_FOUND);
    // The reader goes on from where it was.
    ASSERT_EQ(ZipFindEntry(handle, "hello.TXT", &index, &info), ZIP_OK);
    EXPECT_EQ(info.name, "hello.txt");
    ZipCloseArchive(handle);
}

// Folder entries are stored with a trailing slash, and the lookup needs it too. The entry's name
// is relative, so a reader that used it as a path instead of the target would make the folder in
// the test's current folder.
TEST_F(ZipSourceTest, FolderEntryIsMadeAtTheTargetNotInTheCurrentFolder) {
    std::string archive = dir_.Sub("folders.zip");
    ASSERT_TRUE(Zip({"-r"}, archive));
    ZipHandle* handle = ZipOpenArchive(archive);
    ASSERT_NE(handle, nullptr);
    int index = -1;
    ZipEntryInfo info;
    ASSERT_EQ(ZipFindEntry(handle, "sub/deeper/", &index, &info), ZIP_OK);
    EXPECT_NE(info.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    // Neither out nor out/sub exists yet, so the extraction has to make the parents as well.
    std::string target = dir_.Sub("out/sub/deeper/");
    ASSERT_EQ(ZipExtractEntry(handle, index, target), ZIP_OK);
    EXPECT_TRUE(qv::platform::IsDirectory(dir_.Sub("out/sub/deeper")));
    EXPECT_NE(::access("sub/deeper", F_OK), 0) << "a folder was made in the current folder";
    ZipCloseArchive(handle);
}

// The reader doesn't take this format; it must say so with a null handle when opening.
TEST_F(ZipSourceTest, Zip64ArchiveFailsCleanly) {
    std::string archive = dir_.Sub("zip64.zip");
    ASSERT_TRUE(MakeWithPython("zip64", archive, src_ + "/hello.txt"));
    ZipHandle* handle = ZipOpenArchive(archive);
    EXPECT_EQ(handle, nullptr);
    if (handle) ZipCloseArchive(handle);
}

// Extracts every entry to a numbered path inside out. These targets are harmless, so a refusal can
// come just from the name stored in the entry. Of the six entries "good.txt" alone may pass.
TEST_F(ZipSourceTest, NamesThatLeaveTheTargetFolderAreRefused) {
    std::string archive = dir_.Sub("unsafe.zip");
    ASSERT_TRUE(MakeWithPython("unsafe", archive, src_ + "/hello.txt"));
    ZipHandle* handle = ZipOpenArchive(archive);
    ASSERT_NE(handle, nullptr);
    std::string out = dir_.Sub("out");
    ::mkdir(out.c_str(), 0755);
    ZipEntryInfo all;
    ASSERT_EQ(ZipGetEntry(handle, -1, &all), ZIP_OK);
    ASSERT_EQ(all.index, 6);
    for (int i = 0; i < all.index; ++i) {
        ZipEntryInfo info;
        ASSERT_EQ(ZipGetEntry(handle, i, &info), ZIP_OK);
        uint32_t want = info.name == "good.txt" ? ZIP_OK : ZIP_ERR_UNSAFE_NAME;
        EXPECT_EQ(ZipExtractEntry(handle, i, out + "/" + std::to_string(i)), want) << info.name;
    }
    ZipCloseArchive(handle);
    // Both paths lie beside out, one level up, where a name with a step out of the folder would
    // have put its file.
    EXPECT_NE(::access(dir_.Sub("evil.txt").c_str(), F_OK), 0);
    EXPECT_NE(::access(dir_.Sub("up.txt").c_str(), F_OK), 0);
    // Entry 0 is the good one and must hold the source's text; entries 1 to 5 must have left
    // nothing behind.
    EXPECT_EQ(qvtest::ReadFileBytes(out + "/0"), "Hello, update!\n");
    for (int i = 1; i < 6; ++i) EXPECT_NE(::access((out + "/" + std::to_string(i)).c_str(), F_OK), 0) << i;
}

// A null handle and a handle of the wrong kind give different errors, and a missing file gives a
// null handle.
TEST(ZipReader, HandlesAndIndexesAreChecked) {
    ZipEntryInfo info;
    int index = 0;
    EXPECT_EQ(ZipGetEntry(nullptr, 0, &info), ZIP_ERR_ARGUMENT);
    EXPECT_EQ(ZipExtractEntry(nullptr, 0, "x"), ZIP_ERR_ARGUMENT);
    EXPECT_EQ(ZipFindEntry(nullptr, "x", &index, &info), ZIP_ERR_ARGUMENT);
    EXPECT_EQ(ZipCloseArchive(nullptr), ZIP_ERR_ARGUMENT);
    // A handle on the stack whose kind is 2, which the reader's functions must refuse.
    // ZipCloseArchive has to check the kind before it releases anything, as this object was never
    // allocated.
    ZipHandle writer{2, nullptr};
    EXPECT_EQ(ZipGetEntry(&writer, 0, &info), ZIP_ERR_HANDLE_KIND);
    EXPECT_EQ(ZipCloseArchive(&writer), ZIP_ERR_HANDLE_KIND);
    EXPECT_EQ(ZipOpenArchive("/nonexistent/package.zip"), nullptr);
}

TEST(ZipReader, SafeNames) {
    // Two dots count just when they are a whole part of the path, so "a..b" and "..a/b" pass.
    for (const char* good : {"a.txt", "sub/a.txt", "sub/", "a..b", "..a/b", ".hidden"})
        EXPECT_TRUE(ZipIsSafeEntryName(good)) << good;
    // Besides steps upwards, the empty name, absolute paths, drive letters and backslashes are
    // refused.
    for (const char* bad : {"", "../a", "a/../b", "a/..", "..", "/etc/passwd", "C:a", "c:/a", "a\\b"})
        EXPECT_FALSE(ZipIsSafeEntryName(bad)) << bad;
}

// A small archive of one stored and one deflated entry, made by zipfile, for damage.
class DamagedZipTest : public testing::Test {
public:
    // Entry 0 is stored and entry 1 deflated, both from the same 3000 bytes. The damage table
    // relies on this order, and ExtractAll on the equal content.
    void SetUp() override {
        if (updatertest::Python().empty()) GTEST_SKIP() << "python3 is not installed";
        std::string source = dir_.Sub("src.txt");
        qvtest::WriteFileBytes(source, RandomBytes(3000, 11));
        std::string archive = dir_.Sub("good.zip");
        ASSERT_TRUE(updatertest::RunTool({updatertest::Python(), "-c",
                                          "import zipfile,sys\n"
                                          "d=open(sys.argv[2],'rb').read()\n"
                                          "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                          "z.writestr('stored.txt',d,zipfile.ZIP_STORED)\n"
                                          "z.writestr('packed.txt',d,zipfile.ZIP_DEFLATED)\n"
                                          "z.close()\n",
                                          archive, source})
                        .ok);
        good_ = qvtest::ReadFileBytes(archive);
        content_ = qvtest::ReadFileBytes(source);
        // The stored entry alone takes 3000 bytes, so a smaller file would be broken before any
        // damage, and the offsets worked out below would be meaningless.
        ASSERT_GT(good_.size(), 3000u);
    }

    // Reads four bytes, lowest first: 50 4B 03 04 gives 0x04034B50. The cast to uint8_t keeps
    // bytes from 0x80 up from extending their sign, and the top byte is widened so that its shift
    // doesn't reach an int's sign bit. The caller must keep at + 3 inside the string.
    static uint32_t Get32(const std::string& b, size_t at) {
        return static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8 |
               static_cast<uint8_t>(b[at + 2]) << 16 |
               static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
    }
    static void Put32(std::string& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    }
    static void Put16(std::string& b, size_t at, uint16_t v) {
        b[at] = static_cast<char>(v);
        b[at + 1] = static_cast<char>(v >> 8);
    }
    // Where entry i's local and central headers start.
    size_t Local(const std::string& b, int i) const { return Get32(b, Central(b, i) + 42); }
    // Finds the directory through the end record, which must be the last 22 bytes, so the archive
    // may have no comment. From there it steps over i headers, each 46 bytes plus name, extra
    // field and comment. The mask keeps the 16-bit length out of a 32-bit read. A header with a
    // 10-letter name and nothing else takes 56 bytes.
    size_t Central(const std::string& b, int i) const {
        size_t at = Get32(b, b.size() - 22 + 16);
        for (int k = 0; k < i; ++k)
            at += 46 + (Get32(b, at + 28) & 0xFFFF) + (Get32(b, at + 30) & 0xFFFF) +
                  (Get32(b, at + 32) & 0xFFFF);
        return at;
    }
    // Uses the lengths in the local header, as its extra field may differ from the central one.
    // For "stored.txt" at offset 0 without an extra field that is 30 + 10 = 40.
    size_t DataStart(const std::string& b, int i) const {
        size_t local = Local(b, i);
        return local + 30 + (Get32(b, local + 26) & 0xFFFF) + (Get32(b, local + 28) & 0xFFFF);
    }

    // Extracts every entry of the archive file: the results in order, none when it did
    // not open. A folder entry gives FOLDER, bytes other than the source's OTHER_BYTES.
    static constexpr uint32_t FOLDER = 0xF01D;
    static constexpr uint32_t OTHER_BYTES = 0xBAD;
    std::vector<uint32_t> ExtractAll(const std::string& archive) {
        ZipHandle* handle = ZipOpenArchive(archive);
        if (!handle) return {};
        std::vector<uint32_t> results;
        ZipEntryInfo all;
        ZipGetEntry(handle, -1, &all);
        for (int i = 0; i < all.index; ++i) {
            // The counter runs on over all calls in a test, so each extraction gets a path that no
            // earlier one has used.
            std::string target = dir_.Sub("out" + std::to_string(++targets_));
            uint32_t result = ZipExtractEntry(handle, i, target);
            struct stat st {};
            // Looks at the path itself without following links, so a link left behind counts as
            // existing too.
            bool exists = ::lstat(target.c_str(), &st) == 0;
            // Checked here for every caller: whatever the error, a failed extraction must not
            // leave a partial file.
            if (result != ZIP_OK && exists) {
                ADD_FAILURE() << "a failed entry left its file";
            }
            if (result == ZIP_OK && exists && S_ISDIR(st.st_mode)) {
                result = FOLDER;
                ::rmdir(target.c_str());
            } else if (result == ZIP_OK) {
                if (qvtest::ReadFileBytes(target) != content_) result = OTHER_BYTES;
                ::unlink(target.c_str());
            }
            results.push_back(result);
        }
        ZipCloseArchive(handle);
        return results;
    }
    // Writes to the same path each time, so a test holds one damaged archive at a time.
    std::vector<uint32_t> ExtractAllOf(const std::string& bytes) {
        std::string archive = dir_.Sub("damaged.zip");
        qvtest::WriteFileBytes(archive, bytes);
        return ExtractAll(archive);
    }

protected:
    qvtest::TempDir dir_;
    std::string good_;
    std::string content_;
    int targets_ = 0;
};

TEST_F(DamagedZipTest, TheUndamagedArchiveExtracts) {
    EXPECT_EQ(ExtractAllOf(good_), (std::vector<uint32_t>{ZIP_OK, ZIP_OK}));
}

// One kind of damage and the error it must lead to. The field entry picks the entry whose result
// is compared; the other entry's result is not looked at.
struct Damage {
    const char* what;
    int entry;
    std::function<void(DamagedZipTest&, std::string&)> apply;
    uint32_t result;
};

class DamageTableTest : public DamagedZipTest, public testing::WithParamInterface<Damage> {};

// Changes a 32-bit field of both headers of an entry (local offset, central offset).
void BothHeaders(DamagedZipTest& t, std::string& b, int entry, size_t local, size_t central,
                 const std::function<uint32_t(uint32_t)>& change) {
    // Both positions are worked out before either write, so they come from the bytes as they were.
    // Changing the two headers alike keeps them in agreement, which lets the damage get past the
    // header comparison and show up while the data is read.
    size_t l = t.Local(b, entry) + local, c = t.Central(b, entry) + central;
    DamagedZipTest::Put32(b, l, change(DamagedZipTest::Get32(b, l)));
    DamagedZipTest::Put32(b, c, change(DamagedZipTest::Get32(b, c)));
}

// The expected error shows how far the reader gets. Bad data, or sizes and checksums changed in
// both headers, fail while reading; a local header that disagrees or can't be reached fails before
// that. The offsets follow the ZIP layout: checksum, compressed size and full size are at 14, 18
// and 22 in the local header and at 16, 20 and 24 in the central one.
const Damage kDamages[] = {
    {"flipped_stored_byte", 0, [](auto& t, auto& b) { b[t.DataStart(b, 0) + 100] ^= 0x20; }, ZIP_ERR_READ},
    {"flipped_deflated_byte", 1, [](auto& t, auto& b) { b[t.DataStart(b, 1) + 200] ^= 0x01; }, ZIP_ERR_READ},
    {"crc_of_both_headers", 1,
     [](auto& t, auto& b) { BothHeaders(t, b, 1, 14, 16, [](uint32_t v) { return v ^ 1; }); }, ZIP_ERR_READ},
    {"stored_size_larger", 0,
     [](auto& t, auto& b) { BothHeaders(t, b, 0, 22, 24, [](uint32_t v) { return v + 1; }); }, ZIP_ERR_READ},
    {"inflated_size_smaller", 1,
     [](auto& t, auto& b) { BothHeaders(t, b, 1, 22, 24, [](uint32_t v) { return v - 1; }); }, ZIP_ERR_READ},
    {"inflated_size_larger", 1,
     [](auto& t, auto& b) { BothHeaders(t, b, 1, 22, 24, [](uint32_t v) { return v + 1; }); }, ZIP_ERR_READ},
    {"deflated_data_cut_short", 1,
     [](auto& t, auto& b) { BothHeaders(t, b, 1, 18, 20, [](uint32_t v) { return v / 2; }); }, ZIP_ERR_READ},
    {"unknown_method", 1,
     [](auto& t, auto& b) {
         // The method is changed in both headers, so they agree; the error has to come from the
         // method itself.
         DamagedZipTest::Put16(b, t.Local(b, 1) + 8, 12);
         DamagedZipTest::Put16(b, t.Central(b, 1) + 10, 12);
     },
     ZIP_ERR_LOCAL_HEADER},
    {"local_crc_disagrees", 0, [](auto& t, auto& b) { DamagedZipTest::Put32(b, t.Local(b, 0) + 14, 0); },
     ZIP_ERR_LOCAL_HEADER},
    {"local_header_offset_beyond_the_file", 1,
     [](auto& t, auto& b) { DamagedZipTest::Put32(b, t.Central(b, 1) + 42, 0x7FFFFFF0); },
     ZIP_ERR_LOCAL_HEADER},
    {"local_extra_beyond_the_file", 0,
     [](auto& t, auto& b) { DamagedZipTest::Put16(b, t.Local(b, 0) + 28, 0xFFFF); }, ZIP_ERR_LOCAL_EXTRA},
    {"central_name_longer_than_the_directory", 1,
     [](auto& t, auto& b) { DamagedZipTest::Put16(b, t.Central(b, 1) + 28, 0xFFF0); }, ZIP_ERR_DIRECTORY},
};

TEST_P(DamageTableTest, DamagedEntryFailsAndLeavesNoFile) {
    std::string bytes = good_;
    GetParam().apply(*this, bytes);
    std::vector<uint32_t> results = ExtractAllOf(bytes);
    // Two results mean that the archive still opened and counted both entries: the damage must
    // fail its entry, not the opening.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[static_cast<size_t>(GetParam().entry)], GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Damages, DamageTableTest, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.what); });

// The end record is the last thing in this archive, so losing a single byte already makes it
// incomplete.
TEST_F(DamagedZipTest, EveryTruncationFailsToOpen) {
    std::string archive = dir_.Sub("cut.zip");
    qvtest::WriteFileBytes(archive, good_);
    // The test comes before the decrement, so the body runs from size - 1 down to 0 and the
    // unsigned length never wraps inside it. Going down also lets one file serve for all cuts,
    // since growing it again would fill it with zeros.
    for (size_t length = good_.size(); length-- > 0;) {
        ASSERT_EQ(::truncate(archive.c_str(), static_cast<off_t>(length)), 0);
        ZipHandle* handle = ZipOpenArchive(archive);
        EXPECT_EQ(handle, nullptr) << "opened when cut to " << length;
        if (handle) ZipCloseArchive(handle);
    }
}

TEST_F(DamagedZipTest, EveryFlippedByteGivesAnErrorOrTheRightBytes) {
    // Flips in the entries' data must fail their entry; elsewhere a flip may pass
    // unnoticed (a time, a version field) or turn an entry into a folder, but never
    // yields other bytes.
    size_t dataStart[2] = {DataStart(good_, 0), DataStart(good_, 1)};
    // The ranges come from the undamaged bytes, because a flip may change the very headers they
    // are read from. With its data at 40, the stored entry ends before 40 + 3000 = 3040.
    size_t dataEnd[2] = {dataStart[0] + Get32(good_, Central(good_, 0) + 20),
                         dataStart[1] + Get32(good_, Central(good_, 1) + 20)};
    std::string archive = dir_.Sub("flipped.zip");
    qvtest::WriteFileBytes(archive, good_);
    // Kept open for the whole loop, so that each round changes and restores one byte instead of
    // writing the archive anew.
    qv::platform::UniqueFd fd(::open(archive.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.Valid());
    for (size_t at = 0; at < good_.size(); ++at) {
        // XOR with a value other than zero changes every byte, whatever it was: 0x50 becomes 0x0A.
        char flipped = static_cast<char>(good_[at] ^ 0x5A);
        ASSERT_EQ(::pwrite(fd.Get(), &flipped, 1, static_cast<off_t>(at)), 1);
        std::vector<uint32_t> results = ExtractAll(archive);
        // Put back before the results are judged, so each round starts from the good archive and
        // damage never adds up.
        ASSERT_EQ(::pwrite(fd.Get(), &good_[at], 1, static_cast<off_t>(at)), 1);
        // A flip that keeps the archive from opening gives no results, and the loop accepts that
        // as an error reported.
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_NE(results[i], OTHER_BYTES) << "other bytes after a flip at " << at;
            if (at >= dataStart[i] && at < dataEnd[i]) {
                EXPECT_NE(results[i], ZIP_OK) << "flip at " << at;
            }
        }
    }
}

}  // namespace
