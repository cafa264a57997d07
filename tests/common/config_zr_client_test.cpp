/*
 * Saves and loads the client configuration file in a temporary folder and compares both the bytes
 * on disk and the values read back. Input files are either plain XML, read with both encoding
 * layers switched off on the document, or files encoded by an independent implementation. That
 * implementation also decodes what the document saves, so an error made alike in writing and
 * reading still shows. The fixture sets the configuration folder before a test creates its
 * document, and a captured log lets tests check messages as well as values.
 */
#include "common/config_zr_client.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/config_key_text.h"
#include "platform/registry/registry.h"
#include "tests/common/conf_test_support.h"
#include "tests/support/build_paths.h"

namespace {

using conftest::Layers;

constexpr Layers kNoLayers = {false, false};
// File names are appended directly to this text, so it has to end in a slash.
const std::string kData = std::string(qvtest::build::kTestSourceDir) + "/data/";

class ConfigZRClientTest : public ::testing::Test {
protected:
    // The folder has to be set before a test body loads or saves, because the tests never pass a
    // path to the document.
    void SetUp() override { SetConfigFolder(dir_.path()); }
    // Runs before dir_ is destroyed, so the folder setting is cleared while the directory still
    // exists.
    void TearDown() override { SetConfigFolder(""); }

    std::string Path() const { return dir_.Sub("qvclient.dat"); }
    static std::string Decl() { return std::string(CONF_XML_DECLARATION); }
    // The closing zero byte is part of the file contents. It is added as a string of length one
    // because appending the literal "\0" would stop at the zero and add nothing.
    static std::string Doc(const std::string& inner) {
        return Decl() + "<zrclient><version>1</version>" + inner + "</zrclient>" + std::string(1, '\0');
    }
    // Removes the file first so that the contents go into a new one. A missing file is no error
    // here, since remove then just returns false.
    void PutPlain(const std::string& plain) {
        std::filesystem::remove(Path());
        qvtest::WriteFileBytes(Path(), plain);
    }
    // The plain bytes of the saved file, as the independent implementation decrypts them.
    std::string SavedPlain(const std::string& key = CONF_KEY_DEFAULT_CLIENT) {
        std::string plain = conftest::PythonDecode(Path(), key, {true, true});
        EXPECT_TRUE(conftest::XmlLintAccepts(plain)) << plain;
        return plain;
    }
    // Has to be called before Load for a file written by PutPlain. It also makes Save write plain
    // XML, which lets a test compare the file byte for byte.
    static void Plain(CConfigZRClient& doc) {
        doc.SetBase64(false);
        doc.SetBlowFish(false);
    }

    conftest::LogCapture log_;  // first: its isolated folders hold the registry store too
    // Members are destroyed in reverse order, so this directory goes before the isolated folders
    // of log_.
    qvtest::TempDir dir_;
};

TEST_F(ConfigZRClientTest, ANewDocumentIsWrittenAsTheGoldenFile) {
    CConfigZRClient doc;
    ASSERT_TRUE(doc.Save());
    std::string onDisk = qvtest::ReadFileBytes(Path());
    // The search finds nothing only if each byte is in the list, so a line break or a closing zero
    // byte in the file would fail here too.
    EXPECT_EQ(onDisk.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos)
        << "pure Base64";
    EXPECT_EQ(SavedPlain(), qvtest::ReadFileBytes(kData + "qvclient_new.golden"));

    // A second document is used so that the values cannot be left over from the one that saved.
    CConfigZRClient again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetFileVersion(), 1u);
    EXPECT_EQ(again.GetServerInfo()->GetEnvCheckTool(), CLIENT_DEFAULT_ENVCHECKTOOL);
    EXPECT_EQ(again.GetTimeInfo()->GetRetrycount(), 3);
}

TEST_F(ConfigZRClientTest, AFileOfTheIndependentImplementationLoads) {
    // Each doubled backslash in the source is one in the file, so the element holds two
    // backslashes, a dot, and the rest of the pipe name.
    conftest::PythonEncode(Doc("<client><pipesctosvc>\\\\.\\pipe\\sc2svc</pipesctosvc></client>"
                               "<network><MTU>1280</MTU></network>"),
                           CONF_KEY_DEFAULT_CLIENT, {true, true}, Path());
    // The layers are left as a new document has them, which has to match the {true, true} used for
    // encoding.
    CConfigZRClient doc;
    ASSERT_TRUE(doc.Load());
    EXPECT_EQ(doc.GetClientInfo()->GetPipeScToSvc(), "\\\\.\\pipe\\sc2svc");
    EXPECT_EQ(doc.GetNetworkInfo()->GetMTU(), 1280);
}

