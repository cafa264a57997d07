/*
 * Checks loading and saving of XML settings files, from the bytes on disk up to the members of a
 * document. A small document class supplies the two hooks that Load and Save call, SetParam and
 * GetParam, and passes values on to a record of settings. Files pass through optional base64 and
 * Blowfish layers, and a separate Python implementation writes and reads them, so a mistake shared
 * by Load and Save would still show. The fixture points the global configuration folder at a
 * temporary one. The last test covers the number conversion by itself.
 */
#include "common/xml_config_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/config_file_version.h"
#include "common/xml_exchange_data.h"
#include "platform/base/format.h"
#include "tests/common/conf_test_support.h"
#include "tests/support/build_paths.h"

namespace {

using conftest::Layers;

// The documents and the Python helpers use the same key, so either side can read what the other
// wrote.
constexpr const char* kKey = "Hrobtaquelzimvarek";
// Where the layers are not the point, the tests keep them off and need no second process.
constexpr Layers kNoLayers = {false, false};
const std::string kData = std::string(qvtest::build::kTestSourceDir) + "/data/";

// A record with one value of each kind.
class CTestSettings : public CXMLExchangeData {
public:
    // Elements that are missing or empty leave the members as they were, so the defaults below
    // survive a sparse file. False is for a read that failed.
    bool FromXML(CXMLElement& parent) {
        // The local hides the member of the same name. The member is assigned only when a keyword
        // was found, so an absent element does not switch it off.
        std::optional<std::string> flag;
        if (!ReadString(parent, "name", name) || !ReadInt32(parent, "count", count) ||
            !ReadKeyword(parent, "flag", flag))
            return false;
        if (flag) this->flag = *flag == "ON";
        return true;
    }
    // The calls run in this order and stop at the first failure. Elements not yet in the tree are
    // added in the same order: name, count, flag.
    bool ToXML(CXMLElement& parent) {
        return WriteString(parent, "name", name) &&
               WriteString(parent, "count", qv::platform::Format("%d", count).value_or("")) &&
               WriteString(parent, "flag", flag ? "ON" : "OFF");
    }

    std::string name;
    // A default that the test files do not contain, so a count of 7 after a load shows that
    // nothing was read into it.
    int32_t count = 7;
    bool flag = false;
};

// A document as the system's documents are built: version first, then its sections.
class CTestDocument : public CXMLConfigFile {
public:
    // The layers have to match how the file was put on disk; highest is the newest version number
    // that this document accepts.
    explicit CTestDocument(Layers layers = {true, true}, uint32_t highest = 1) : highest_(highest) {
        SetFileName("test.dat");
        SetKeyText(kKey);
        SetBase64(layers.base64);
        SetBlowFish(layers.blowFish);
    }

    CConfigFileVersion version;
    CTestSettings settings;
    // Lets a test make Save fail before any file is written.
    bool failGetParam = false;

protected:
    bool SetParam() override {
        // The result is not looked at, so a file without a version goes on to the check with the
        // number the member already holds. A version that was read stays in the member even when
        // the check then refuses it.
        version.FromXML(*GetRoot());
        // The check comes before the settings are read. In the other order a file that is too new
        // would be refused after it had already changed them.
        if (!CheckFileVersion(version, highest_, "CTestDocument::SetParam")) return false;
        // GetChild makes the element when it is missing, so a bare <testdoc/> loads and leaves the
        // settings alone.
        auto section = GetRoot()->GetChild("settings");
        return section && settings.FromXML(*section);
    }
    bool GetParam() override {
        if (failGetParam) return false;
        // A save writes the highest version the document knows, whatever number was loaded.
        version.SetFileVersion(highest_);
        if (!version.ToXML(*GetRoot())) return false;
        auto section = GetRoot()->GetChild("settings");
        return section && settings.ToXML(*section);
    }
    // Names the root of a new document. A loaded file with another root keeps its own tag.
    std::string GetRootTagName() const override { return "testdoc"; }

private:
    uint32_t highest_;
};

class XmlConfigFileTest : public ::testing::Test {
protected:
    void SetUp() override { SetConfigFolder(dir_.path()); }
    // The folder setting is global and would outlive the test. TearDown runs before the members
    // are destroyed, so it is taken back while dir_ still exists.
    void TearDown() override { SetConfigFolder(""); }

