// The connection, enumerator, system and updater objects on a sample installation:
// their properties, the making and removing of connections, and late-bound calls.
#include "common/config_zr_client.h"
#include "tests/sclib/client_fixture.h"

namespace {

using qv::platform::com::ComPtr;
using qv::platform::com::UniqueBstr;

// Adds short ways to the client's objects for the tests below. What they return is counted, so it
// can outlive a reset of the client.
class ObjectsTest : public qvtest::ClientFixture {
protected:
    ComPtr<IZr32SCConnection> Find(const std::string& name) {
        ComPtr<IZr32SCConnection> found;
        auto connection = Connection(name);
        // For an unknown name the result stays empty, which callers can test like a null pointer.
        if (connection) connection->QueryInterface(IID_IZr32SCConnection, found.OutVoid());
        return found;
    }
    ComPtr<IZr32SCSystem> System() {
        ComPtr<IZr32SCSystem> system;
        EXPECT_EQ(client_->QueryInterface(IID_IZr32SCSystem, system.OutVoid()), S_OK);
        return system;
    }
    // The names an enumerator gives from its position on.
    static std::vector<std::string> Names(IZr32SCEnumConnections* enumerator) {
        // The walk moves the enumerator to its end, so a second list from the same one needs a
        // Reset first.
        std::vector<std::string> names;
        for (;;) {
            IZr32SCConnection* next = nullptr;
            uint32_t fetched = 0;
            HRESULT hr = enumerator->Next(1, &next, &fetched);
            // Tested before the pointer is used, because at the end of the list nothing was handed
            // over.
            if (fetched == 0) break;
            UniqueBstr name;
            next->get_Name(name.Out());
            names.push_back(name.Utf8());
            // Next hands over a counted pointer, so each connection is released once its name has
            // been copied.
            next->Release();
            if (hr != S_OK) break;
        }
        return names;
    }
    // Reads the error text left by the last failing call. Tests clear it beforehand, or a text
    // from an earlier failure could pass for the new one.
    std::string Description() {
        auto info = qv::platform::com::GetErrorInfo();
        return info ? info->description : "";
    }
};

// --- connection properties, one row each ---

struct PropertyCase {
    const char* name;
    // Besides the connection, a row gets a function that makes BSTRs, because the rows stand
    // outside the fixture that owns this helper.
    std::function<void(ObjectsTest&, IZr32SCConnection&, std::function<BSTR(const std::string&)>)> run;
};

class ConnectionPropertyTest : public ObjectsTest, public ::testing::WithParamInterface<PropertyCase> {};

// GoogleTest builds a new fixture for each row, so a row may change settings without regard to the
// others.
TEST_P(ConnectionPropertyTest, ReadsAndChangesTheSettingsItem) {
    auto home = Find("home");
    ASSERT_TRUE(home);
    GetParam().run(*this, *home, [this](const std::string& text) { return Text(text); });
}

// Takes the getter as a member pointer, so one helper serves all text properties. Its std::string
// cannot tell null from empty; rows that care call the getter directly.
std::string GetText(HRESULT (IZr32SCConnection::*get)(BSTR*), IZr32SCConnection& c) {
    UniqueBstr value;
    EXPECT_EQ((c.*get)(value.Out()), S_OK);
    return value.Utf8();
}

// The value type follows from the getter. It starts at zero, so a failing getter records its
// failure and yields a defined value.
template <class T>
T GetValue(HRESULT (IZr32SCConnection::*get)(T*), IZr32SCConnection& c) {
    T value{};
    EXPECT_EQ((c.*get)(&value), S_OK);
    return value;
}

const PropertyCase kConnectionProperties[] = {
    {"Name",
     [](ObjectsTest&, IZr32SCConnection& c, auto text) {
         EXPECT_EQ(GetText(&IZr32SCConnection::get_Name, c), "home");
         // Another connection is called "office", and the capital letter is enough to make this a
         // different name.
         EXPECT_EQ(c.put_Name(text("Office")), S_OK);  // names compare exactly
         EXPECT_EQ(GetText(&IZr32SCConnection::get_Name, c), "Office");
         qv::platform::com::ClearErrorInfo();
         // Now the spelling matches the other connection exactly, so the change is refused with a
         // code and a text.
         EXPECT_EQ(c.put_Name(text("office")), ZR32SC_E_DUPLICATE_NAME);
         auto info = qv::platform::com::GetErrorInfo();
         ASSERT_TRUE(info);
         EXPECT_EQ(info->description, "Duplicate connection name");
         EXPECT_EQ(c.put_Name(text("two\nlines")), E_INVALIDARG);
         // Neither refused change, the duplicate nor the one with a line break, has touched the
         // stored name.
         EXPECT_EQ(GetText(&IZr32SCConnection::get_Name, c), "Office");
     }},
    {"BrokerUrlAtItsNumber",
     [](ObjectsTest&, IZr32SCConnection& c, auto text) {
         EXPECT_EQ(GetText(&IZr32SCConnection::get_BrokerUrl, c), "https://broker.example/cgi-bin/broker");
         // The number selects which broker URL the URL property reads and writes. Number 31 has an
         // entry of its own, still empty.
         EXPECT_EQ(c.put_BrokerNumber(31), S_OK);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_BrokerNumber, c), 31u);
         EXPECT_EQ(GetText(&IZr32SCConnection::get_BrokerUrl, c), "");
         EXPECT_EQ(c.put_BrokerUrl(text("https://other.example/broker")), S_OK);
         EXPECT_EQ(GetText(&IZr32SCConnection::get_BrokerUrl, c), "https://other.example/broker");
         // Setting the number does not check its range: 40 is accepted here, and the error comes
         // with the URL written next.
         EXPECT_EQ(c.put_BrokerNumber(40), S_OK);
         EXPECT_EQ(c.put_BrokerUrl(text("https://nowhere.example/")), E_INVALIDARG);
         // Back at number 0 the first URL is unchanged, so the write at 31 went to its own entry.
         EXPECT_EQ(c.put_BrokerNumber(0), S_OK);
         EXPECT_EQ(GetText(&IZr32SCConnection::get_BrokerUrl, c), "https://broker.example/cgi-bin/broker");
     }},
    {"BrokerUrlV6",
     [](ObjectsTest&, IZr32SCConnection& c, auto text) {
         // Starts empty although the ordinary broker URL is set: the two are stored apart.
         EXPECT_EQ(GetText(&IZr32SCConnection::get_BrokerUrlV6, c), "");
         EXPECT_EQ(c.put_BrokerUrlV6(text("https://[2001:db8::1]/broker")), S_OK);
         EXPECT_EQ(GetText(&IZr32SCConnection::get_BrokerUrlV6, c), "https://[2001:db8::1]/broker");
     }},
    {"NetworkLayer",
     [](ObjectsTest&, IZr32SCConnection& c, auto) {
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_NetworkLayer, c), 2u);
         EXPECT_EQ(c.put_NetworkLayer(1), S_OK);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_NetworkLayer, c), 1u);
     }},
    {"FlagsAreTrueOnlyForVariantTrue",
     [](ObjectsTest&, IZr32SCConnection& c, auto) {
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_Encryption, c), VARIANT_TRUE);
         // VARIANT_TRUE is -1, so a plain 1 does not count as true. Here it even turns a set flag
         // off, which matters to callers that pass a C++ bool.
         EXPECT_EQ(c.put_Encryption(1), S_OK);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_Encryption, c), VARIANT_FALSE);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_KeepConnect, c), VARIANT_FALSE);
         EXPECT_EQ(c.put_KeepConnect(VARIANT_TRUE), S_OK);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_KeepConnect, c), VARIANT_TRUE);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_ServerCertCheck, c), VARIANT_TRUE);
         EXPECT_EQ(c.put_ServerCertCheck(VARIANT_FALSE), S_OK);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_ServerCertCheck, c), VARIANT_FALSE);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_V6Conn, c), VARIANT_FALSE);
         EXPECT_EQ(c.put_V6Conn(VARIANT_TRUE), S_OK);
         EXPECT_EQ(GetValue(&IZr32SCConnection::get_V6Conn, c), VARIANT_TRUE);
     }},
    {"UserAndPassword",
     [](ObjectsTest&, IZr32SCConnection& c, auto text) {
         EXPECT_EQ(GetText(&IZr32SCConnection::get_UserName, c), "alice@example.com");
         EXPECT_EQ(c.put_UserName(text("")), S_OK);
         // A value no getter would return, so the null found afterwards must have been written by
         // the call.
         BSTR none = reinterpret_cast<BSTR>(1);
         EXPECT_EQ(c.get_UserName(&none), S_OK);
         // An empty user name is reported as a null string with S_OK, not as an empty string.
         EXPECT_EQ(none, nullptr);
         // An empty password likewise comes back as null from GetUser.
         EXPECT_EQ(c.SetUser(text("carol"), text("")), S_OK);
         UniqueBstr user, password;
         EXPECT_EQ(c.GetUser(user.Out(), password.Out()), S_OK);
         EXPECT_EQ(user.Utf8(), "carol");
         EXPECT_TRUE(password.IsNull());
         EXPECT_EQ(c.put_Password(text("s3cret")), S_OK);
         EXPECT_EQ(c.GetUser(user.Out(), password.Out()), S_OK);
         EXPECT_EQ(password.Utf8(), "s3cret");
         // A lone carriage return is refused just like the line feed in a name.
         EXPECT_EQ(c.put_UserName(text("a\rb")), E_INVALIDARG);
     }},
    {"StateOfANewConnection",
     [](ObjectsTest&, IZr32SCConnection& c, auto) {
         BSTR none = reinterpret_cast<BSTR>(1);
         // S_FALSE means there is nothing to report yet. It is a success code, so a check with
         // FAILED would not notice it.
         EXPECT_EQ(c.GetLastInformation(&none), S_FALSE);
         EXPECT_EQ(none, nullptr);
         none = reinterpret_cast<BSTR>(1);
         EXPECT_EQ(c.GetIPAddress(&none), S_FALSE);
         EXPECT_EQ(none, nullptr);
         // Unlike the two texts, the message number answers S_OK with 0 when there has been no
         // message.
         EXPECT_EQ(GetValue(&IZr32SCConnection::GetLastInformationMsgId, c), 0u);
     }},
};

