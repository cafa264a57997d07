/*
 * Tests the file-backed registry store through Registry and its keys, and the text format
 * underneath through ParseRegistryFile and SerializeRegistryFile. The fixture sets up its own
 * folders first and then a store whose default path lies inside them. To show that state travels
 * through the file and not through one object's memory, tests also use a second Registry, a forked
 * child process or a direct edit of the file's bytes. Failures are compared as win32 codes, so
 * callers can tell a missing key, a deleted key, a refused write and a damaged file apart.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

constexpr const char* kProduct = "SOFTWARE\\KES_TAM\\Quvonet";

// Member order matters: folders_ is constructed before store_ and destroyed after it, and the
// default store path lies under folders_.state().
class RegistryTest : public ::testing::Test {
protected:
    qvtest::IsolatedFolders folders_;
    Registry store_;
};

TEST_F(RegistryTest, StoreLivesInTheStateFolder) {
    EXPECT_EQ(Registry::DefaultStorePath(), folders_.state() + "/registry");
}

TEST_F(RegistryTest, EveryTypeRoundTripsThroughTheFile) {
    auto key = store_.CreateKey(kProduct);
    ASSERT_TRUE(key.ok());
    // The entries stress the encoding: text beyond ASCII, a literal percent sign, tabs and line
    // ends that also separate fields and lines in the file, the largest 32-bit number, an empty
    // list item as against an empty list, and bytes that are not valid text.
    const std::vector<std::pair<std::string, RegValue>> values = {
        {"Text", RegValue::String("caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac 100% tab\there\r\nnul")},
        {"Empty", RegValue::String("")},
        {"Number", RegValue::Dword(4294967295u)},
        {"List", RegValue::MultiString({"one", "", "th\nree"})},
        {"NoItems", RegValue::MultiString({})},
        {"Bytes", RegValue::Binary(std::string("\x00\xff\x10", 3))},
        {"", RegValue::String("the key's default value")},
    };
    for (const auto& [name, value] : values) ASSERT_TRUE(key->SetValue(name, value).ok()) << name;
    // The explicit length keeps the embedded NUL; taken from the literal alone, the string would
    // end after "a".
    std::string nulText("a\0b", 3);
    ASSERT_TRUE(key->SetValue("Nul", RegValue::String(nulText)).ok());

    // A second object reads the values back, so the one that wrote them cannot simply hand out its
    // own copy.
    Registry again;
    auto reopened = again.OpenKey(kProduct);
    ASSERT_TRUE(reopened.ok());
    for (const auto& [name, value] : values) {
        auto read = reopened->GetValue(name);
        ASSERT_TRUE(read.ok()) << name;
        EXPECT_EQ(*read, value) << name;
    }
    EXPECT_EQ(reopened->GetValue("Nul")->text, nulText);
    // The list holds seven values and "Nul" was set separately, which makes eight.
    EXPECT_EQ(reopened->ValueNames()->size(), values.size() + 1);
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirCase) {
    auto key = store_.CreateKey(kProduct);
    ASSERT_TRUE(key->SetValue("MaxSessions", RegValue::Dword(1)).ok());
    // This path differs from kProduct only in letter case, so it opens the existing key, and
    // path() returns the spelling used when the key was first created.
    auto other = store_.CreateKey("software\\kes_tam\\QUVONET");
    ASSERT_TRUE(other.ok());
    EXPECT_EQ(other->path(), kProduct);
    EXPECT_EQ(other->GetValue("maxsessions")->dword, 1u);
    // Writing under another spelling replaces the data and keeps the first name: one value
    // remains, still called "MaxSessions", now holding 2.
    ASSERT_TRUE(other->SetValue("MAXSESSIONS", RegValue::Dword(2)).ok());
    EXPECT_EQ(*key->ValueNames(), std::vector<std::string>{"MaxSessions"});
    EXPECT_EQ(key->GetValue("MaxSessions")->dword, 2u);
    auto parent = store_.OpenKey("Software\\KES_TAM");
    ASSERT_TRUE(parent.ok());
    EXPECT_EQ(*parent->SubKeyNames(), std::vector<std::string>{"Quvonet"});
}

TEST_F(RegistryTest, MissingThingsAreReportedAsMissing) {
    EXPECT_EQ(store_.OpenKey(kProduct).error().win32, win32::kFileNotFound);
    auto key = store_.CreateKey(kProduct);
    EXPECT_EQ(key->GetValue("Nothing").error().win32, win32::kFileNotFound);
    EXPECT_EQ(key->DeleteValue("Nothing").error().win32, win32::kFileNotFound);
    // Deleting the parent takes the still open key with it. From then on its reads and writes
    // report kKeyDeleted instead of kFileNotFound, so a caller can tell a lost key from a missing
    // value.
    ASSERT_TRUE(store_.DeleteKeyTree("SOFTWARE\\KES_TAM").ok());
    EXPECT_EQ(key->GetValue("Nothing").error().win32, win32::kKeyDeleted);
    EXPECT_EQ(key->SetValue("x", RegValue::Dword(1)).error().win32, win32::kKeyDeleted);
    // Only the named subtree goes; the key above it stays.
    EXPECT_TRUE(store_.OpenKey("SOFTWARE").ok());
}

TEST_F(RegistryTest, InvalidPathsAndValuesAreRefused) {
    // A leading, trailing or doubled backslash would produce an empty key name. The other cases
    // are an empty path, a name of 256 characters and a name with a line end in it.
    for (const std::string& path : std::vector<std::string>{"", "\\SOFTWARE", "SOFTWARE\\", "A\\\\B",
                                                            std::string(256, 'k'), std::string("A\nB")}) {
        EXPECT_EQ(store_.CreateKey(path).error().win32, win32::kInvalidParameter) << path;
    }
    // 255 characters is the longest name accepted, one less than the refused case above.
    EXPECT_TRUE(store_.CreateKey(std::string(255, 'k')).ok());
    auto key = store_.CreateKey(kProduct);
    // The byte 0xff cannot occur in UTF-8, so this string is not valid text; the next check is one
    // byte over the size limit.
    EXPECT_EQ(key->SetValue("bad", RegValue::String("\xff")).error().win32, win32::kInvalidParameter);
    EXPECT_EQ(key->SetValue("big", RegValue::Binary(std::string(kRegValueMaxBytes + 1, 'x'))).error().win32,
              win32::kInvalidParameter);
}

TEST_F(RegistryTest, ReadOnlyKeyReadsButDoesNotWrite) {
    ASSERT_TRUE(store_.CreateKey(kProduct)->SetValue("v", RegValue::Dword(7)).ok());
    // OpenKey with only a path gives a key for reading, while the key from CreateKey above could
    // write.
    auto key = store_.OpenKey(kProduct);
    EXPECT_EQ(key->GetValue("v")->dword, 7u);
    EXPECT_EQ(key->SetValue("v", RegValue::Dword(8)).error().win32, win32::kAccessDenied);
}

TEST_F(RegistryTest, ReaderWithoutWriteAccessStillReads) {
    ASSERT_TRUE(store_.CreateKey(kProduct)->SetValue("v", RegValue::String("shared")).ok());
    ::chmod(folders_.root().c_str(), 0755);
    ::chmod(folders_.state().c_str(), 0755);
    // The lambda's result comes back as the status, so a failure names its step: 10 for changing
    // the user, 11 for a create that was not denied, 12 for opening, 13 for the value.
    int status = qvtest::RunInChild([&] {
        // Permission bits do not stop root, so a child started as root becomes another user. The
        // group has to change first, because after setuid the process may no longer change it.
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
        // An ordinary user owns the folder and takes away its own write permission instead; the
        // parent restores it once the child is done.
        if (::getuid() != 0) ::chmod(folders_.state().c_str(), 0555);
        Registry reader;
        // CreateKey asks for write access even where the key exists already, so it is denied here
        // although OpenKey succeeds.
        if (reader.CreateKey(kProduct).error().win32 != win32::kAccessDenied) return 11;
        auto key = reader.OpenKey(kProduct);
        if (!key.ok()) return 12;
        auto value = key->GetValue("v");
        return value.ok() && value->text == "shared" ? 0 : 13;
    });
    ::chmod(folders_.state().c_str(), 0755);
    EXPECT_EQ(status, 0);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
    store_.CreateKey(kProduct);
    constexpr int kPerWriter = 40;
    // Builds the body of one child process, which opens its own Registry. The prefix is copied
    // because the parameter is gone by the time the inner lambda runs. The prefixes keep the names
    // apart, a0 to a39 and b0 to b39, so a lost write shows up as a missing name.
    auto writer = [&](const char* prefix) {
        return [&, prefix] {
            Registry mine;
            auto key = mine.CreateKey(kProduct);
            if (!key.ok()) return 1;
            for (int i = 0; i < kPerWriter; ++i) {
                if (!key->SetValue(prefix + std::to_string(i), RegValue::Dword(i)).ok()) return 2;
            }
            return 0;
        };
    };
    pid_t first = ::fork();
    // _exit ends the child without running destructors or exit handlers, which belong to the
    // parent's copy of the test.
    if (first == 0) ::_exit(writer("a")());
    // RunInChild returns only with its child's result, so the first writer is forked by hand to
    // make both run at the same time.
    int second = qvtest::RunInChild(writer("b"));
    int status = 0;
    ::waitpid(first, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(second, 0);
    auto names = store_.OpenKey(kProduct)->ValueNames();
    // 2 * 40 = 80 names. If one process saved a tree it had read before the other's change, some
    // would be missing.
    EXPECT_EQ(names->size(), 2u * kPerWriter);
}

// Readers keep the last tree they parsed: whatever changes the store, by this process,
// another one or a hand-edited file of the very same size, the next read must see it.
TEST_F(RegistryTest, EveryReadSeesTheStoreAsItStandsNow) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::optional<std::string> expected;  // the value read afterwards; nothing: missing
        uint32_t error;                       // the read's error when not 0
    };
    // Replaces the first occurrence of from, which must be in the file: otherwise find returns
    // npos and replace throws. The tabs in the search text tie the match to the type and data
    // fields. Both edits below swap 9 bytes for 9 bytes, so the file size gives no hint of the
    // change.
    const auto rewrite = [this](const std::string& from, const std::string& to) {
        std::string bytes = qvtest::ReadFileBytes(store_.storePath());
        bytes.replace(bytes.find(from), from.size(), to);
        qvtest::WriteFileBytes(store_.storePath(), bytes);
    };
    const Case cases[] = {
        {"set by this process",
         [this] { (void)store_.CreateKey(kProduct)->SetValue("v", RegValue::String("b")); }, "b", 0},
        {"set by another process",
         [] {
             qvtest::RunInChild([] {
                 return Registry().CreateKey(kProduct)->SetValue("v", RegValue::String("c")).ok() ? 0 : 1;
             });
         },
         "c", 0},
        {"the file edited, same size", [&] { rewrite("\tstring\ta", "\tstring\td"); }, "d", 0},
        {"the value deleted", [this] { (void)store_.CreateKey(kProduct)->DeleteValue("v"); }, std::nullopt,
         0},
        {"the file damaged", [&] { rewrite("\tstring\ta", "\tdword\t1x"); }, std::nullopt, win32::kBadDb},
        {"the file removed", [this] { ::unlink(store_.storePath().c_str()); }, std::nullopt,
         win32::kFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(store_.storePath().c_str());
        ASSERT_TRUE(store_.CreateKey(kProduct)->SetValue("v", RegValue::String("a")).ok());
        // This key stays open across the change and is read once before it, so it is the one that
        // could still return the old "a".
        auto key = store_.OpenKey(kProduct);
        ASSERT_TRUE(key.ok());
        ASSERT_EQ(key->GetValue("v")->text, "a");
        c.change();
        auto open = store_.OpenKey(kProduct);
        auto value = key->GetValue("v");
        // A row with an error checks only the new attempt to open the key. The other rows check
        // the key opened before the change, and the newly opened one too if a value is expected.
        if (c.error != 0) {
            EXPECT_EQ(open.error().win32, c.error);
            continue;
        }
        ASSERT_TRUE(open.ok());
        if (c.expected) {
            ASSERT_TRUE(value.ok());
            EXPECT_EQ(value->text, *c.expected);
            EXPECT_EQ(open->GetValue("v")->text, *c.expected);
        } else {
            EXPECT_EQ(value.error().win32, win32::kFileNotFound);
        }
    }
}

TEST_F(RegistryTest, DamagedStoreIsRefusedAndKeptAsItIs) {
    // The header and the key line are valid; only the number 12x is wrong, so the refusal comes
    // from the value line.
    const std::string damaged = std::string(kRegistryFileHeader) + "\nkey\tSOFTWARE\nvalue\tv\tdword\t12x\n";
    ::mkdir(folders_.state().c_str(), 0755);
    qvtest::WriteFileBytes(store_.storePath(), damaged);
    EXPECT_EQ(store_.OpenKey("SOFTWARE").error().win32, win32::kBadDb);
    // Creating an unrelated key would mean writing the file anew and losing what could not be
    // read, so it is refused too, and the bytes are compared to prove it.
    EXPECT_EQ(store_.CreateKey("SOFTWARE\\Other").error().win32, win32::kBadDb);
    EXPECT_EQ(qvtest::ReadFileBytes(store_.storePath()), damaged);
}

struct ParseCase {
    const char* name;
    std::string bytes;
    bool ok;
    size_t line;
};

std::string Store(const std::string& body) { return std::string(kRegistryFileHeader) + "\n" + body; }

// Numbers have one accepted spelling, without sign or leading zero, up to 4294967295. Names that
// differ only in case count as duplicates. The order of keys is free, though: a child may come
// before its parent.
TEST(RegistryFileTest, ParsesOnlyWhatItWrites) {
    const ParseCase cases[] = {
        {"header only", Store(""), true, 0},
        {"empty file", "", false, 0},
        {"no last line end", Store("key\tA"), false, 0},
        {"foreign header", "REGEDIT4\n", false, 1},
        {"value before key", Store("value\tv\tdword\t1\n"), false, 2},
        {"unknown line", Store("key\tA\nfrobnicate\n"), false, 3},
        {"unknown type", Store("key\tA\nvalue\tv\tqword\t1\n"), false, 3},
        {"dword too big", Store("key\tA\nvalue\tv\tdword\t4294967296\n"), false, 3},
        {"dword with sign", Store("key\tA\nvalue\tv\tdword\t-1\n"), false, 3},
        {"dword leading zero", Store("key\tA\nvalue\tv\tdword\t01\n"), false, 3},
        {"odd hex", Store("key\tA\nvalue\tv\tbinary\tabc\n"), false, 3},
        {"bad escape", Store("key\tA\nvalue\tv\tstring\t%zz\n"), false, 3},
        {"cut escape", Store("key\tA\nvalue\tv\tstring\tab%4\n"), false, 3},
        {"raw control", Store("key\tA\nvalue\tv\tstring\ta\rb\n"), false, 3},
        {"invalid utf-8", Store("key\tA\nvalue\tv\tstring\t%ff\n"), false, 3},
        {"string extra field", Store("key\tA\nvalue\tv\tstring\ta\tb\n"), false, 3},
        {"duplicate value", Store("key\tA\nvalue\tV\tdword\t1\nvalue\tv\tdword\t2\n"), false, 4},
        {"duplicate key", Store("key\tA\nkey\ta\n"), false, 3},
        {"empty key name", Store("key\tA\\\\B\n"), false, 2},
        {"long key name", Store("key\t" + std::string(256, 'k') + "\n"), false, 2},
        {"crlf line", Store("key\tA\r\n"), false, 2},
        {"child before parent", Store("key\tA\\B\nkey\tA\n"), true, 0},
        {"escapes", Store("key\tA\nvalue\t%25\tstring\t%0d%0a%09%00\n"), true, 0},
        {"empty multi", Store("key\tA\nvalue\tv\tmulti\n"), true, 0},
    };
    for (const auto& c : cases) {
        RegTree tree;
        RegParseError error;
        EXPECT_EQ(ParseRegistryFile(c.bytes, tree, error), c.ok) << c.name;
        if (!c.ok) {
            // The reason text is only printed on failure and not compared, so its wording can
            // change freely.
            EXPECT_EQ(error.line, c.line) << c.name << ": " << error.reason;
        }
    }
}

TEST(RegistryFileTest, WritesReadableLinesThatParseBack) {
    RegTree tree;
    RegParseError error;
    // Already in the exact form the serializer writes: parent before child, values in their order
    // of insertion and not sorted, lower-case hex, and escapes only for the percent sign and the
    // line end. That is why the output can be compared byte for byte.
    const std::string text = Store(
        "key\tSOFTWARE\n"
        "key\tSOFTWARE\\KES_TAM\n"
        "value\tName\tstring\t50%25 done%0a\n"
        "value\tList\tmulti\ta\tb\n"
        "value\tBlob\tbinary\t00ff\n"
        "value\tN\tdword\t7\n");
    ASSERT_TRUE(ParseRegistryFile(text, tree, error)) << error.reason;
    // The tree is indexed by the lower-case path. In the text, %25 turns back into a percent sign
    // and %0a into a line end.
    EXPECT_EQ(tree["software\\kes_tam"].values[0].second.text, "50% done\n");
    EXPECT_EQ(SerializeRegistryFile(tree), text);
}

}  // namespace