    std::string Path(const std::string& name = "test.dat") const { return dir_.Sub(name); }

    // Puts a document's plain bytes on disk through the independent implementation.
    void Put(const std::string& plain, Layers layers = {true, true}) {
        // The old file goes first, so a failed encoding cannot leave the previous contents to be
        // loaded by mistake.
        std::filesystem::remove(Path());
        if (!layers.base64 && !layers.blowFish)
            qvtest::WriteFileBytes(Path(), plain);
        else
            conftest::PythonEncode(plain, kKey, layers, Path());
    }
    // The plain bytes on disk, as the independent implementation reads them; every saved
    // document must also be well-formed XML to xmllint.
    std::string Saved(Layers layers = {true, true}) {
        std::string plain = !layers.base64 && !layers.blowFish ? qvtest::ReadFileBytes(Path())
                                                               : conftest::PythonDecode(Path(), kKey, layers);
        // ASSERT cannot be used in a function that returns a value, so a malformed document is
        // recorded as a failure and still returned for comparison.
        EXPECT_TRUE(conftest::XmlLintAccepts(plain)) << plain;
        return plain;
    }
    std::string Decl() const { return std::string(CONF_XML_DECLARATION); }

    qvtest::TempDir dir_;
};

TEST_F(XmlConfigFileTest, ANewDocumentIsWrittenAsTheGoldenFile) {
    std::string golden = qvtest::ReadFileBytes(kData + "new_document.golden");
    // Both settings must give the same plain bytes. The round with both layers has to be last,
    // because the document that rereads the file below expects them.
    for (Layers layers : {Layers{false, false}, Layers{true, true}}) {
        CTestDocument doc(layers);
        ASSERT_TRUE(doc.Save());
        EXPECT_EQ(doc.GetErrorCode(), S_OK);
        EXPECT_EQ(Saved(layers), golden);
    }
    CTestDocument reread;
    // Moved away from the default, so the 7 checked below must have come from the file.
    reread.settings.count = 0;
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.settings.count, 7);
    EXPECT_EQ(reread.version.GetFileVersion(), 1u);
}

TEST_F(XmlConfigFileTest, UnknownContentSurvivesASave) {
    Put(qvtest::ReadFileBytes(kData + "unknown_content.xml"));
    CTestDocument doc;
    ASSERT_TRUE(doc.Load());
    EXPECT_EQ(doc.settings.name, "  Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC  ") << "text keeps its spaces";
    EXPECT_EQ(doc.settings.count, 12) << "numbers are trimmed";
    EXPECT_FALSE(doc.settings.flag) << "keywords compare exactly";
    doc.settings.count = 13;
    // Save writes the new count into the tree that Load built, which is how elements unknown to
    // the document get back to disk.
    ASSERT_TRUE(doc.Save());
    EXPECT_EQ(Saved(), qvtest::ReadFileBytes(kData + "unknown_content.golden"));

    // And the saved file reads back to the same values.
    CTestDocument again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.settings.name, doc.settings.name);
    EXPECT_EQ(again.settings.count, 13);
}

