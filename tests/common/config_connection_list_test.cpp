/*
 * Checks that connections survive the trip between CConfigConnectionList and connection.dat, and
 * which values, versions and edits are refused on the way. The fixture points the process-wide
 * configuration folder at a temporary one, so Load and Save of a list work on the file at Path().
 * Tests either write a document themselves and load it, or build a list, save it and look at the
 * bytes. Encrypted files are made and decoded by the Python script, so a mistake shared by the
 * reader and the writer of the list still shows. Log lines are compared whole.
 */
#include "common/config_connection_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/config_key_text.h"
#include "platform/base/format.h"
#include "tests/common/conf_test_support.h"
#include "tests/support/build_paths.h"

namespace {

const std::string kData = std::string(qvtest::build::kTestSourceDir) + "/data/";
// Used only by the test on logging. The text occurs nowhere else, so finding it in the log means
// that a password got there.
constexpr const char* kPassword = "S3cret-Pa55";

class ConfigConnectionListTest : public ::testing::Test {
protected:
    void SetUp() override { SetConfigFolder(dir_.path()); }
    // The folder is a setting of the process, not of a list, so it is reset before dir_ is
    // destroyed and must not leak into the next test.
    void TearDown() override { SetConfigFolder(""); }

    std::string Path() const { return dir_.Sub("connection.dat"); }
    static std::string Decl() { return std::string(CONF_XML_DECLARATION); }
    // Builds the exact plain bytes of a file: declaration, version, connections and one closing
    // zero byte. One test compares a saved file with this text byte for byte, so the order and the
    // zero byte have to match what Save writes.
    static std::string Doc(const std::string& connections, const std::string& version = "1") {
        return Decl() + "<connections><version>" + version + "</version>" + connections + "</connections>" +
               std::string(1, '\0');
    }
    void PutPlain(const std::string& plain) {
        // Removing first makes the file a new one, so neither the content nor the mode of an
        // earlier save carries over. A missing file is no error here.
        std::filesystem::remove(Path());
        qvtest::WriteFileBytes(Path(), plain);
    }
    void PutEncrypted(const std::string& plain) {
        std::filesystem::remove(Path());
        // This key and both layers are what a list uses until Plain is called on it, so an
        // untouched list can load the result.
        conftest::PythonEncode(plain, CONF_KEY_DEFAULT_CONNECTION, {true, true}, Path());
    }
    std::string SavedPlain() {
        // The decoded text still ends with its zero byte; XmlLintAccepts cuts there before it runs
        // the checker.
        std::string plain = conftest::PythonDecode(Path(), CONF_KEY_DEFAULT_CONNECTION, {true, true});
        EXPECT_TRUE(conftest::XmlLintAccepts(plain)) << plain;
        return plain;
    }
    // The layers belong to one list object, not to the file. Each list that reads or writes a
    // plain file needs this call before its Load or Save.
    static void Plain(CConfigConnectionList& list) {
        list.SetBase64(false);
        list.SetBlowFish(false);
    }
    // Readable by the control group where it exists, else by the owner alone.
    static unsigned PrivateMode() {
        return qv::platform::FindGroupId(qv::platform::kControlGroup) ? 0640u : 0600u;
    }
    unsigned Mode() const {
        // The mask keeps the setuid, setgid and sticky bits beside the permissions, so a stray
        // special bit fails the comparison too.
        struct stat st;
        EXPECT_EQ(::stat(Path().c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    conftest::LogCapture log_;  // first: its isolated folders hold the registry store too
    qvtest::TempDir dir_;
};

// These defaults also decide what a loaded connection holds when its file leaves an element out;
// ReadingTheValues relies on that for the missing network section.
TEST_F(ConfigConnectionListTest, ANewItemHasTheDefaults) {
    CConfigConnectionList list;
    EXPECT_EQ(list.GetConnectionCount(), 0);
    CConfigConnectionConInfo* item = list.AddConnectionItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->GetLayer(), CONN_LAYER_PPP);
    EXPECT_TRUE(item->GetEncryption());
    EXPECT_TRUE(item->GetKeepconnect());
    EXPECT_FALSE(item->GetV6Conn());
    EXPECT_TRUE(item->GetServerCertCheck());
    EXPECT_EQ(item->GetBrokerNumber(), 0u);
    // Joining the texts lets one comparison show that all five are empty.
    EXPECT_EQ(
        item->GetName() + item->GetBroker() + item->GetBrokerV6() + item->GetUser() + item->GetPassword(),
        "");
}

TEST_F(ConfigConnectionListTest, ANewListIsWrittenAsTheGoldenFileOwnerOnly) {
    CConfigConnectionList list;
    // The first item stays at its defaults and the second has each of its settings changed, so the
    // golden file covers both kinds.
    ASSERT_NE(list.AddConnectionItem(), nullptr);
    CConfigConnectionConInfo& office = *list.AddConnectionItem();
    // The ampersand here and the angle brackets in the password have to be escaped in the XML and
    // come back unescaped on loading.
    EXPECT_TRUE(office.SetName("Office & home"));
    office.SetLayer(CONN_LAYER_HUB);
    office.SetEncryption(false);
    EXPECT_TRUE(office.SetUser("alice@example.com"));
    EXPECT_TRUE(office.SetPassword("p<a>ss word"));
    office.SetKeepconnect(false);
    office.SetV6Conn(true);
    office.SetServerCertCheck(false);
    // SetBroker writes to the slot that the broker number selects. This address goes to slot 0 and
    // the one after SetBrokerNumber(3) to slot 3; setting the number earlier would put both into
    // slot 3.
    EXPECT_TRUE(office.SetBroker("https://broker0.example/cgi"));
    office.SetBrokerNumber(3);
    EXPECT_TRUE(office.SetBroker("https://broker3.example:8443/cgi"));
    office.SetBrokerV6("https://[2001:db8::1]/cgi");

    ASSERT_TRUE(list.Save());
    EXPECT_EQ(SavedPlain(), qvtest::ReadFileBytes(kData + "connection_two.golden"));
    EXPECT_EQ(Mode(), PrivateMode()) << "the file holds passwords";

    // An older copy readable by others is narrowed when it is written again.
    ::chmod(Path().c_str(), 0644);
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(Mode(), PrivateMode());

    // A second list has only the file to go by, so these values prove reading, where the golden
    // comparison proved writing.
    CConfigConnectionList again;
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.GetConnectionCount(), 2);
    CConfigConnectionConInfo& read = *again.GetConnectionItem(1);
    EXPECT_EQ(read.GetName(), "Office & home");
    EXPECT_EQ(read.GetPassword(), "p<a>ss word");
    EXPECT_EQ(read.GetBroker(), "https://broker3.example:8443/cgi");
    EXPECT_EQ(read.GetLayer(), CONN_LAYER_HUB);
    EXPECT_FALSE(read.GetEncryption());
}

TEST_F(ConfigConnectionListTest, EveryBrokerSlotIsReadAndWritten) {
    std::string golden = qvtest::ReadFileBytes(kData + "connection_all_brokers.golden");
    PutEncrypted(golden);
    CConfigConnectionList list;
    ASSERT_TRUE(list.Load());
    ASSERT_EQ(list.GetConnectionCount(), 1);
    CConfigConnectionConInfo& item = *list.GetConnectionItem(0);
    EXPECT_EQ(item.GetBrokerNumber(), 31u);
    for (uint32_t i = 0; i < CONN_BROKER_COUNT; ++i) {
        // GetBroker takes no index, so the broker number serves as a cursor over the slots.
        item.SetBrokerNumber(i);
        EXPECT_EQ(item.GetBroker(), "https://b" + std::to_string(i) + ".example/") << i;
    }
    EXPECT_EQ(item.GetBrokerV6(), "https://[2001:db8::32]/");
    // Save stores the current broker number. The loop moved it, so it is set to the 31 of the
    // golden file before the byte comparison.
    item.SetBrokerNumber(31);
    ASSERT_TRUE(list.Save());
    EXPECT_EQ(SavedPlain(), golden);
}

// The broker table has 32 entries; a number outside it is kept as stored, but reads
// nothing and writes nothing.
TEST_F(ConfigConnectionListTest, ABrokerNumberOutsideTheTable) {
    // 32 is the first number past the table, 4294967295 the largest that 32 bits hold, and -1
    // wraps round to that same value.
    for (const char* number : {"32", "4294967295", "-1"}) {
        SCOPED_TRACE(number);
        PutPlain(Doc(std::string("<connection><name>c</name><user><brokernumber>") + number +
                     "</brokernumber></user><server><broker>b0</broker><broker_31>b31</broker_31></server>"
                     "</connection>"));
        CConfigConnectionList list;
        Plain(list);
        ASSERT_TRUE(list.Load());
        CConfigConnectionConInfo& item = *list.GetConnectionItem(0);
        // The number is unsigned, so -1 reads as 4294967295 and is also saved in that form.
        uint32_t expected = std::string(number) == "32" ? 32u : 0xFFFFFFFFu;
        EXPECT_EQ(item.GetBrokerNumber(), expected);
        // There is no fallback to slot 0: the result is empty although that slot holds b0.
        EXPECT_EQ(item.GetBroker(), "");
        EXPECT_FALSE(item.SetBroker("https://new.example/"));
        EXPECT_TRUE(log_.Has(*qv::platform::Format(
            "<W >,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetBroker} [E80070057]brokernumber=%lu lies "
            "outside 0..31, broker not set",
            expected)))
            << log_.All();
        // The refused SetBroker neither corrects the number nor moves it into the table.
        EXPECT_EQ(item.GetBrokerNumber(), expected);

        ASSERT_TRUE(list.Save());
        std::string saved = qvtest::ReadFileBytes(Path());
        EXPECT_NE(saved.find("<brokernumber>" + std::to_string(expected) + "</brokernumber>"),
                  std::string::npos);
        // Slots that are not selected still pass through a load and a save unchanged, and the
        // refused address reaches none of them.
        EXPECT_NE(saved.find("<broker>b0</broker>"), std::string::npos);
        EXPECT_NE(saved.find("<broker_31>b31</broker_31>"), std::string::npos);
        EXPECT_EQ(saved.find("new.example"), std::string::npos);
        // A number inside the table makes its slot readable again, because the bad number never
        // touched the slots.
        item.SetBrokerNumber(31);
        EXPECT_EQ(item.GetBroker(), "b31");
    }
    CConfigConnectionConInfo item;
    item.SetBrokerNumber(32);
    EXPECT_TRUE(
        log_.Has("<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetBrokerNumber} brokernumber=32"));
    // This log line prints the number as signed, so 0xFFFFFFFF appears as -1, while the warning of
    // SetBroker prints it unsigned.
    item.SetBrokerNumber(0xFFFFFFFF);
    EXPECT_TRUE(
        log_.Has("<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetBrokerNumber} brokernumber=-1"));
    // An item that was never in a list follows the same rule.
    EXPECT_EQ(item.GetBroker(), "");
}

TEST_F(ConfigConnectionListTest, ReadingTheValues) {
    using Check = std::function<void(const CConfigConnectionConInfo&)>;
    // The inner text is placed in one connection element, loaded, checked and saved again. Layer
    // and flags are trimmed but compare case: " HUB " is HUB, while "on" counts as off and is
    // saved as OFF.
    struct Case {
        const char* what;
        std::string inner;
        Check check;
        const char* writtenBack;  // a part of the saved connection, or null
    } cases[] = {
        {"layer in lower case is none, written back empty", "<network><layer>ppp</layer></network>",
         [](auto& c) { EXPECT_EQ(c.GetLayer(), CONN_LAYER_NONE); }, "<network><layer/>"},
        {"an empty layer keeps the value", "<network><layer></layer></network>",
         [](auto& c) { EXPECT_EQ(c.GetLayer(), CONN_LAYER_PPP); }, "<layer>PPP</layer>"},
        {"layer trimmed", "<network><layer> HUB </layer></network>",
         [](auto& c) { EXPECT_EQ(c.GetLayer(), CONN_LAYER_HUB); }, "<layer>HUB</layer>"},
        {"encryption NonSSL is off", "<network><encryption>NonSSL</encryption></network>",
         [](auto& c) { EXPECT_FALSE(c.GetEncryption()); }, "<encryption>NonSSL</encryption>"},
        {"encryption TLS is off", "<network><encryption>TLS</encryption></network>",
         [](auto& c) { EXPECT_FALSE(c.GetEncryption()); }, nullptr},
        {"no network section keeps PPP over TLS", "",
         [](auto& c) {
             // With no elements to read, the defaults of a new item stay, and saving then writes
             // them out in full.
             EXPECT_EQ(c.GetLayer(), CONN_LAYER_PPP);
             EXPECT_TRUE(c.GetEncryption());
         },
         "<network><layer>PPP</layer><encryption>SSL</encryption></network>"},
        {"keepconnect on in lower case is off", "<user><keepconnect>on</keepconnect></user>",
         [](auto& c) { EXPECT_FALSE(c.GetKeepconnect()); }, "<keepconnect>OFF</keepconnect>"},
        {"flags trimmed", "<user><v6conn>\tON </v6conn><servercertcheck>OFF</servercertcheck></user>",
         [](auto& c) {
             // The tab and the space around ON are dropped before the comparison.
             EXPECT_TRUE(c.GetV6Conn());
             EXPECT_FALSE(c.GetServerCertCheck());
         },
         "<v6conn>ON</v6conn>"},
        {"texts keep their spaces",
         "<name> n </name><user><username> u </username><password> p </password></user>",
         [](auto& c) {
             // Spaces may be part of a name or a password, so these texts are kept exactly as
             // stored, unlike the flags above.
             EXPECT_EQ(c.GetName(), " n ");
             EXPECT_EQ(c.GetUser(), " u ");
             EXPECT_EQ(c.GetPassword(), " p ");
         },
         "<password> p </password>"},
        {"brokernumber 3 selects broker_3",
         "<user><brokernumber> 3 </brokernumber></user><server><broker_3>b3</broker_3></server>",
         [](auto& c) { EXPECT_EQ(c.GetBroker(), "b3"); }, "<brokernumber>3</brokernumber>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PutPlain(Doc("<connection>" + c.inner + "</connection>"));
        // A new list for each case keeps values of the previous case from standing in for missing
        // elements.
        CConfigConnectionList list;
        Plain(list);
        ASSERT_TRUE(list.Load());
        // Stops the test before GetConnectionItem(0) could give a null pointer that is
        // dereferenced in the next step.
        ASSERT_EQ(list.GetConnectionCount(), 1);
        c.check(*list.GetConnectionItem(0));
        // The TLS case has null here and checks only the reading.
        if (c.writtenBack) {
            ASSERT_TRUE(list.Save());
            EXPECT_NE(qvtest::ReadFileBytes(Path()).find(c.writtenBack), std::string::npos)
                << qvtest::ReadFileBytes(Path());
        }
    }
}

TEST_F(ConfigConnectionListTest, AddingRemovingAndCounting) {
    CConfigConnectionList list;
    Plain(list);
    // These pointers lead to the list's own items, not to copies, so changes through them are what
    // Save writes.
    CConfigConnectionConInfo* items[3];
    for (int i = 0; i < 3; ++i) {
        items[i] = list.AddConnectionItem();
        ASSERT_NE(items[i], nullptr);
        ASSERT_TRUE(items[i]->SetName("c" + std::to_string(i)));
    }
    EXPECT_EQ(list.GetConnectionCount(), 3);
    ASSERT_TRUE(list.DeleteConnectionItem(items[1]));
    EXPECT_TRUE(
        log_.Has("<ID>,<001000>,LIB_CONF:{CConfigConnectionList::DeleteConnectionItem} delete idx=1"));
    EXPECT_EQ(list.GetConnectionCount(), 2);
    EXPECT_EQ(list.GetConnectionItem(0), items[0]);
    // The later item moves down to index 1 but stays the same object. Pointers to the remaining
    // items survive a deletion; indexes behind the deleted one do not.
    EXPECT_EQ(list.GetConnectionItem(1), items[2]);
    EXPECT_TRUE(log_.Has("<ID>,<001000>,LIB_CONF:{CConfigConnectionList::GetConnectionItem} idx=1"));

    CConfigConnectionList other;
    CConfigConnectionConInfo* foreign = other.AddConnectionItem();
    // Items are found by their address, so an item of another list is refused like null, and both
    // lists keep their counts.
    EXPECT_FALSE(list.DeleteConnectionItem(foreign));
    EXPECT_FALSE(list.DeleteConnectionItem(nullptr));
    EXPECT_EQ(list.GetConnectionCount(), 2);
    EXPECT_EQ(other.GetConnectionCount(), 1);

    // With two items the valid indexes are 0 and 1. The index is signed, so -1 has to be caught as
    // well as 2, the first one past the end.
    for (int32_t bad : {-1, 2, 1000}) {
        EXPECT_EQ(list.GetConnectionItem(bad), nullptr) << bad;
        EXPECT_TRUE(log_.Has(
            "<WD>,<001000>,LIB_CONF:{CConfigConnectionList::GetConnectionItem} index error listcnt=2 idx=" +
            std::to_string(bad)))
            << log_.All();
    }

    ASSERT_TRUE(list.Save());
    CConfigConnectionList again;
    Plain(again);
    ASSERT_TRUE(again.Load());
    ASSERT_EQ(again.GetConnectionCount(), 2);
    EXPECT_EQ(again.GetConnectionItem(0)->GetName(), "c0");
    EXPECT_EQ(again.GetConnectionItem(1)->GetName(), "c2");

    // Removing every item saves a list without connections; loading it gives an empty list.
    while (again.GetConnectionCount() > 0)
        ASSERT_TRUE(again.DeleteConnectionItem(again.GetConnectionItem(0)));
    ASSERT_TRUE(again.Save());
    // A list without items still saves the root element and its version, which keeps the file
    // loadable.
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), Doc(""));
    // This list still holds two connections in memory; Load replaces them instead of adding to
    // them.
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.GetConnectionCount(), 0);
}

