// user.dat: its plain form on disk, the value tables of its records, the version rule,
// the protected proxy password and the log writer set up from it.
#include "common/config_user.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "common/log_output.h"
#include "common/resource_dll.h"
#include "platform/protect/machine_protect.h"
#include "tests/common/conf_test_support.h"
#include "tests/support/build_paths.h"

namespace {

// Fixture folder, built from the source directory and so independent of the working directory.
// user_new.golden and user_service.dat are read from it.
const std::string kData = std::string(qvtest::build::kTestSourceDir) + "/data/";
const std::string kResources = std::string(qvtest::build::kTestSourceDir) + "/../../res";
constexpr const char* kMachineId = "3f1c0a9be27d4c55a8e6b0d2c7f91e44";
// Must differ from kMachineId: the foreign-value tests seal under this id and expect the text to
// stay closed under the other one.
constexpr const char* kOtherMachineId = "9d02e7c4a1b84f6e83c5d9a07b2e1f60";
constexpr const char* kPassword = "Pa55 w0rd!";

std::string Decl() { return std::string(CONF_XML_DECLARATION); }
// The count-and-character constructor is needed here. std::string("\0") would stop at the zero and
// give an empty string.
std::string Zero() { return std::string(1, '\0'); }

// user.dat with the given sections (the XML inside the root) and a version.
std::string UserFile(const std::string& inside, const std::string& version = "2") {
    // Both arguments go in verbatim, without escaping, so callers must pass well-formed markup and
    // write character references such as &#64976; themselves. An empty version gives an empty
    // version element, not a missing one.
    return Decl() + "<user><version>" + version + "</version>" + inside + "</user>" + Zero();
}

// gtest builds a new fixture for each test, so every test starts in its own folder with no
// user.dat. The machine id is read through an environment variable that points into that folder,
// which lets a test play several machines by rewriting one small file.
class UserFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetConfigFolder(dir_.path());
        SetMachineId(kMachineId);
    }
    // Runs before dir_ is destroyed, so the process-wide config folder stops pointing at this
    // test's folder while it still exists.
    void TearDown() override { SetConfigFolder(""); }

    // Tests call this again midway to act as another machine. That depends on the protection code
    // looking the id up afresh on its next use.
    void SetMachineId(const std::string& id) { qvtest::WriteFileBytes(dir_.Sub("machine-id"), id + "\n"); }
    std::string Path() const { return dir_.Sub("user.dat"); }
    void Put(const std::string& bytes) { qvtest::WriteFileBytes(Path(), bytes); }
    // The saved file, which must be well-formed XML to xmllint.
    std::string Saved() {
        std::string bytes = qvtest::ReadFileBytes(Path());
        // EXPECT and not ASSERT, because ASSERT returns without a value and works only in void
        // functions. A malformed file is reported and its bytes are still returned.
        EXPECT_TRUE(conftest::XmlLintAccepts(bytes)) << bytes;
        return bytes;
    }
    // The text of one element of the saved file ("" for an empty element).
    std::string SavedValue(const std::string& tag) {
        // A raw text search that takes the first match and decodes no entities, so a stored mark
        // comes back as the literal &#64976;. The opening bracket in the pattern keeps "level"
        // from matching inside debug_level. The tag must be unique in the file and carry no
        // attributes.
        std::string bytes = Saved();
        if (bytes.find("<" + tag + "/>") != std::string::npos) return "";
        size_t start = bytes.find("<" + tag + ">");
        size_t end = bytes.find("</" + tag + ">");
        // An absent element gets its own text, so it cannot pass for an empty one in a test that
        // expects "".
        if (start == std::string::npos || end == std::string::npos) return "(missing)";
        // Skips the opening tag: the name plus its two brackets. For "level" that is 7 characters.
        start += tag.size() + 2;
        return bytes.substr(start, end - start);
    }

    // Must stay declared before machineId_, whose initializer calls dir_.Sub(). Members are built
    // in declaration order and destroyed in reverse, so the environment is restored before the
    // folder object goes.
    qvtest::TempDir dir_;
    qvtest::ScopedEnv machineId_{"QUVONET_MACHINE_ID_FILE", dir_.Sub("machine-id")};
};