TEST_F(XmlConfigFileTest, CharactersTheCodePageCannotHoldAreKeptAsReferences) {
    CTestDocument doc;
    doc.settings.name = "\xE2\x82\xAC \xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 <&> \"q\"";
    ASSERT_TRUE(doc.Save());
    std::string plain = Saved();
    // The euro sign and the accented letter fit the code page as single bytes, 80 and E9. The
    // other two characters become decimal references: 26085 is U+65E5 and 128512 is U+1F600. The
    // quotes need no escape inside element text.
    EXPECT_NE(plain.find("<name>\x80 \xE9 &#26085; &#128512; &lt;&amp;&gt; \"q\"</name>"), std::string::npos)
        << plain;
    CTestDocument again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.settings.name, doc.settings.name);
}

TEST_F(XmlConfigFileTest, TheVersionRule) {
    struct Case {
        const char* version;
        uint32_t highest;
        bool loads;
        // The number left in the member even after a refusal. "-1" wraps to 0xFFFFFFFF, although
        // the log prints it as -1, and "99999999999" is held at the same largest value.
        uint32_t versionAfter;
        // Null means that the log text is not checked for this case, not that no warning is
        // expected.
        const char* warning;
    } cases[] = {
        {"1", 1, true, 1, nullptr},
        {" 1 ", 1, true, 1, nullptr},
        {"0", 1, true, 0, nullptr},
        {"", 1, true, 1, nullptr},  // an empty element keeps the number
        {"abc", 1, true, 0, nullptr},
        {"2", 1, false, 2, "<W >,<004570>,LIB_CONF:{CTestDocument::SetParam} test.dat version error(2)"},
        {"2", 2, true, 2, nullptr},
        {"3", 2, false, 3, "<W >,<004570>,LIB_CONF:{CTestDocument::SetParam} test.dat version error(3)"},
        {"-1", 1, false, 0xFFFFFFFF,
         "<W >,<004570>,LIB_CONF:{CTestDocument::SetParam} test.dat version error(-1)"},
        {"99999999999", 1, false, 0xFFFFFFFF, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "version '" << c.version << "', highest " << c.highest);
        conftest::LogCapture log;
        // The zero byte at the end belongs to the file format of these documents; it is added here
        // by hand because Put writes the bytes as they are.
        Put(Decl() + "<testdoc><version>" + c.version +
                "</version><settings><count>3</count></settings></testdoc>" + std::string(1, '\0'),
            kNoLayers);
        CTestDocument doc(kNoLayers, c.highest);
        // A known start value, so the case with the empty element can show that the number is
        // kept.
        doc.version.SetFileVersion(1);
        EXPECT_EQ(doc.Load(), c.loads);
        EXPECT_EQ(doc.GetErrorCode(), c.loads ? S_OK : 0x87020000u);
        EXPECT_EQ(doc.version.GetFileVersion(), c.versionAfter);
        EXPECT_EQ(doc.settings.count, c.loads ? 3 : 7) << "a refused tree changes no setting";
        if (c.warning) {
            EXPECT_TRUE(log.Has(c.warning)) << log.All();
        }
        if (!c.loads) {
            EXPECT_TRUE(log.Has("<WD>,<001000>,LIB_CONF:{CXMLConfigFile::Load} [E87020000] SetParam error"))
                << log.All();
        }
    }
}