TEST_F(ConfigConnectionListTest, ACopyIsIndependent) {
    CConfigConnectionConInfo original;
    ASSERT_TRUE(original.SetName("n"));
    original.SetBrokerNumber(5);
    ASSERT_TRUE(original.SetBroker("b5"));
    ASSERT_TRUE(original.SetPassword("p"));
    CConfigConnectionConInfo copy(original);
    // The copy takes over the selected number 5 along with the slots, so GetBroker finds b5
    // without another SetBrokerNumber.
    EXPECT_EQ(copy.GetName(), "n");
    EXPECT_EQ(copy.GetBroker(), "b5");
    EXPECT_EQ(copy.GetPassword(), "p");
    // Writing a slot of the copy must not reach the original, so the two may not share their
    // broker storage.
    ASSERT_TRUE(copy.SetBroker("changed"));
    EXPECT_EQ(original.GetBroker(), "b5");
}

TEST_F(ConfigConnectionListTest, ANewerVersionIsRefusedWithTheListKept) {
    PutEncrypted(Doc("<connection><name>a</name></connection><connection><name>b</name></connection>"));
    CConfigConnectionList list;
    ASSERT_TRUE(list.Load());
    // Taken from the first load and used after the refused one, to show that the items were not
    // rebuilt.
    CConfigConnectionConInfo* held = list.GetConnectionItem(1);

    std::string newer = Doc("<connection><name>z</name></connection>", "2");
    PutEncrypted(newer);
    // Holds the encrypted bytes, so the last check can tell an untouched file from one written
    // again.
    std::string onDisk = qvtest::ReadFileBytes(Path());
    EXPECT_FALSE(list.Load());
    EXPECT_EQ(list.GetErrorCode(), 0x87020000u);
    EXPECT_TRUE(
        log_.Has("<W >,<004570>,LIB_CONF:{CConfigConnectionList::SetParam} connection.dat version error(2)"))
        << log_.All();
    ASSERT_EQ(list.GetConnectionCount(), 2);
    // The same address, not just an equal name: the version is refused before the old items are
    // replaced, so pointers held by callers stay valid.
    EXPECT_EQ(list.GetConnectionItem(1), held);
    EXPECT_EQ(held->GetName(), "b");

    EXPECT_FALSE(list.Save()) << "the newer file is not saved over";
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), onDisk);
}