TEST_F(UserFileTest, ANewUserFileIsPlainXmlEndingWithItsZeroByte) {
    CConfigUser user;
    ASSERT_TRUE(user.Save());
    std::string golden = qvtest::ReadFileBytes(kData + "user_new.golden");
    // A byte-for-byte comparison: a change to a default, the element order or the formatting needs
    // a new golden file.
    EXPECT_EQ(Saved(), golden);
    EXPECT_EQ(golden.back(), '\0');

    // Read back, the defaults stay, except the empty category lists: they mean every category.
    CConfigUser again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetFileVersion(), 2u);
    const CConfigUserLogInfo& log = *again.GetLogInfo();
    EXPECT_EQ(log.GetPathname(), "");
    EXPECT_EQ(log.GetLevel(), USER_LOG_LEVEL_NONE);
    EXPECT_EQ(log.GetLog(), 0u);
    EXPECT_EQ(log.GetCategory(), USER_LOG_CATEGORY_ALL);
    EXPECT_EQ(log.GetDebugCategory(), USER_LOG_CATEGORY_ALL);
    EXPECT_EQ(again.GetSCInfo()->GetX(), USER_SC_POS_NONE);
    EXPECT_EQ(again.GetSCInfo()->GetY(), USER_SC_POS_NONE);
    const CConfigUserProxyInfo& proxy = *again.GetProxyInfo();
    EXPECT_EQ(proxy.GetConnSelect(), PROXY_CONNSELECT_NONE);
    EXPECT_EQ(proxy.GetProxyPort(), 0);
    EXPECT_FALSE(proxy.GetProxyAuth());
    EXPECT_EQ(proxy.GetProxyPassword(), "");
}

// Number n stands for bit n-1, so "1;3;9" gives 0x1 + 0x4 + 0x100 = 0x105. Order and repeats do
// not matter, since the bits are combined. A text without a semicolon that yields no valid number,
// such as "abc" or "33", means every category. With a semicolon the mask starts empty and bad
// entries add nothing, so "0;0" and ";" give 0.
TEST(CategoryListTest, ReadsAndWritesTheListForms) {
    struct Read {
        const char* text;
        uint32_t mask;
    } reads[] = {
        {"", USER_LOG_CATEGORY_ALL},
        {"0", USER_LOG_CATEGORY_ALL},
        {" 0 ", USER_LOG_CATEGORY_ALL},
        {"3", 0x4},
        {" 3 ", 0x4},
        {"1", 0x1},
        {"32", 0x80000000},
        {"1;3;9", 0x105},
        {"3;7;9", 0x144},
        {" 1 ; 3 ;9", 0x105},
        {"9;1;3;3", 0x105},
        {"0;0", 0},
        {"1;3;", 0x5},
        {";", 0},
        {"abc", USER_LOG_CATEGORY_ALL},
        // Numbers outside 1..32 are ignored, never shifted into another bit.
        {"33", USER_LOG_CATEGORY_ALL},
        {"-1", USER_LOG_CATEGORY_ALL},
        {"4294967297", USER_LOG_CATEGORY_ALL},
        {"1;33", 0x1},
        {"33;64;-3", 0},
        {"2;4294967298", 0x2},
    };
    for (const auto& r : reads) EXPECT_EQ(ParseCategoryList(r.text), r.mask) << "'" << r.text << "'";

    // The full mask has the short form "0". Other masks list their numbers in ascending order:
    // 0x80000001 has bits 0 and 31 and becomes "1;32". 0x7FFFFFFF lacks only bit 31, so it must be
    // spelled out in full.
    struct Write {
        uint32_t mask;
        const char* text;
    } writes[] = {
        {USER_LOG_CATEGORY_ALL, "0"},
        {0, ""},
        {0x4, "3"},
        {0x105, "1;3;9"},
        {0x144, "3;7;9"},
        {0x80000001, "1;32"},
        {0x7FFFFFFF, "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20;21;22;23;24;25;26;27;28;29;30;31"},
    };
    for (const auto& w : writes) {
        EXPECT_EQ(FormatCategoryList(w.mask), w.text) << std::hex << w.mask;
        // Every mask but the empty one reads back as itself; the empty one as every category.
        EXPECT_EQ(ParseCategoryList(w.text), w.mask ? w.mask : USER_LOG_CATEGORY_ALL) << std::hex << w.mask;
    }
}