TEST_F(XmlConfigFileTest, AnUnreadableFileIsMovedAsideAndTheSettingsStay) {
    const std::string damaged[] = {
        "plain text, not XML",
        Decl() + "<testdoc><settings><count>1</count></settings>",  // cut short
        Decl() + std::string(1, '\0') + "<testdoc/>",
    };
    conftest::LogCapture log;
    for (size_t i = 0; i < std::size(damaged); ++i) {
        Put(damaged[i]);
        // The stored bytes, layers included, are remembered, because the file moved aside must be
        // the same to the byte.
        std::string onDisk = qvtest::ReadFileBytes(Path());
        CTestDocument doc;
        doc.settings.count = 42;
        // An unreadable file counts as a successful load: the document keeps its present settings
        // and can be saved again.
        ASSERT_TRUE(doc.Load()) << i;
        EXPECT_EQ(doc.settings.count, 42);
        // The files from earlier rounds stay in place, so the names move on: test.dat.bad, then
        // test.dat.1.bad, then test.dat.2.bad.
        std::string aside = i == 0 ? Path("test.dat.bad") : Path("test.dat." + std::to_string(i) + ".bad");
        EXPECT_EQ(qvtest::ReadFileBytes(aside), onDisk) << "kept whole under a new name";
        EXPECT_FALSE(std::filesystem::exists(Path()));
        EXPECT_TRUE(
            log.Has("<W >,<001000>,LIB_CONF:{CXMLConfigFile::Load} unreadable file moved aside to " + aside))
            << log.All();
        // The next save writes a new file and leaves the old one alone.
        ASSERT_TRUE(doc.Save());
        EXPECT_EQ(qvtest::ReadFileBytes(aside), onDisk);
        CTestDocument again;
        ASSERT_TRUE(again.Load());
        EXPECT_EQ(again.settings.count, 42);
    }
}

TEST_F(XmlConfigFileTest, AFileEncryptedWithAnotherKeyIsUnreadable) {
    std::string plain =
        Decl() + "<testdoc><settings><count>1</count></settings></testdoc>" + std::string(1, '\0');
    conftest::PythonEncode(plain, "Wxlorpadumbeqny", {true, true}, Path());
    CTestDocument doc;
    // Decrypting with the wrong key gives noise, so either outcome below is accepted. Usually the
    // noise is taken for an unreadable file and moved aside, as other damaged files are.
    bool loaded = doc.Load();
    if (!loaded) {
        // The one case in 256 where the first decrypted byte is zero.
        EXPECT_EQ(doc.GetErrorCode(), 0x87020005u);
        return;
    }
    EXPECT_EQ(doc.settings.count, 7);
    EXPECT_TRUE(std::filesystem::exists(Path("test.dat.bad")));
}

TEST_F(XmlConfigFileTest, AnUnreadableFileThatCannotBeMovedIsNeverSavedOver) {
    Put("not XML");
    qvtest::WriteFileBytes(Path("test.dat.bad"), "older");
    // Together with test.dat.bad this occupies the numbers 1 to 99, so no name is left to move the
    // file to.
    for (int i = 1; i < 100; ++i)
        qvtest::WriteFileBytes(Path("test.dat." + std::to_string(i) + ".bad"), "older");
    CTestDocument doc;
    ASSERT_TRUE(doc.Load());
    // Load has succeeded, but the unreadable file is still in its place. Saving now would destroy
    // the one copy, so Save refuses with the Windows code for "already exists".
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(doc.GetErrorCode(), 0x800700B7u);
    EXPECT_EQ(conftest::PythonDecode(Path(), kKey, {true, true}).substr(0, 7), "not XML");

    // Once the file reads again, saving works again.
    Put(Decl() + "<testdoc/>" + std::string(1, '\0'));
    // The same document object is used on purpose: a good load has to lift the refusal that the
    // earlier one set.
    ASSERT_TRUE(doc.Load());
    EXPECT_TRUE(doc.Save());
}