INSTANTIATE_TEST_SUITE_P(Properties, ConnectionPropertyTest, ::testing::ValuesIn(kConnectionProperties),
                         [](const ::testing::TestParamInfo<PropertyCase>& info) { return info.param.name; });

// --- making and removing connections ---

TEST_F(ObjectsTest, EachEnumerationIsANewEnumeratorFromTheFirstConnection) {
    ComPtr<IZr32SCEnumConnections> first, second;
    ASSERT_EQ(client_->EnumConnections(first.Out()), S_OK);
    ASSERT_EQ(client_->EnumConnections(second.Out()), S_OK);
    // Two objects with separate positions: reading the first to its end leaves the second at the
    // start.
    EXPECT_NE(first.Get(), second.Get());
    // The third name is not ASCII and has to survive the way from the settings through UTF-16 and
    // back to UTF-8.
    EXPECT_EQ(Names(first.Get()), (std::vector<std::string>{"home", "office", "接続"}));
    EXPECT_EQ(Names(second.Get()), (std::vector<std::string>{"home", "office", "接続"}));

    IZr32SCConnection* five[5] = {};
    uint32_t fetched = 99;
    ASSERT_EQ(first->Reset(), S_OK);
    // Five are asked for and three exist, so the call delivers those three, reports S_FALSE and
    // sets the count.
    EXPECT_EQ(first->Next(5, five, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    // The caller owns just the fetched pointers; the remaining slots were not filled.
    for (uint32_t i = 0; i < fetched; ++i) five[i]->Release();
    // Asking for none succeeds even with the position at the end, and the count is set to 0.
    EXPECT_EQ(first->Next(0, five, &fetched), S_OK);
    EXPECT_EQ(fetched, 0u);

    ASSERT_EQ(first->Reset(), S_OK);
    // Skipping two of three leaves one name to read.
    EXPECT_EQ(first->Skip(2), S_OK);
    EXPECT_EQ(Names(first.Get()), std::vector<std::string>{"接続"});
    ASSERT_EQ(first->Reset(), S_OK);
    // Skipping four of three runs past the end, which is reported by S_FALSE and not by an error
    // code.
    EXPECT_EQ(first->Skip(4), S_FALSE);
    ComPtr<IZr32SCEnumConnections> clone;
    ASSERT_EQ(second->Reset(), S_OK);
    ASSERT_EQ(second->Skip(1), S_OK);
    ASSERT_EQ(second->Clone(clone.Out()), S_OK);
    // The clone starts at the first connection and does not take over the position: it gives three
    // names, while its source, moved on by one, gives two.
    EXPECT_EQ(Names(clone.Get()).size(), 3u);
    EXPECT_EQ(Names(second.Get()).size(), 2u);
}

TEST_F(ObjectsTest, CreateTakesANewNameAndRefusesAnExactDuplicate) {
    ComPtr<IZr32SCConnection> made;
    // "home" exists already, but the comparison is exact, so "Home" is a new name.
    ASSERT_EQ(client_->CreateConnection(Text("Home"), made.Out()), S_OK);
    UniqueBstr name;
    ASSERT_EQ(made->get_Name(name.Out()), S_OK);
    EXPECT_EQ(name.Utf8(), "Home");
    // The output may be null when the caller does not want the object; the connection is still
    // added, as the list below shows.
    EXPECT_EQ(client_->CreateConnection(Text("mobile"), nullptr), S_OK);

    IZr32SCConnection* none = reinterpret_cast<IZr32SCConnection*>(1);
    qv::platform::com::ClearErrorInfo();
    EXPECT_EQ(client_->CreateConnection(Text("home"), &none), ZR32SC_E_DUPLICATE_NAME);
    // A refused creation clears the output, so a caller cannot go on with a stale pointer.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(Description(), "Duplicate connection name");
    EXPECT_TRUE(LogShows("LIB_SC:{CZr32SCEnumConnections::AddNewConnection} Same Name"));
    EXPECT_EQ(client_->CreateConnection(Text("new\r\nline"), nullptr), E_INVALIDARG);

    ComPtr<IZr32SCEnumConnections> all;
    ASSERT_EQ(client_->EnumConnections(all.Out()), S_OK);
    // New connections are appended in the order they were made, and the two refused names have
    // left no trace.
    EXPECT_EQ(Names(all.Get()), (std::vector<std::string>{"home", "office", "接続", "Home", "mobile"}));
    // Nothing was written: the service stores what it receives.
    EXPECT_EQ(client_->SaveConnectionConfig(), S_OK);
    ASSERT_EQ(client_->ResetConnectionConfig(), S_OK);
    ASSERT_EQ(client_->EnumConnections(all.Out()), S_OK);
    // The two added connections existed in memory alone, so reading the file again brings five
    // back to three.
    EXPECT_EQ(Names(all.Get()).size(), 3u);
}

TEST_F(ObjectsTest, ARemovedConnectionKeepsItsStateButNotItsSettings) {
    ComPtr<IZr32SCConnection> removed;
    qv::platform::com::ClearErrorInfo();
    EXPECT_EQ(client_->RemoveConnection(Text("nowhere"), removed.Out()), ZR32SC_E_NO_SUCH_NAME);
    EXPECT_EQ(Description(), "No such connection name");
    ASSERT_EQ(client_->RemoveConnection(Text("office"), removed.Out()), S_OK);
    ASSERT_TRUE(removed);
    UniqueBstr text;
    // A connection without its settings item answers with this code. It does not point to a lack
    // of memory here.
    EXPECT_EQ(removed->get_Name(text.Out()), E_OUTOFMEMORY);
    EXPECT_TRUE(LogShows("LIB_SC:{CZr32SCConnection::get_Name} m_pConInfo NULL"));
    uint32_t layer = 0;
    EXPECT_EQ(removed->get_NetworkLayer(&layer), E_OUTOFMEMORY);
    EXPECT_EQ(removed->Save(), E_OUTOFMEMORY);
    // The last information is kept in the object and not in the settings item, so this still
    // answers as for a connection that has none.
    EXPECT_EQ(removed->GetLastInformation(text.Out()), S_FALSE);
    // Its status is still asked for by its name (there is no link here).
    EXPECT_EQ(removed->GetStatus(nullptr), ZR32SC_STATE_STATUS_ASKED);
    ComPtr<IZr32SCEnumConnections> all;
    ASSERT_EQ(client_->EnumConnections(all.Out()), S_OK);
    EXPECT_EQ(Names(all.Get()), (std::vector<std::string>{"home", "接続"}));
}

// Reading the file again makes new objects; the old ones are cut from the old document
// before it goes, so they fail cleanly instead of reading freed items.
TEST_F(ObjectsTest, ReinitializingDetachesTheOldObjects) {
    // The test's own count keeps the old object alive past the reset, so the calls below reach a
    // living object.
    auto old = Find("home");
    ASSERT_EQ(client_->ResetConnectionConfig(), S_OK);
    UniqueBstr name;
    EXPECT_EQ(old->get_Name(name.Out()), E_OUTOFMEMORY);
    // Writing is refused in the same way as reading, so a late change cannot reach the new
    // document.
    EXPECT_EQ(old->put_Name(Text("x")), E_OUTOFMEMORY);
    auto fresh = Find("home");
    ASSERT_TRUE(fresh);
    // Both objects are alive at this point, so different addresses really mean different objects.
    EXPECT_NE(fresh.Get(), old.Get());
    ASSERT_EQ(fresh->get_Name(name.Out()), S_OK);
    EXPECT_EQ(name.Utf8(), "home");
}

TEST_F(ObjectsTest, AFileThatCannotBeReadKeepsTheObjects) {
    auto home = Find("home");
    std::filesystem::remove(install_ + "/connection.dat");
    // The failure must come before the old document is given up. Detaching the objects first would
    // leave the user with no connections at all.
    EXPECT_TRUE(FAILED(client_->ResetConnectionConfig()));
    UniqueBstr name;
    // The same object, fetched before the failed reset, still has its settings.
    EXPECT_EQ(home->get_Name(name.Out()), S_OK);
    EXPECT_EQ(name.Utf8(), "home");
}

// An object that outlives its client asks nothing of it.
TEST_F(ObjectsTest, AConnectionThatOutlivesItsClientFailsCleanly) {
    auto home = Find("home");
    // Drops the fixture's client; the connection remains because the test holds its own count.
    client_.Reset();
    UniqueBstr name;
    // Two codes tell what is missing: a property without its settings gives E_OUTOFMEMORY, while
    // the actions below, which need the client, give E_FAIL.
    EXPECT_EQ(home->get_Name(name.Out()), E_OUTOFMEMORY);
    EXPECT_EQ(home->Connect(0, VARIANT_FALSE, nullptr), E_FAIL);
    EXPECT_EQ(home->GetStatus(nullptr), E_FAIL);
    EXPECT_EQ(home->Answer(VARIANT_TRUE), E_FAIL);
}

// --- the system and updater objects ---

TEST_F(ObjectsTest, SystemPropertiesReadAndChangeTheDocuments) {
    auto system = System();
    UniqueBstr text;
    uint32_t value = 0;
    EXPECT_EQ(system->get_ProductName(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "Quvonet");
    EXPECT_EQ(system->get_NetworkName(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "Quvo LAN Adapter");
    EXPECT_EQ(system->get_Hardwareid(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "qvdrv");
    // A product version that is not known is an empty text with S_OK and no error.
    EXPECT_EQ(system->get_ProductVersion(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "");

    // The size is brought into the range 128 to 4095 when it is set, without an error: 9000
    // becomes 4095 and 100 becomes 128. A caller must read it back to learn what applies.
    EXPECT_EQ(system->put_MTUSize(9000), S_OK);
    EXPECT_EQ(system->get_MTUSize(&value), S_OK);
    EXPECT_EQ(value, 4095u);
    EXPECT_EQ(system->put_MTUSize(100), S_OK);
    EXPECT_EQ(system->get_MTUSize(&value), S_OK);
    EXPECT_EQ(value, 128u);
    // The comparison has to be unsigned. Taken as signed this value would be -1 and end up at 128
    // instead of 4095.
    EXPECT_EQ(system->put_MTUSize(0xFFFFFFFF), S_OK);
    EXPECT_EQ(system->get_MTUSize(&value), S_OK);
    EXPECT_EQ(value, 4095u);

    uint32_t interval = 0, count = 0;
    EXPECT_EQ(system->GetRetryParameters(&interval, &count), S_OK);
    EXPECT_EQ(interval, 60u);
    EXPECT_EQ(count, 3u);
    // Sets both values in one call; the single getters below must see them, as they read the same
    // settings.
    EXPECT_EQ(system->SetRetryParameters(30, 5), S_OK);
    EXPECT_EQ(system->get_RetryInterval(&value), S_OK);
    EXPECT_EQ(value, 30u);
    EXPECT_EQ(system->get_RetryCount(&value), S_OK);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(system->get_KeepAlive(&value), S_OK);
    EXPECT_EQ(value, 60u);

    uint32_t level = 0;
    EXPECT_EQ(system->GetLogInformation(text.Out(), &level), S_OK);
    EXPECT_EQ(text.Utf8(), "quvonet.log");
    EXPECT_EQ(level, 1u);
    VARIANT_BOOL on = VARIANT_FALSE;
    EXPECT_EQ(system->get_Log(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);

    // No remembered position: S_FALSE, and the output stays as it was.
    value = 77;
    // The 77 set above shows that the output is not written, so callers have to check for S_FALSE
    // before using it.
    EXPECT_EQ(system->get_SCPosX(&value), S_FALSE);
    EXPECT_EQ(value, 77u);
    tagPOINT point{1, 2};
    // The same rule holds for the pair: the caller's point keeps its 1.
    EXPECT_EQ(system->GetSCPosition(&point), S_FALSE);
    EXPECT_EQ(point.x, 1);
    EXPECT_EQ(system->put_SCPosX(5), S_OK);
    EXPECT_EQ(system->get_SCPosX(&value), S_OK);
    EXPECT_EQ(value, 5u);
    // Storing this largest signed 32-bit value takes the position away again: the getter then
    // reports S_FALSE as if none had been set.
    EXPECT_EQ(system->put_SCPosX(2147483647), S_OK);
    EXPECT_EQ(system->get_SCPosX(&value), S_FALSE);

    // The control servers are the installation's.
    BSTR none = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(system->get_CtrlServer(&none), S_OK);
    EXPECT_EQ(none, nullptr);
    // The setter reports S_OK but changes nothing, so success here does not mean the value was
    // taken over.
    EXPECT_EQ(system->put_CtrlServer(Text("x")), S_OK);
    EXPECT_EQ(system->get_CtrlServer(&none), S_OK);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(system->get_EnvCheckToolURL(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), CLIENT_DEFAULT_ENVCHECKTOOL);
    EXPECT_EQ(system->put_StartupSetting(VARIANT_TRUE), S_OK);
    EXPECT_EQ(system->get_StartupSetting(&on), S_OK);
    EXPECT_EQ(on, VARIANT_TRUE);

    // Starts at 1 so that the 0 read back must come from the getter.
    uint16_t port = 1;
    EXPECT_EQ(system->get_LocalProxyPort(&port), S_OK);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(system->put_LocalProxyHost(Text("proxy.example")), S_OK);
    EXPECT_EQ(system->get_LocalProxyHost(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "proxy.example");

    // Changes not sent are lost when the files are read again.
    EXPECT_EQ(system->ResetConfiguration(), S_OK);
    EXPECT_EQ(system->get_RetryInterval(&value), S_OK);
    EXPECT_EQ(value, 60u);
    EXPECT_EQ(system->get_LocalProxyHost(text.Out()), S_OK);
    EXPECT_EQ(text.Utf8(), "");
}

TEST_F(ObjectsTest, TheLogFileNameIsTakenInTheInstallationFolder) {
    // The settings hold the bare file name and the log gets a full path. A bare name would depend
    // on the working directory.
    EXPECT_EQ(log_.GetLogPath(), folders_.documents() + "/Quvo/quvonet.log");
    EXPECT_EQ(log_.GetLogOut(), 1u);
}

TEST_F(ObjectsTest, TheUpdaterReportsTheClientFilesUpdateSettings) {
    ComPtr<IZr32SCUpdater> updater;
    ASSERT_EQ(System()->GetUpdateInterface(updater.Out()), S_OK);
    BSTR none = reinterpret_cast<BSTR>(1);
    // No list address is configured, which is reported as null with S_OK.
    EXPECT_EQ(updater->get_UpdateListUrl(&none), S_OK);
    EXPECT_EQ(none, nullptr);
    uint32_t hours = 0;
    EXPECT_EQ(updater->get_UpdateInterval(&hours), S_OK);
    EXPECT_EQ(hours, 24u);
    EXPECT_EQ(updater->put_UpdateInterval(12), S_OK);
    EXPECT_EQ(updater->get_UpdateInterval(&hours), S_OK);
    EXPECT_EQ(hours, 12u);
    // Both calls answer S_FALSE: no error, but not S_OK either, so a caller must compare with S_OK
    // to know whether anything was done.
    EXPECT_EQ(updater->CheckUpdate(), S_FALSE);
    EXPECT_EQ(updater->Update(), S_FALSE);
}

TEST_F(ObjectsTest, ObjectsMadeOnTheirOwnHaveNothingToWorkOn) {
    // Made directly from the class and not handed out by a client, so the object has no settings
    // behind it.
    ComPtr<CZr32SCUpdater> updater;
    ASSERT_EQ(qv::platform::com::MakeObject(updater), S_OK);
    UniqueBstr url;
    EXPECT_EQ(updater->get_UpdateListUrl(url.Out()), E_FAIL);
    uint32_t hours = 0;
    EXPECT_EQ(updater->get_UpdateInterval(&hours), E_FAIL);
    // The setter must fail as well; accepting the value would lose it without a word.
    EXPECT_EQ(updater->put_UpdateInterval(1), E_FAIL);
    ComPtr<CZr32SCSystem> system;
    ASSERT_EQ(qv::platform::com::MakeObject(system), S_OK);
    EXPECT_EQ(system->SaveConfiguration(), E_FAIL);
    EXPECT_EQ(system->Shutdown(), E_FAIL);
    ComPtr<CZr32SCEnumConnections> enumerator;
    ASSERT_EQ(qv::platform::com::MakeObject(enumerator), S_OK);
    IZr32SCConnection* next = nullptr;
    uint32_t fetched = 9;
    // The enumerator differs from the other two: without connections it acts as an empty list and
    // ends at once. The 9 set above shows that the count is written.
    EXPECT_EQ(enumerator->Next(1, &next, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
}

// --- late-bound calls ---

class DispatchTest : public ObjectsTest {
protected:
    // Looks the number up by name as a script would, so tests need not repeat the numbers and the
    // lookup is exercised too.
    DISPID Id(IDispatch& object, const char16_t* name) {
        DISPID id = 0;
        const char16_t* names[] = {name};
        EXPECT_EQ(object.GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "no member";
        return id;
    }
    HRESULT Call(IDispatch& object, DISPID id, uint16_t flags, std::vector<VARIANT> args, VARIANT* result,
                 EXCEPINFO* exception = nullptr) {
        // DISPPARAMS holds its arguments last to first. Turning them round here lets the tests
        // write them in declared order.
        std::reverse(args.begin(), args.end());
        DISPID put = DISPID_PROPERTYPUT;
        // A property put must pass its value as a named argument with the id DISPID_PROPERTYPUT;
        // other calls have none. The pointer refers to a local, which lives until Invoke returns.
        DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr,
                          static_cast<uint32_t>(args.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        uint32_t argumentError = 0;
        return object.Invoke(id, IID_NULL, 0, flags, &params, result, exception, &argumentError);
    }
    // Signed on purpose, so that a test can pass a negative number to an unsigned property.
    static VARIANT Number(int32_t n) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = n;
        return v;
    }
    VARIANT String(const std::string& text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstrVal = Text(text);
        return v;
    }
    // Passes an output by reference: Invoke writes the string into the caller's slot, and the
    // caller has to free it.
    static VARIANT TextOut(BSTR* slot) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BYREF | VT_BSTR;
        v.pbstrVal = slot;
        return v;
    }
};

TEST_F(DispatchTest, PropertiesAndMethodsByNameAndDispid) {
    auto home = Find("home");
    // The lookup ignores case: the lower-case spelling finds the Name property.
    ASSERT_EQ(Id(*home, u"name"), 1);
    ASSERT_EQ(Id(*home, u"BrokerNumber"), 0x16);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(*home, 1, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(qv::platform::com::Utf8FromBstr(result.bstrVal), "home");
    // Frees the string that the property get left in the variant.
    VariantClear(&result);

    // A number given as text, as pages pass them.
    ASSERT_EQ(Call(*home, 0x16, DISPATCH_PROPERTYPUT, {String("7")}, nullptr), S_OK);
    uint32_t number = 0;
    home->get_BrokerNumber(&number);
    EXPECT_EQ(number, 7u);
    // -1 has a convertible type but does not fit an unsigned number, hence overflow; the word in
    // the next call cannot be converted at all, hence a type mismatch.
    EXPECT_EQ(Call(*home, 0x16, DISPATCH_PROPERTYPUT, {Number(-1)}, nullptr), DISP_E_OVERFLOW);
    EXPECT_EQ(Call(*home, 0x16, DISPATCH_PROPERTYPUT, {String("seven")}, nullptr), DISP_E_TYPEMISMATCH);

    BSTR user = nullptr, password = nullptr;
    // The user has to arrive in the first slot and the password in the second. Without the
    // reversal in Call they would change places.
    ASSERT_EQ(Call(*home, 6, DISPATCH_METHOD, {TextOut(&user), TextOut(&password)}, nullptr), S_OK);
    EXPECT_EQ(qv::platform::com::Utf8FromBstr(user), "alice@example.com");
    EXPECT_EQ(qv::platform::com::Utf8FromBstr(password), "connection-secret-1");
    SysFreeString(user);
    SysFreeString(password);

    // [out, retval]: the call's result.
    VariantInit(&result);
    // The method's own S_FALSE comes through Invoke unchanged. The result is still typed as a
    // string, with a null pointer in it.
    EXPECT_EQ(Call(*home, 0xC, DISPATCH_METHOD, {}, &result), S_FALSE);
    EXPECT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(result.bstrVal, nullptr);

    // One argument where the method takes two: the count is checked before any conversion.
    EXPECT_EQ(Call(*home, 6, DISPATCH_METHOD, {Number(1)}, nullptr), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Call(*home, 0x15, DISPATCH_PROPERTYGET, {}, &result), DISP_E_MEMBERNOTFOUND);
    DISPID id = 0;
    const char16_t* unknown[] = {u"Nothing"};
    EXPECT_EQ(home->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    // The output is set even on failure, so a caller that ignores the error does not go on with a
    // leftover id.
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(DispatchTest, AFailureComesWithItsDescription) {
    auto home = Find("home");
    // Zeroed so that fields Invoke does not fill stay null and can be freed below.
    EXCEPINFO exception{};
    // Invoke reports a general exception code; the method's own error code and its text travel in
    // the exception record.
    EXPECT_EQ(Call(*home, 1, DISPATCH_PROPERTYPUT, {String("office")}, nullptr, &exception),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, ZR32SC_E_DUPLICATE_NAME);
    EXPECT_EQ(qv::platform::com::Utf8FromBstr(exception.bstrDescription), "Duplicate connection name");
    // The strings in the exception record belong to the caller.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
}

TEST_F(DispatchTest, MembersThatCarryAddressesAreRefused) {
    ComPtr<IDispatch> client;
    ASSERT_EQ(client_->QueryInterface(IID_IDispatch, client.OutVoid()), S_OK);
    // The client has several interfaces, and late-bound calls must lead to this one. Both sides
    // are cast to void so that the raw addresses are compared.
    EXPECT_EQ(static_cast<void*>(client.Get()),
              static_cast<void*>(static_cast<IZr32ClientSC*>(client_.Get())));
    // The name is still resolved; the refusal comes at the call. An integer from a script must not
    // be turned into an object pointer.
    EXPECT_EQ(Call(*client, Id(*client, u"SetLogOutObject"), DISPATCH_METHOD, {Number(1234)}, nullptr),
              E_ACCESSDENIED);
    ComPtr<IZr32SCEvent> events;
    ASSERT_EQ(client_->QueryInterface(IID_IZr32SCEvent, events.OutVoid()), S_OK);
    // Called without its arguments it still reports denied access and not a wrong count, so the
    // refusal comes before the arguments are looked at.
    EXPECT_EQ(Call(*events, Id(*events, u"GetEvent"), DISPATCH_METHOD, {}, nullptr), E_ACCESSDENIED);
    EXPECT_EQ(Call(*events, Id(*events, u"SetEventMask"), DISPATCH_METHOD, {Number(0xFF)}, nullptr), S_OK);
    // Read back through the client's own queue, which shows that the event interface works on that
    // same queue.
    EXPECT_EQ(client_->GetEventQueue()->GetEventMask(), 0xFFu);
    ComPtr<IZr32SCUpdater> updater;
    ASSERT_EQ(System()->GetUpdateInterface(updater.Out()), S_OK);
    VARIANT result;
    VariantInit(&result);
    // The updater cannot be fetched as the call's result: even with a result slot supplied,
    // leaving out the output argument counts as a wrong number of arguments.
    EXPECT_EQ(Call(*System(), Id(*System(), u"GetUpdateInterface"), DISPATCH_METHOD, {}, &result),
              DISP_E_BADPARAMCOUNT);
}

}  // namespace