// "0;0" is the one row that loads an empty mask. It is saved as an empty element, and the
// <category/> row shows that such an element loads as every category, so an empty mask does not
// survive a save and a load.
TEST_F(UserFileTest, CategoriesGoThroughTheFile) {
    struct Case {
        const char* inFile;
        uint32_t mask;
        const char* written;
    } cases[] = {
        {"<category>0</category>", USER_LOG_CATEGORY_ALL, "0"},
        {"<category>3</category>", 0x4, "3"},
        {"<category>1;3;9</category>", 0x105, "1;3;9"},
        {"<category>0;0</category>", 0, ""},
        {"<category/>", USER_LOG_CATEGORY_ALL, "0"},
        {"", USER_LOG_CATEGORY_ALL, "0"},  // no element at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inFile);
        Put(UserFile(std::string("<log>") + c.inFile + "</log>"));
        CConfigUser user;
        // 0x8 is no row's expected mask, so the result must come from Load. It also shows that an
        // empty or absent category element resets the mask to every category, where an empty level
        // or port element keeps the old value.
        user.GetLogInfo()->SetCategory(0x8);
        ASSERT_TRUE(user.Load());
        EXPECT_EQ(user.GetLogInfo()->GetCategory(), c.mask);
        // None of these files has a debug_category element, so the debug mask falls back to every
        // category in each row.
        EXPECT_EQ(user.GetLogInfo()->GetDebugCategory(), USER_LOG_CATEGORY_ALL);
        ASSERT_TRUE(user.Save());
        EXPECT_EQ(SavedValue("category"), c.written);
    }
}

// One value of the file: the text in its element, what it reads as, and how it is written.
struct ValueCase {
    const char* section;
    const char* tag;
    const char* text;
    // Wide enough to hold the signed positions, the flags and the 16-bit port in one column.
    int64_t read;
    const char* written;
};

// Maps a tag to its getter so that one table can cover members of different types. A new tag in
// the table needs a line here.
int64_t Member(CConfigUser& user, const std::string& tag) {
    const CConfigUserLogInfo& log = *user.GetLogInfo();
    const CConfigUserProxyInfo& proxy = *user.GetProxyInfo();
    if (tag == "level") return log.GetLevel();
    if (tag == "debug_level") return log.GetDebugLevel();
    if (tag == "logout") return log.GetLog();
    if (tag == "debug_logout") return log.GetDebugLog();
    if (tag == "x") return user.GetSCInfo()->GetX();
    if (tag == "y") return user.GetSCInfo()->GetY();
    if (tag == "connselect") return proxy.GetConnSelect();
    if (tag == "proxyport") return proxy.GetProxyPort();
    if (tag == "proxyauth") return proxy.GetProxyAuth();
    // The failure has to be recorded explicitly, because -1 is also a valid expected value:
    // connselect reads "-1" as -1.
    ADD_FAILURE() << tag;
    return -1;
}