// Each case starts from a document whose values differ from the defaults, so that a kept
// value shows.
TEST_F(ConfigZRClientTest, ReadingTheValues) {
    using Check = std::function<void(CConfigZRClient&)>;
    // The inner text goes between the version element and the end of the root. The check runs
    // after Load on the same document.
    struct Case {
        const char* what;
        std::string inner;
        Check check;
    } cases[] = {
        {"MTU 100 is raised", "<network><MTU>100</MTU></network>",
         [](CConfigZRClient& d) { EXPECT_EQ(d.GetNetworkInfo()->GetMTU(), 128); }},
        {"MTU 9000 is lowered", "<network><MTU>9000</MTU></network>",
         [](CConfigZRClient& d) { EXPECT_EQ(d.GetNetworkInfo()->GetMTU(), 4095); }},
        {"a missing MTU keeps the value", "<network/>",
         [](CConfigZRClient& d) { EXPECT_EQ(d.GetNetworkInfo()->GetMTU(), 1400); }},
        {"an MTU without digits is 0, raised", "<network><MTU>abc</MTU></network>",
         [](CConfigZRClient& d) { EXPECT_EQ(d.GetNetworkInfo()->GetMTU(), 128); }},
        {"an MTU with spaces", "<network><MTU> 1500 </MTU></network>",
         [](CConfigZRClient& d) { EXPECT_EQ(d.GetNetworkInfo()->GetMTU(), 1500); }},
        {"an MTU of -5 is raised", "<network><MTU>-5</MTU></network>",
         [](CConfigZRClient& d) { EXPECT_EQ(d.GetNetworkInfo()->GetMTU(), 128); }},
        {"routedupl on in lower case is off", "<network><routedupl>on</routedupl></network>",
         [](CConfigZRClient& d) { EXPECT_FALSE(d.GetNetworkInfo()->GetRoutedupl()); }},
        {"routedupl ON is trimmed", "<network><routedupl> ON\t</routedupl></network>",
         [](CConfigZRClient& d) { EXPECT_TRUE(d.GetNetworkInfo()->GetRoutedupl()); }},
        {"startup TRUE in capitals is false", "<server><startup>TRUE</startup></server>",
         [](CConfigZRClient& d) { EXPECT_FALSE(d.GetServerInfo()->GetStartup()); }},
        {"startup true", "<server><startup>true</startup></server>",
         [](CConfigZRClient& d) { EXPECT_TRUE(d.GetServerInfo()->GetStartup()); }},
        {"client texts keep their spaces", "<client><name> Quvo LAN </name><updater>u.exe</updater></client>",
         [](CConfigZRClient& d) {
             // Client texts are stored untrimmed, unlike the numbers and the ON/OFF switch, where
             // surrounding white space is dropped.
             EXPECT_EQ(d.GetClientInfo()->GetName(), " Quvo LAN ");
             EXPECT_EQ(d.GetClientInfo()->GetUpdater(), "u.exe");
             // The file has no driver element, so the value set before Load has to survive.
             EXPECT_EQ(d.GetClientInfo()->GetDriver(), "kept.sys");
         }},
        {"an empty text keeps the value", "<server><ctrlserver></ctrlserver></server>",
         [](CConfigZRClient& d) { EXPECT_EQ(d.GetServerInfo()->GetCtrlServer(), "https://kept.example/"); }},
        {"times drop their spaces",
         "<time><updatecheck> 12 </updatecheck><keepalive>\n30\n</keepalive></time>",
         [](CConfigZRClient& d) {
             // Line feeds count as white space as well: "\n30\n" is read as 30.
             EXPECT_EQ(d.GetTimeInfo()->GetUpdatecheck(), 12);
             EXPECT_EQ(d.GetTimeInfo()->GetKeepalive(), 30);
             EXPECT_EQ(d.GetTimeInfo()->GetRetrytime(), 90);
         }},
        {"a retry time of 0 is kept as stored",
         "<time><retrytime>0</retrytime><retrycount>-1</retrycount></time>",
         [](CConfigZRClient& d) {
             // Zero and negative times pass through unchanged, whereas an MTU of -5 is raised to
             // 128.
             EXPECT_EQ(d.GetTimeInfo()->GetRetrytime(), 0);
             EXPECT_EQ(d.GetTimeInfo()->GetRetrycount(), -1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutPlain(Doc(c.inner));
        // A new document for each case keeps one case's values from leaking into the next.
        CConfigZRClient doc;
        Plain(doc);
        // 1400 lies inside the range of 128 to 4095, so it is stored as given, and it differs from
        // the default of 4095.
        doc.GetNetworkInfo()->SetMTU(1400);
        // Starting from true shows that "on" in lower case is really read as off; from false, an
        // ignored element would look the same. The startup flag below is preset for the same
        // reason.
        doc.GetNetworkInfo()->SetRoutedupl(true);
        doc.GetServerInfo()->SetStartup(true);
        doc.GetServerInfo()->SetCtrlServer("https://kept.example/");
        doc.GetClientInfo()->SetDriver("kept.sys");
        doc.GetTimeInfo()->SetRetrytime(90);
        ASSERT_TRUE(doc.Load());
        c.check(doc);
    }
}

TEST_F(ConfigZRClientTest, AFileMissingElementsGetsThemInTheOrderOfANewFile) {
    // The file has no version, network or server element, has time ahead of client, and holds an
    // unknown element. Load still has to accept it.
    PutPlain(Decl() + "<zrclient><time><retrytime>0</retrytime><future>x</future></time><client>" +
             "<driver>d.sys</driver></client></zrclient>" + std::string(1, '\0'));
    CConfigZRClient doc;
    Plain(doc);
    ASSERT_TRUE(doc.Load());
    ASSERT_TRUE(doc.Save());
    // Existing elements keep their places and the unknown one survives. Missing children are
    // appended to their parent: time already holds retrytime and future, so updatecheck, keepalive
    // and retrycount follow them. Missing sections go to the end of the root in the same way,
    // filled with the defaults.
    EXPECT_EQ(qvtest::ReadFileBytes(Path()),
              Decl() +
                  "<zrclient><time><retrytime>0</retrytime><future>x</future><updatecheck>24</updatecheck>"
                  "<keepalive>60</keepalive><retrycount>3</retrycount></time><client><driver>d.sys</driver>"
                  "<product/><version/><service/><scapp/><uninstall/><updater/><inf/><name/><hardwareid/>"
                  "<registry/><pipesctosvc/><pipesvctosc/><installfolder/></client><version>1</version>"
                  "<network><MTU>4095</MTU><routedupl>OFF</routedupl></network><server><latestlist/>"
                  "<updatepage/><envchecktool>https://www.quvonet.example/envcheck/</envchecktool>"
                  "<ctrlserver/><ctrlserverV6/><startup>false</startup></server></zrclient>" +
                  std::string(1, '\0'));
}

TEST_F(ConfigZRClientTest, TheSettersLimitAndLog) {
    CConfigZRClient doc;
    struct MtuCase {
        int32_t set;
        // The order matters for the end of the test: the last case leaves 1280 in the document,
        // and that is the MTU expected in the saved file. The values 128 and 4095 show that the
        // limits themselves are allowed.
        int32_t stored;
    } mtus[] = {{5000, 4095}, {100, 128}, {128, 128}, {4095, 4095}, {1280, 1280}};
    for (const auto& c : mtus) {
        doc.GetNetworkInfo()->SetMTU(c.set);
        EXPECT_EQ(doc.GetNetworkInfo()->GetMTU(), c.stored) << c.set;
        // The log shows the value passed in, not the one stored: setting 5000 logs MTU=5000
        // although 4095 is kept.
        EXPECT_TRUE(log_.Has("<ID>,<001000>,LIB_CONF:{CConfigZRClientNetworkInfo::SetMTU} MTU=" +
                             std::to_string(c.set)))
            << log_.All();
    }
    // A reference to the document's own part, so the setters below change what Save writes.
    CConfigZRClientTimeInfo& time = *doc.GetTimeInfo();
    time.SetUpdatecheck(48);
    time.SetKeepalive(0);
    time.SetRetrytime(-1);
    time.SetRetrycount(7);
    EXPECT_EQ(time.GetUpdatecheck(), 48);
    EXPECT_EQ(time.GetKeepalive(), 0);
    EXPECT_EQ(time.GetRetrytime(), -1) << "timing values have no limits";
    EXPECT_EQ(time.GetRetrycount(), 7);
    for (const char* line :
         {"<ID>,<001000>,LIB_CONF:{CConfigZRClientTimeInfo::SetUpdatecheck} updatecheck=48",
          "<ID>,<001000>,LIB_CONF:{CConfigZRClientTimeInfo::SetKeepalive} keepalive=0",
          "<ID>,<001000>,LIB_CONF:{CConfigZRClientTimeInfo::SetRetrytime} retrytime=-1",
          "<ID>,<001000>,LIB_CONF:{CConfigZRClientTimeInfo::SetRetrycount} retrycount=7"})
        EXPECT_TRUE(log_.Has(line)) << line << "\n" << log_.All();

    ASSERT_TRUE(doc.Save());
    EXPECT_NE(SavedPlain().find("<MTU>1280</MTU>"), std::string::npos);
}

TEST_F(ConfigZRClientTest, AFileEncryptedWithAnotherKeyLeavesEveryValue) {
    // Encoded with the connection key, while the document decrypts with the client key, so the
    // result is not XML.
    conftest::PythonEncode(Doc("<network><MTU>1280</MTU></network>"), CONF_KEY_DEFAULT_CONNECTION,
                           {true, true}, Path());
    CConfigZRClient doc;
    // Differs from both the default 4095 and the 1280 in the file, so the check at the end can
    // tell a kept value from a reset or a read one.
    doc.GetNetworkInfo()->SetMTU(1400);
    if (!doc.Load()) {
        // The one case in 256 where the first decrypted byte is zero.
        EXPECT_EQ(doc.GetErrorCode(), 0x87020005u);
    } else {
        // Load reports success here even though nothing could be read: the file is renamed with
        // the suffix .bad and the document keeps its values.
        EXPECT_TRUE(std::filesystem::exists(Path() + ".bad")) << "moved aside, not lost";
    }
    EXPECT_EQ(doc.GetNetworkInfo()->GetMTU(), 1400);
    EXPECT_EQ(doc.GetServerInfo()->GetEnvCheckTool(), CLIENT_DEFAULT_ENVCHECKTOOL);
}

TEST_F(ConfigZRClientTest, ANewerVersionIsRefusedAndNotSavedOver) {
    std::string newer = Decl() +
                        "<zrclient><version>2</version><network><MTU>1280</MTU></network></zrclient>" +
                        std::string(1, '\0');
    PutPlain(newer);
    CConfigZRClient doc;
    Plain(doc);
    EXPECT_FALSE(doc.Load());
    EXPECT_EQ(doc.GetErrorCode(), 0x87020000u);
    // The file's 1280 would be a valid MTU, so finding the default shows that the version is
    // checked before any value is taken over.
    EXPECT_EQ(doc.GetNetworkInfo()->GetMTU(), 4095);
    EXPECT_TRUE(log_.Has("<W >,<004570>,LIB_CONF:{CConfigZRClient::SetParam} qvclient.dat version error(2)"))
        << log_.All();

    // After the refused Load the same document also refuses to save, which keeps the newer file
    // byte for byte.
    EXPECT_FALSE(doc.Save());
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), newer);

    // Once the file reads again, saving works again.
    PutPlain(Doc(""));
    // A successful Load on the same object lifts the refusal. The document has version 1 and no
    // sections, which is enough.
    ASSERT_TRUE(doc.Load());
    EXPECT_TRUE(doc.Save());
}

// The key text is a setting of the product key; its default is the built-in text.
TEST_F(ConfigZRClientTest, TheKeyTextComesFromTheRegistry) {
    qv::platform::Registry store;
    auto key = store.CreateKey(CONF_KEY_REG_KEY);
    ASSERT_TRUE(key.ok());
    const std::string own = "An0ther key text";
    // The value is stored before the document is created, so the document finds it whenever it
    // looks the key up.
    ASSERT_TRUE(key->SetValue(CONF_KEY_VALUE_CLIENT, qv::platform::RegValue::String(own)).ok());
    {
        CConfigZRClient doc;
        ASSERT_TRUE(doc.Save());
        // The decrypted text equals the usual golden file, so the setting changes only the
        // encryption and not the contents.
        EXPECT_EQ(SavedPlain(own), qvtest::ReadFileBytes(kData + "qvclient_new.golden"));
    }

    struct Unusable {
        const char* what;
        qv::platform::RegValue value;
    } unusable[] = {
        {"empty", qv::platform::RegValue::String("")},
        {"a number", qv::platform::RegValue::Dword(7)},
        {"too long", qv::platform::RegValue::String(std::string(200, 'k'))},
    };
    for (const auto& u : unusable) {
        SCOPED_TRACE(u.what);
        ASSERT_TRUE(key->SetValue(CONF_KEY_VALUE_CLIENT, u.value).ok());
        CConfigZRClient doc;
        // An unusable setting does not make Save fail. It falls back to the built-in key, which is
        // why SavedPlain is called without a key below.
        ASSERT_TRUE(doc.Save());
        EXPECT_EQ(SavedPlain(), qvtest::ReadFileBytes(kData + "qvclient_new.golden"));
        EXPECT_TRUE(
            log_.Has("<W >,<001000>,LIB_CONF:{GetConfigKeyText} ClientFileKey is not a key text (a "
                     "non-empty string of at most 260 bytes), built-in key used"))
            << log_.All();
    }
    // Searches the log of the whole test, including the part where this key was in use.
    EXPECT_EQ(log_.All().find(own), std::string::npos) << "the key text is not logged";
}

TEST_F(ConfigZRClientTest, TheClientFileIsReadableByOthers) {
    CConfigZRClient doc;
    ASSERT_TRUE(doc.Save());
    struct stat st;
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // The mask removes the file type bits, leaving read and write for the owner and read for group
    // and others.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