TEST_F(XmlConfigFileTest, ADocumentNamingALocalFileDoesNotReadIt) {
    std::string secret = Path("secret.txt");
    std::string dtd = Path("local.dtd");
    qvtest::WriteFileBytes(secret, "99");
    qvtest::WriteFileBytes(dtd, "<!ENTITY leak SYSTEM \"" + secret + "\">");
    // Non-blocking, so that the read at the end returns at once when nothing has happened. The
    // watches are added after both files were written, which keeps the test's own writes out of
    // the events.
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    inotify_add_watch(watch, secret.c_str(), IN_OPEN | IN_ACCESS);
    inotify_add_watch(watch, dtd.c_str(), IN_OPEN | IN_ACCESS);

    // Two routes to the same entity: through an external DTD file and through a declaration inside
    // the document. In both the count would become 99 if the entity were followed.
    const std::string docs[] = {
        Decl() + "<!DOCTYPE testdoc SYSTEM \"" + dtd +
            "\"><testdoc><settings><count>&leak;</count></settings></testdoc>",
        Decl() + "<!DOCTYPE testdoc [<!ENTITY leak SYSTEM \"file://" + secret +
            "\">]><testdoc><settings><count>&leak;</count></settings></testdoc>",
    };
    for (const auto& text : docs) {
        Put(text + std::string(1, '\0'));
        CTestDocument doc;
        ASSERT_TRUE(doc.Load());
        EXPECT_EQ(doc.settings.count, 7);
        // Frees the name, so the second document is moved aside under the same one.
        std::filesystem::remove(Path("test.dat.bad"));
    }
    char events[4096];
    // With no event waiting the read gives -1; a positive size would mean that one of the two
    // files was opened or read.
    EXPECT_LT(::read(watch, events, sizeof(events)), 1) << "a file the document names was opened";
    ::close(watch);
}

TEST_F(XmlConfigFileTest, AnotherRootTagStillLoadsAndIsKept) {
    Put(Decl() + "<other><settings><name>n</name></settings></other>" + std::string(1, '\0'));
    CTestDocument doc;
    ASSERT_TRUE(doc.Load());
    EXPECT_EQ(doc.settings.name, "n");
    ASSERT_TRUE(doc.Save());
    // Count and flag were missing from the file and are added with their present values. The
    // version comes after the settings because it is new to this tree and new elements go to the
    // end.
    EXPECT_EQ(Saved(), Decl() +
                           "<other><settings><name>n</name><count>7</count><flag>OFF</flag></settings>"
                           "<version>1</version></other>" +
                           std::string(1, '\0'));
}

TEST_F(XmlConfigFileTest, FilesThatCannotBeReadFailTheLoad) {
    CTestDocument doc;
    doc.settings.count = 42;
    EXPECT_FALSE(doc.Load());
    EXPECT_EQ(doc.GetErrorCode(), 0x80070002u);
    // An empty file is the second kind of failure. It gets the document's own error code and not
    // "file not found", and the settings must again stay as they were.
    qvtest::WriteFileBytes(Path(), "");
    EXPECT_FALSE(doc.Load());
    EXPECT_EQ(doc.GetErrorCode(), 0x87020000u);
    EXPECT_EQ(doc.settings.count, 42);
    EXPECT_FALSE(std::filesystem::exists(Path("test.dat.bad"))) << "an empty file is not moved aside";
}

TEST_F(XmlConfigFileTest, AFailedSaveLeavesTheOldFileWhole) {
    CTestDocument doc;
    doc.settings.name = "old";
    ASSERT_TRUE(doc.Save());
    std::string before = qvtest::ReadFileBytes(Path());

    // Fails while the tree is being filled, before the file is touched. The child process below
    // covers a failure in the middle of writing.
    doc.failGetParam = true;
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(doc.GetErrorCode(), 0x87020000u);
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), before);

    // The size limit and the ignored signal hold for a whole process, so they are set in a child
    // and the other tests keep their own.
    int status = qvtest::RunInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // The name of 10000 characters cannot fit in 100 bytes. With SIGXFSZ ignored, the write
        // reports an error and does not kill the process.
        struct rlimit limit = {100, 100};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        CTestDocument big;
        big.settings.name = std::string(10000, 'n');
        // The child can report only through its exit status: 0 when Save failed with the Windows
        // code for a file that is too large, otherwise 1.
        return !big.Save() && big.GetErrorCode() == 0x800700DF ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), before);
    CTestDocument again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.settings.name, "old");
}