TEST_F(UserFileTest, LevelsFlagsPortsAndAuthRead) {
    // Keywords and numbers are trimmed before they are read, and the save writes the normalised
    // form: " WARN\n" comes back as "WARN". An unknown level reads as 0 and is written as an empty
    // element, while an unknown flag is written as "OFF" or "false". Positions stop at the 32-bit
    // maximum, but ports wrap: 70000 - 65536 = 4464, and -1 becomes 65535.
    const ValueCase cases[] = {
        {"log", "level", "INFO", 1, "INFO"},
        {"log", "level", " WARN\n", 2, "WARN"},
        {"log", "level", "FATAL", 3, "FATAL"},
        {"log", "level", "info", 0, ""},  // keywords compare exactly
        {"log", "level", "DEBUG", 0, ""},
        {"log", "level", "2", 0, ""},
        {"log", "debug_level", "FATAL", 3, "FATAL"},
        {"log", "debug_level", "Fatal", 0, ""},
        {"log", "logout", "ON", 1, "ON"},
        {"log", "logout", " ON ", 1, "ON"},
        {"log", "logout", "on", 0, "OFF"},
        {"log", "logout", "1", 0, "OFF"},
        {"log", "debug_logout", "ON", 1, "ON"},
        {"sc_pos", "x", "-40", -40, "-40"},
        {"sc_pos", "y", " 1024 ", 1024, "1024"},
        {"sc_pos", "x", "99999999999", 2147483647, "2147483647"},
        {"proxy", "connselect", "1", 1, "1"},
        {"proxy", "connselect", "2", 2, "2"},
        {"proxy", "connselect", "-1", -1, "-1"},
        {"proxy", "proxyport", "8080", 8080, "8080"},
        {"proxy", "proxyport", " 3128 ", 3128, "3128"},
        {"proxy", "proxyport", "65535", 65535, "65535"},
        {"proxy", "proxyport", "65536", 0, "0"},  // kept to its low 16 bits
        {"proxy", "proxyport", "70000", 4464, "4464"},
        {"proxy", "proxyport", "-1", 65535, "65535"},
        {"proxy", "proxyport", "http", 0, "0"},
        {"proxy", "proxyauth", "true", 1, "true"},
        {"proxy", "proxyauth", " true ", 1, "true"},
        {"proxy", "proxyauth", "TRUE", 0, "false"},
        {"proxy", "proxyauth", "1", 0, "false"},
        {"proxy", "proxyauth", "false", 0, "false"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.tag << " '" << c.text << "'");
        std::string section = c.section;
        // Only the tested element is present, so each row also loads a file in which the other
        // sections and elements are missing.
        Put(UserFile("<" + section + "><" + c.tag + ">" + c.text + "</" + c.tag + "></" + section + ">"));
        CConfigUser user;
        ASSERT_TRUE(user.Load());
        EXPECT_EQ(Member(user, c.tag), c.read);
        ASSERT_TRUE(user.Save());
        EXPECT_EQ(SavedValue(c.tag), c.written);
    }
}

TEST_F(UserFileTest, EmptyElementsKeepTheValuesAndTextsStayUntrimmed) {
    // Three elements are empty, in both spellings (<level/> and <logout></logout>). The three
    // texts carry outer spaces that must survive, unlike the spaces around keywords and numbers.
    Put(UserFile(
        "<log><pathname>  my log.txt </pathname><level/><logout></logout></log>"
        "<proxy><proxyhost> proxy.example.net</proxyhost><proxyport/><proxyuser> pat </proxyuser></proxy>"));
    CConfigUser user;
    // Set to values other than the defaults before loading, so that keeping a value can be told
    // apart from resetting it.
    user.GetLogInfo()->SetLevel(USER_LOG_LEVEL_FATAL);
    user.GetLogInfo()->SetLog(1);
    user.GetProxyInfo()->SetProxyPort(3128);
    ASSERT_TRUE(user.Load());
    EXPECT_EQ(user.GetLogInfo()->GetPathname(), "  my log.txt ");
    EXPECT_EQ(user.GetLogInfo()->GetLevel(), USER_LOG_LEVEL_FATAL);
    EXPECT_EQ(user.GetLogInfo()->GetLog(), 1u);
    EXPECT_EQ(user.GetProxyInfo()->GetProxyHost(), " proxy.example.net");
    EXPECT_EQ(user.GetProxyInfo()->GetProxyPort(), 3128);
    EXPECT_EQ(user.GetProxyInfo()->GetProxyUser(), " pat ");
}

// Versions up to 2 load, and so does an empty version element. "-1" must be refused like "3",
// which a signed "greater than 2" check would not do.
TEST_F(UserFileTest, TheVersionRule) {
    struct Case {
        const char* version;
        bool loads;
    } cases[] = {{"2", true}, {"1", true}, {"0", true}, {"", true}, {"3", false}, {"-1", false}};
    // The warning's wording comes from the language library, so each version is tried with both.
    // Only the words before the parenthesis differ between the two expected lines.
    for (const char* language : {"1033", "1041"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << language << " version '" << c.version << "'");
            // Created anew in each round, so a warning from an earlier version cannot satisfy the
            // check below.
            conftest::LogCapture log;
            // The warning's text as the shipped language library has it.
            SetResourceModule(
                LoadResourceDllForLanguage(kResources, static_cast<uint32_t>(std::stoul(language))));
            Put(UserFile("<sc_pos><x>5</x></sc_pos>", c.version));
            CConfigUser user;
            EXPECT_EQ(user.Load(), c.loads);
            EXPECT_EQ(user.GetErrorCode(), c.loads ? S_OK : 0x87020000u);
            // The file holds x = 5, so the version has to be checked before any section is taken
            // over. A refused file must leave x at its default.
            EXPECT_EQ(user.GetSCInfo()->GetX(), c.loads ? 5 : USER_SC_POS_NONE)
                << "a refused file changes nothing";
            std::string warning = std::string("<W >,<004570>,LIB_CONF:{CConfigUser::SetParam} user.dat ") +
                                  (std::string(language) == "1033" ? "version error(" : "バージョンエラー(") +
                                  c.version + ")";
            EXPECT_EQ(log.Has(warning), !c.loads) << log.All();
        }
    }
}