TEST_F(ConfigConnectionListTest, TheSettersLogTheirValues) {
    CConfigConnectionConInfo item;
    ASSERT_TRUE(item.SetName("Home"));
    item.SetLayer(CONN_LAYER_HUB);
    item.SetEncryption(false);
    ASSERT_TRUE(item.SetBroker("https://b.example/"));
    item.SetBrokerV6("https://[2001:db8::2]/");
    item.SetBrokerNumber(4);
    ASSERT_TRUE(item.SetUser("carol"));
    item.SetKeepconnect(true);
    item.SetV6Conn(false);
    item.SetServerCertCheck(true);
    // Has compares whole lines, so spacing matters: the two broker lines have two spaces after the
    // brace, the others one. The layer is logged as its number, which is 1 for CONN_LAYER_HUB.
    for (const char* line : {
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetName} name=Home",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetLayer} layer=1",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetEncryption} encryption=FALSE",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetBroker}  broker=https://b.example/",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetBrokerV6}  "
             "brokerV6=https://[2001:db8::2]/",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetBrokerNumber} brokernumber=4",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetUser} username=carol",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetKeepconnect} keepconnect=TRUE",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetV6Conn} v6conn=FALSE",
             "<ID>,<001000>,LIB_CONF:{CConfigConnectionConInfo::SetServerCertCheck} servercertcheck=TRUE",
         })
        EXPECT_TRUE(log_.Has(line)) << line << "\n" << log_.All();
}