TEST_F(XmlConfigFileTest, ValueConventions) {
    Put(Decl() +
            "<testdoc><settings><name></name><count>  -12abc</count><flag> ON </flag></settings></testdoc>" +
            std::string(1, '\0'),
        kNoLayers);
    CTestDocument doc(kNoLayers);
    doc.settings.name = "kept";
    ASSERT_TRUE(doc.Load());
    EXPECT_EQ(doc.settings.name, "kept") << "an empty element keeps the member";
    // Leading blanks are skipped and the number ends at the first character that is not a digit,
    // so "  -12abc" gives -12. The blanks around ON are dropped as well.
    EXPECT_EQ(doc.settings.count, -12);
    EXPECT_TRUE(doc.settings.flag);
}

TEST_F(XmlConfigFileTest, ElementOperationsOfTheDocuments) {
    CTestDocument doc(kNoLayers);
    ASSERT_TRUE(
        doc.CreateXMLDocument("<testdoc><connection><name>a</name></connection><x/><connection/></testdoc>"));
    CXMLElement& root = *doc.GetRoot();
    std::vector<std::unique_ptr<CXMLElement>> list;
    EXPECT_EQ(root.GetChildren("connection", list), 2u);
    EXPECT_EQ(list[0]->GetValue(), "a");
    // The result is the length of the list and not the number of matches: nothing is called
    // "missing", but the two elements from before are still counted.
    EXPECT_EQ(root.GetChildren("missing", list), 2u) << "the list keeps what it had";
    ASSERT_TRUE(root.ClearAll("connection"));
    // The elements in the list have left the tree, yet they can still be read through the pointers
    // that the caller owns.
    EXPECT_EQ(list[0]->GetXML(), "<connection><name>a</name></connection>") << "a held element stays usable";
    auto added = root.AddChild("connection");
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->SetValue("b & c"));
    // A lookup therefore changes the document: y appears at the end of the root in the XML below.
    EXPECT_EQ(root.GetChild("y")->GetValue(), "") << "asking for an element makes it";
    EXPECT_EQ(root.GetXML(), "<testdoc><x/><connection>b &amp; c</connection><y/></testdoc>");
    EXPECT_FALSE(root.AddChild("not a name"));

    // A fresh list, because with a used one the count would include its earlier entries.
    std::vector<std::unique_ptr<CXMLElement>> none;
    auto empty = root.GetChild("x");
    EXPECT_EQ(empty->GetChildren("any", none), 0u);
}

TEST(NumberConversion, ReadsLikeTheCLibraryWith32BitLongs) {
    struct Case {
        const char* text;
        int32_t asSigned;
        // Negative input wraps modulo 2^32, so "-5" gives 4294967291 and "-2147483649" gives
        // 2147483647. Once the digits themselves exceed 32 bits the result stays at 4294967295,
        // with or without a minus sign.
        uint32_t asUnsigned;
    } cases[] = {
        {"0", 0, 0},
        {"42", 42, 42},
        {"  42  ", 42, 42},
        {"\t+7\r\n", 7, 7},
        {"-5", -5, 4294967291u},
        {"12abc", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"-", 0, 0},
        {"2147483647", 2147483647, 2147483647u},
        {"2147483648", 2147483647, 2147483648u},
        {"-2147483648", -2147483647 - 1, 2147483648u},
        {"-2147483649", -2147483647 - 1, 2147483647u},
        {"4294967295", 2147483647, 4294967295u},
        {"4294967296", 2147483647, 4294967295u},
        {"99999999999999999999999", 2147483647, 4294967295u},
        {"-99999999999999999999999", -2147483647 - 1, 4294967295u},
    };
    for (const auto& c : cases) {
        // A 64-bit Linux long would hold 2147483648 unchanged, so the limits of a 32-bit long have
        // to be applied by the conversion itself. The signed result stops at 2147483647 and at
        // -2147483648.
        EXPECT_EQ(ParseInt32(c.text), c.asSigned) << c.text;
        EXPECT_EQ(ParseUInt32(c.text), c.asUnsigned) << c.text;
    }
}

}  // namespace