TEST_F(UserFileTest, ThePasswordIsStoredProtectedAndReadBack) {
    // Started before the password is set, so the check at the end covers the setter, both saves,
    // the load and the copy.
    conftest::LogCapture log;
    CConfigUser user;
    user.GetProxyInfo()->SetProxyPassword(kPassword);
    ASSERT_TRUE(user.Save());
    std::string stored = SavedValue("proxypassword");
    EXPECT_EQ(Saved().find(kPassword), std::string::npos);
    // The mark is 18 characters: 8 for the character reference and 10 for "protected:". ASSERT
    // stops the test if it is missing, because substr(18) on a shorter text would throw.
    ASSERT_TRUE(stored.starts_with("&#64976;protected:")) << stored;
    // What follows the mark is the machine-bound protection's sealed text.
    auto opened = qv::platform::UnprotectForMachine(stored.substr(18), PROXY_PASSWORD_PURPOSE);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, kPassword);

    // A private file: readable by the control group where it exists, else by the owner alone.
    struct stat st;
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so an unexpected
    // special bit fails the test too.
    EXPECT_EQ(st.st_mode & 07777, qv::platform::FindGroupId(qv::platform::kControlGroup) ? 0640u : 0600u);

    CConfigUser again;
    ASSERT_TRUE(again.Load());
    EXPECT_EQ(again.GetProxyInfo()->GetProxyPassword(), kPassword);
    // A session's copy carries it too.
    CConfigUserProxyInfo copy(*again.GetProxyInfo());
    EXPECT_EQ(copy.GetProxyPassword(), kPassword);

    // An empty password is an empty element.
    again.GetProxyInfo()->SetProxyPassword("");
    ASSERT_TRUE(again.Save());
    // The element must still be there: SavedValue would return "(missing)" if the save had dropped
    // it.
    EXPECT_EQ(SavedValue("proxypassword"), "");
    EXPECT_EQ(log.All().find(kPassword), std::string::npos) << log.All();
}

TEST_F(UserFileTest, TheThreePasswordCases) {
    // The order matters, since each value is sealed under the id in the file at that moment. The
    // id must be back at kMachineId before otherPurpose is sealed, so that only its purpose is
    // wrong, and before the loads below.
    std::string sealed = *qv::platform::ProtectForMachine(kPassword, PROXY_PASSWORD_PURPOSE);
    SetMachineId(kOtherMachineId);
    std::string foreign = *qv::platform::ProtectForMachine(kPassword, PROXY_PASSWORD_PURPOSE);
    SetMachineId(kMachineId);
    std::string otherPurpose = *qv::platform::ProtectForMachine(kPassword, "another purpose");
    const std::string kWarning =
        "<W >,<001000>,LIB_CONF:{CConfigUserProxyInfo::FromXML} [W8007000d]the protected proxypassword does "
        "not "
        "open on this machine; the proxy password is empty";
    // The character reference alone decides that a value is marked, even in the middle as in
    // "pass&#64976;word"; the word "protected:" without it is ordinary password text. White space
    // around a marked value is tolerated, while in an unmarked one it belongs to the password. A
    // wrong machine, a wrong purpose, a cut-off text and bad base64 all end the same way, with an
    // empty password and the same warning.
    struct Case {
        std::string inFile;
        std::string password;
        bool warns;
    } cases[] = {
        // A protected value of this machine.
        {"&#64976;protected:" + sealed, kPassword, false},
        {"\n  &#64976;protected:" + sealed + "\n", kPassword, false},
        // An unmarked value is the password itself, untrimmed.
        {"Pa55 w0rd!", kPassword, false},
        {" spaced ", " spaced ", false},
        {"protected:" + sealed, "protected:" + sealed, false},
        // A marked value that does not open: empty, with a warning, never the stored text.
        {"&#64976;protected:" + foreign, "", true},
        {"&#64976;protected:" + otherPurpose, "", true},
        {"&#64976;protected:" + sealed.substr(0, sealed.size() - 4), "", true},
        {"&#64976;protected:not base64!", "", true},
        {"&#64976;" + sealed, "", true},
        {"pass&#64976;word", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inFile);
        conftest::LogCapture log;
        Put(UserFile("<proxy><proxypassword>" + c.inFile + "</proxypassword></proxy>"));
        CConfigUser user;
        // Shows that a value that does not open clears the earlier password and does not leave
        // "before" in use.
        user.GetProxyInfo()->SetProxyPassword("before");
        // A password that does not open is no load error; the rest of the file still counts.
        ASSERT_TRUE(user.Load());
        EXPECT_EQ(user.GetProxyInfo()->GetProxyPassword(), c.password);
        EXPECT_EQ(log.Has(kWarning), c.warns) << log.All();
        // Checked for the readable rows too: a password read as plain text must not reach the log
        // either.
        EXPECT_EQ(log.All().find(kPassword), std::string::npos) << log.All();
    }
}