// Names, user names and passwords become lines of pipe commands later.
TEST_F(ConfigConnectionListTest, LineBreaksAndNulAreRefused) {
    using Setter = bool (CConfigConnectionConInfo::*)(std::string_view);
    // The setters and getters share their signatures, so member pointers let one loop apply the
    // same rule to all three fields.
    struct Field {
        const char* method;
        const char* what;
        Setter set;
        std::string (CConfigConnectionConInfo::*get)() const;
    } fields[] = {
        {"SetName", "a name", &CConfigConnectionConInfo::SetName, &CConfigConnectionConInfo::GetName},
        {"SetUser", "a user name", &CConfigConnectionConInfo::SetUser, &CConfigConnectionConInfo::GetUser},
        {"SetPassword", "a password", &CConfigConnectionConInfo::SetPassword,
         &CConfigConnectionConInfo::GetPassword},
    };
    // The string with the NUL needs its length 3; built without it, it would end at the zero byte
    // and be the valid text "a". The SHUTDOWN entry shows the danger: its second half would become
    // a pipe command of its own.
    const std::string bad[] = {"a\rb", "a\nb", "a\r\nSHUTDOWN", std::string("a\0b", 3), "\n"};
    for (const auto& f : fields) {
        CConfigConnectionConInfo item;
        // A known value is stored first, so each refusal can be shown to leave the field as it
        // was.
        ASSERT_TRUE((item.*f.set)("kept"));
        for (const auto& text : bad) {
            EXPECT_FALSE((item.*f.set)(text)) << f.method;
            EXPECT_EQ((item.*f.get)(), "kept") << f.method;
        }
        EXPECT_TRUE(log_.Has(std::string("<W >,<001000>,LIB_CONF:{CConfigConnectionConInfo::") + f.method +
                             "} [E80070057]" + f.what + " may not hold CR, LF or NUL"))
            << log_.All();
        // Only line breaks and NUL are refused; other control characters such as a tab, and
        // quotes, pass.
        EXPECT_TRUE((item.*f.set)("tab\tand \"quotes\" are fine"));
    }
}

TEST_F(ConfigConnectionListTest, ThePasswordIsNeverLogged) {
    {
        CConfigConnectionList list;
        CConfigConnectionConInfo& item = *list.AddConnectionItem();
        ASSERT_TRUE(item.SetUser("dave"));
        ASSERT_TRUE(item.SetPassword(kPassword));
        // A refusal logs a warning, and that warning must not quote the text it refused.
        EXPECT_FALSE(item.SetPassword(std::string(kPassword) + "\r\n"));
        // Copying is among the steps that must not log the password, beside setting, saving and
        // loading.
        CConfigConnectionConInfo copy(item);
        ASSERT_TRUE(list.Save());
    }
    CConfigConnectionList list;
    ASSERT_TRUE(list.Load());
    EXPECT_EQ(list.GetConnectionItem(0)->GetPassword(), kPassword);
    ASSERT_TRUE(list.Save());
    EXPECT_NE(SavedPlain().find(kPassword), std::string::npos) << "stored inside the encrypted file";

    std::string all = log_.All();
    // Without this check an empty log would pass the search for the password below.
    EXPECT_NE(all.find("username=dave"), std::string::npos) << "the log was written";
    EXPECT_EQ(all.find(kPassword), std::string::npos) << all;
}

}  // namespace