TEST_F(UserFileTest, APasswordIsNeverWrittenReadable) {
    // A file written in readable form is protected at its next save.
    Put(UserFile("<proxy><proxypassword>Pa55 w0rd!</proxypassword></proxy>"));
    CConfigUser user;
    ASSERT_TRUE(user.Load());
    ASSERT_TRUE(user.Save());
    EXPECT_EQ(Saved().find(kPassword), std::string::npos);
    EXPECT_TRUE(SavedValue("proxypassword").starts_with("&#64976;protected:"));

    // Without a machine id nothing can be protected: the save fails and the file stays whole.
    conftest::LogCapture log;
    // Taken after the first save, so this is the protected form of the file.
    std::string before = qvtest::ReadFileBytes(Path());
    std::filesystem::remove(dir_.Sub("machine-id"));
    // A change that would show up in the file if the failing save wrote anything at all.
    user.GetSCInfo()->SetX(7);
    EXPECT_FALSE(user.Save());
    EXPECT_EQ(user.GetErrorCode(), 0x87020000u);
    EXPECT_EQ(qvtest::ReadFileBytes(Path()), before);
    // Two lines are expected from one failure: the proxy record reports why it cannot protect the
    // password, then the enclosing record reports that its proxy part failed, and Save returns
    // false.
    EXPECT_TRUE(
        log.Has("<W >,<001000>,LIB_CONF:{CConfigUserProxyInfo::ToXML} [E80070490]the proxy password cannot "
                "be protected on this machine; it is not written"))
        << log.All();
    EXPECT_TRUE(log.Has("<WD>,<001000>,LIB_CONF:{CConfigUser::GetParam} proxy To XML error")) << log.All();
    EXPECT_EQ(log.All().find(kPassword), std::string::npos) << log.All();
}

TEST_F(UserFileTest, AValueThatDoesNotOpenIsKeptUntilThePasswordIsSetAgain) {
    SetMachineId(kOtherMachineId);
    // Built with the mark in its written form, so that it can be compared directly with the raw
    // text SavedValue returns.
    std::string foreign =
        "&#64976;protected:" + *qv::platform::ProtectForMachine(kPassword, PROXY_PASSWORD_PURPOSE);
    SetMachineId(kMachineId);
    Put(UserFile("<proxy><proxypassword>" + foreign + "</proxypassword></proxy>"));
    CConfigUser user;
    ASSERT_TRUE(user.Load());
    EXPECT_EQ(user.GetProxyInfo()->GetProxyPassword(), "");
    // An unrelated change, so the save has a reason of its own and must carry the unopened
    // password text along unchanged.
    user.GetSCInfo()->SetX(7);
    ASSERT_TRUE(user.Save());
    EXPECT_EQ(SavedValue("proxypassword"), foreign) << "a save of other settings loses nothing";

    // Back on the machine it was sealed on, it opens.
    SetMachineId(kOtherMachineId);
    // Reads the file that user has just saved, not the one put there at the start, so it proves
    // the sealed text survived a load and a save intact.
    CConfigUser there;
    ASSERT_TRUE(there.Load());
    EXPECT_EQ(there.GetProxyInfo()->GetProxyPassword(), kPassword);
    SetMachineId(kMachineId);

    // The getter already returns "" here, yet the call must still count as setting the password. A
    // shortcut that skips equal values would leave the foreign text in the file.
    user.GetProxyInfo()->SetProxyPassword("");
    ASSERT_TRUE(user.Save());
    EXPECT_EQ(SavedValue("proxypassword"), "") << "setting the password replaces it";
}

TEST_F(UserFileTest, SettersLogTheirValuesButNeverThePassword) {
    // Must exist before the setters run, or their lines would be missed.
    conftest::LogCapture log;
    CConfigUser user;
    user.GetSCInfo()->SetX(-5);
    user.GetSCInfo()->SetY(300);
    user.GetLogInfo()->SetLevel(USER_LOG_LEVEL_WARN);
    user.GetLogInfo()->SetLog(1);
    user.GetLogInfo()->SetPathname("qv.log");
    user.GetProxyInfo()->SetProxyUser("pat");
    user.GetProxyInfo()->SetProxyPassword(kPassword);
    ASSERT_TRUE(user.Save());
    ASSERT_TRUE(user.Load());
    for (const char* line : {
             "<ID>,<001000>,LIB_CONF:{CConfigUserSCInfo::SetX} X=-5",
             "<ID>,<001000>,LIB_CONF:{CConfigUserSCInfo::SetY} Y=300",
             "<ID>,<001000>,LIB_CONF:{CConfigUserLogInfo::SetLevel} level=2",
             "<ID>,<001000>,LIB_CONF:{CConfigUserLogInfo::SetLog} logout=ON",
             "<ID>,<001000>,LIB_CONF:{CConfigUserLogInfo::SetPathname} pathname=qv.log",
         }) {
        EXPECT_TRUE(log.Has(line)) << line << "\n" << log.All();
    }
    // The capture also spans the save and the load, so neither of them may log the password.
    EXPECT_EQ(log.All().find(kPassword), std::string::npos) << log.All();
}

// The service's log writer, set up from a user file as at start and at every reload.
class UserLogSetupTest : public UserFileTest {
protected:
    // The lines of the log file without their time stamps.
    std::vector<std::string> Lines(const std::string& path) {
        // The log file is UTF-16LE. If it does not convert, text is empty, the loop does not run
        // and the result is an empty list.
        auto text = qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(path));
        std::vector<std::string> lines;
        for (size_t start = 0; text && start < text->size();) {
            size_t end = text->find("\r\n", start);
            // A last line without its line end is left out.
            if (end == std::string::npos) break;
            // The time stamp takes the first 22 characters of a line; what follows starts at the
            // level field, such as "<W >".
            lines.push_back(text->substr(start + 22, end - start - 22));
            start = end + 2;
        }
        return lines;
    }

    // Gives the test its own documents folder, under which the writer is expected to put its file,
    // in Quvo.
    qvtest::IsolatedFolders folders_;
};

TEST_F(UserLogSetupTest, TheLogWriterFollowsTheUserFile) {
    // Copied into the test folder because Load reads user.dat from the config folder.
    std::filesystem::copy_file(kData + "user_service.dat", Path());
    CConfigUser user;
    ASSERT_TRUE(user.Load());
    EXPECT_EQ(user.GetProxyInfo()->GetProxyPassword(), kPassword);

    CLogOutput log;
    ASSERT_TRUE(ApplyUserLogInfo(*user.GetLogInfo(), log));
    std::string path = folders_.documents() + "/Quvo/qvservice.log";
    EXPECT_EQ(log.GetLogPath(), path) << "only the last part of the path name counts";
    EXPECT_EQ(log.GetLogOut(), LOG_OUT_FILE);
    EXPECT_EQ(log.GetLevel(), LOG_LEVEL_WARN);
    // Categories 3 and 9: bit 2 (0x4) plus bit 8 (0x100).
    EXPECT_EQ(log.GetCategory(), 0x104u);
    EXPECT_EQ(log.GetDebugLogOut(), LOG_OUT_FILE);
    EXPECT_EQ(log.GetDebugLevel(), LOG_LEVEL_INFO);
    EXPECT_EQ(log.GetDebugCategory(), 0x1u);

    // A line has to pass both the threshold and the category mask of its own channel. The server
    // message is fatal and still dropped by the normal channel, while the debug channel takes the
    // same category at a lower level.
    LogInfo(&log, LOG_CAT_CONF, "normal info");          // below the threshold
    LogWarn(&log, LOG_CAT_CONF, "normal warn");          // category 3
    LogFatal(&log, LOG_CAT_SERVER, "normal server");     // not in 3;9
    LogWarn(&log, LOG_CAT_SERVICE, "normal service");    // category 9
    DebugLogInfo(&log, LOG_CAT_SERVER, "debug server");  // category 1
    DebugLogFatal(&log, LOG_CAT_CONF, "debug conf");     // not in 1
    // Comparing the whole list proves the order and that the other three calls wrote nothing. Both
    // channels share one file, and the debug line is told apart by its "<ID>" mark.
    EXPECT_EQ(Lines(path),
              (std::vector<std::string>{"<W >,<001000>,normal warn", "<W >,<001000>,normal service",
                                        "<ID>,<001000>,debug server"}));
}

// A channel that stays off is expected as target 0, threshold 2 (FATAL) and mask 0, even though a
// missing category loads as every category. The writer's levels lie one below those of the file:
// FATAL is 3 there and 2 here, WARN is 2 there and 1 here.
TEST_F(UserLogSetupTest, EachApplyStartsFromBothChannelsOff) {
    struct Case {
        const char* log;
        // The expected return value. False does not mean that nothing was applied: for d.log only
        // the level is refused, while the target, the mask 0x4 and the file name are set. An empty
        // path name returns true, but one ending in a separator returns false.
        bool taken;
        uint32_t target, level, category;
        uint32_t debugTarget, debugLevel, debugCategory;
        // The part after the last slash or backslash, so C:\Temp\b.log becomes b.log in the Quvo
        // folder. It is set even when both channels are off, as the a.log row shows.
        const char* file;
    } cases[] = {
        // No path name: both channels off, whatever else the element says.
        {"<pathname/><level>INFO</level><logout>ON</logout><debug_logout>ON</debug_logout>", true, 0, 2, 0, 0,
         2, 0, ""},
        {"<pathname>a.log</pathname><logout>OFF</logout><debug_logout>OFF</debug_logout>", true, 0, 2, 0, 0,
         2, 0, "a.log"},
        {"<pathname>C:\\Temp\\b.log</pathname><level>FATAL</level><logout>ON</logout><category>0</category>",
         true, 1, 2, 0xFFFFFFFF, 0, 2, 0, "b.log"},
        {"<pathname>/var/tmp/c.log</pathname><debug_level>WARN</debug_level><debug_logout>ON</debug_logout>"
         "<debug_category>7</debug_category>",
         true, 0, 2, 0, 1, 1, 0x40, "c.log"},
        // A level the writer refuses (none, or a lower-case keyword) leaves the threshold at FATAL.
        {"<pathname>d.log</pathname><level>info</level><logout>ON</logout><category>3</category>", false, 1,
         2, 4, 0, 2, 0, "d.log"},
        // A path name that names no file turns nothing on.
        {"<pathname>C:\\logs\\</pathname><logout>ON</logout><level>INFO</level>", false, 0, 2, 0, 0, 2, 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.log);
        Put(UserFile(std::string("<log>") + c.log + "</log>"));
        CConfigUser user;
        ASSERT_TRUE(user.Load());
        // A writer that was logging before the reload.
        CLogOutput log;
        // Both channels start switched on with a target that no row expects, so a 0 below proves
        // that the call turned the channel off.
        log.SetLogOut(LOG_OUT_DEBUGGER);
        log.SetDebugLogOut(LOG_OUT_DEBUGGER);
        EXPECT_EQ(ApplyUserLogInfo(*user.GetLogInfo(), log), c.taken);
        EXPECT_EQ(log.GetLogOut(), c.target);
        EXPECT_EQ(log.GetLevel(), c.level);
        EXPECT_EQ(log.GetCategory(), c.category);
        EXPECT_EQ(log.GetDebugLogOut(), c.debugTarget);
        EXPECT_EQ(log.GetDebugLevel(), c.debugLevel);
        EXPECT_EQ(log.GetDebugCategory(), c.debugCategory);
        std::string file = c.file;
        EXPECT_EQ(log.GetLogPath(), file.empty() ? "" : folders_.documents() + "/Quvo/" + file);
    }
}

}  // namespace
