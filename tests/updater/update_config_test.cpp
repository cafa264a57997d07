// The updater's configuration file through Xerces-C: values, defaults and every failure
// with the message the user sees and the exception the flow gets.

#include "updater/config/update_config.h"

#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "tests/updater/recording_prompt.h"
#include "updater/config/config_exception.h"
#include "updater/ui/update_messages.h"

namespace {

using namespace Kvor::ZR::UpDate;

struct ConfigCase {
    const char* name;
    std::string document;
    // A missing agent comes out as the literal "UserAgent", a missing address as an empty string.
    // An element that is present but empty stays empty and gets no default.
    UpdateConfig want;
};

// Values are looked up among the root's direct children, whatever the root is called, and the
// first element of the name decides. Its value counts when its first node is text; with a comment,
// a CDATA section or another element first it counts as missing, and a later element of the same
// name is not tried. In the last row the document is 31 characters long and the explicit length 38
// carries the zero byte and what follows into the file.
const ConfigCase kConfigCases[] = {
    {"all_three",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<UpdateConfig>\n"
     "  <Msi32bitURL>https://update.example/qv32.zip</Msi32bitURL>\n"
     "  <Msi64bitURL>https://update.example/qv64.zip</Msi64bitURL>\n"
     "  <UserAgent>Quvo Updater</UserAgent>\n</UpdateConfig>\n",
     {"https://update.example/qv32.zip", "https://update.example/qv64.zip", "Quvo Updater"}},
    {"root_of_any_name_and_no_children", "<anything/>", {"", "", "UserAgent"}},
    {"nested_one_level_deeper_is_not_seen",
     "<r><group><Msi32bitURL>https://x.example/a.zip</Msi32bitURL></group></r>",
     {"", "", "UserAgent"}},
    {"empty_user_agent_is_empty", "<r><UserAgent/></r>", {"", "", ""}},
    {"comment_first_counts_as_missing",
     "<r><UserAgent><!-- none -->text</UserAgent></r>",
     {"", "", "UserAgent"}},
    {"cdata_first_counts_as_missing",
     "<r><UserAgent><![CDATA[agent]]></UserAgent></r>",
     {"", "", "UserAgent"}},
    {"first_of_duplicates_wins",
     "<r><Msi64bitURL>first</Msi64bitURL><Msi64bitURL>second</Msi64bitURL></r>",
     {"", "first", "UserAgent"}},
    {"matched_without_text_stops_the_search",
     "<r><UserAgent><b/></UserAgent><UserAgent>later</UserAgent></r>",
     {"", "", "UserAgent"}},
    {"names_compare_exactly", "<r><useragent>lower</useragent></r>", {"", "", "UserAgent"}},
    {"utf8_text",
     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r><UserAgent>Quvo 升级 é</UserAgent></r>",
     {"", "", "Quvo 升级 é"}},
    {"text_after_a_zero_byte_is_not_read",
     std::string("<r><UserAgent>a</UserAgent></r>\0<broken", 38),
     {"", "", "a"}},
};

class ConfigTableTest : public testing::TestWithParam<ConfigCase> {
protected:
    qvtest::TempDir dir_;
};

TEST_P(ConfigTableTest, ValuesAndDefaults) {
    qvtest::WriteFileBytes(dir_.Sub(UPDATE_CONFIG_FILE), GetParam().document);
    updatertest::RecordingPrompt prompt;
    UpdateConfig config;
    // The folder is passed with its trailing slash, as the updater passes its own.
    ReadUpdateConfig(dir_.path() + "/", config, prompt);
    EXPECT_EQ(config.msi32bitUrl, GetParam().want.msi32bitUrl);
    EXPECT_EQ(config.msi64bitUrl, GetParam().want.msi64bitUrl);
    EXPECT_EQ(config.userAgent, GetParam().want.userAgent);
    // Falling back to defaults is silent; the user is told about files that cannot be read or
    // parsed.
    EXPECT_TRUE(prompt.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Documents, ConfigTableTest, testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadConfigCase {
    const char* name;
    std::string document;
    // The reader's text that follows "Config File Error : ", or a part of it.
    std::string readerText;
    // True where the full text is pinned, false where it is enough that the message names the
    // place that failed.
    bool exactText;
};

// The root has to be the first node of the document, so even a harmless comment before it is an
// error. In the row with a document type the whole file must be refused, and no agent may be
// filled in from the entity.
const BadConfigCase kBadCases[] = {
    {"comment_before_the_root", "<!-- settings --><r><UserAgent>a</UserAgent></r>",
     " CXMLParserBase::setDocument : There is no Root tag. ", true},
    {"processing_instruction_before_the_root", "<?style x?><r/>",
     " CXMLParserBase::setDocument : There is no Root tag. ", true},
    // Xerces-C's own text.
    {"unclosed_tag", "<r><UserAgent>a</UserAgent>",
     "input ended before all started tags were ended; last tag started is 'r'", true},
    {"empty_file", "", "CXMLParserBase::setDocument", false},
    {"not_xml_at_all", "Msi32bitURL=https://x.example/a.zip", "CXMLParserBase::setDocument", false},
    {"document_type_with_external_entity",
     "<!DOCTYPE r [<!ENTITY secret SYSTEM \"file:///etc/hostname\">]><r><UserAgent>&secret;</UserAgent></r>",
     "CXMLParserBase::setDocument", false},
};

class BadConfigTest : public testing::TestWithParam<BadConfigCase> {
protected:
    qvtest::TempDir dir_;
};

// One failure has to reach two places with the same text: the user through the prompt, and the
// flow through the exception.
TEST_P(BadConfigTest, IsToldAndThrown) {
    qvtest::WriteFileBytes(dir_.Sub(UPDATE_CONFIG_FILE), GetParam().document);
    updatertest::RecordingPrompt prompt;
    UpdateConfig config;
    std::string thrown;
    try {
        ReadUpdateConfig(dir_.path() + "/", config, prompt);
        FAIL() << "no exception";
    } catch (const ConfigFormatException& e) {
        thrown = e.what();
    }
    // The reader's own texts for a missing root begin with a space, so two spaces follow the colon
    // in those rows.
    const std::string prefix = "Config File Error : ";
    ASSERT_TRUE(thrown.starts_with(prefix)) << thrown;
    if (GetParam().exactText) {
        EXPECT_EQ(thrown, prefix + GetParam().readerText);
    } else {
        EXPECT_NE(thrown.find(GetParam().readerText), std::string::npos) << thrown;
    }
    ASSERT_EQ(prompt.messages.size(), 1u);
    EXPECT_EQ(prompt.messages[0], UpdaterMessage(IDS_CONFIG_ERROR) + thrown);
    // Not even the default agent may be filled in when the file is bad.
    EXPECT_TRUE(config.userAgent.empty());
}

INSTANTIATE_TEST_SUITE_P(Documents, BadConfigTest, testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An unreadable file has an exception type of its own, and its text is not added to the message
// the user sees, unlike with a malformed file.
TEST(UpdateConfig, MissingFileIsToldAndThrown) {
    qvtest::TempDir dir;
    updatertest::RecordingPrompt prompt;
    UpdateConfig config;
    try {
        ReadUpdateConfig(dir.path() + "/", config, prompt);
        FAIL() << "no exception";
    } catch (const ConfigReadException& e) {
        EXPECT_STREQ(e.what(), "Config File Open Failed.");
    }
    EXPECT_EQ(prompt.messages, std::vector<std::string>{UpdaterMessage(IDS_CONFIG_OPEN_FAILED)});
}

// Asking too early is a different error from a tag that is not there, so a caller can tell the two
// apart.
TEST(XmlParser, ValuesBeforeAnyDocumentAreRefused) {
    Kvor::Util::CXMLParserBaseImpl reader;
    EXPECT_THROW(reader.getValue("UserAgent"), Kvor::Util::AnalysisErrorXMLException);
}

TEST(XmlParser, MissingTagCarriesItsName) {
    Kvor::Util::CXMLParserBaseImpl reader;
    std::string text = "<r><a>1</a></r>";
    ASSERT_TRUE(reader.setDocument(text.data(), text.size()));
    EXPECT_EQ(reader.getValue("a"), "1");
    try {
        reader.getValue("b");
        FAIL();
    } catch (const Kvor::Util::TagNotFoundXMLException& e) {
        EXPECT_EQ(e.GetTag(), "b");
        EXPECT_EQ(e.GetMessage(), " CXMLParserBase::getValue : Search Tag is Not Found.\n");
    }
    // A second document replaces the first.
    text = "<r><b>2</b></r>";
    ASSERT_TRUE(reader.setDocument(text.data(), text.size()));
    EXPECT_EQ(reader.getValue("b"), "2");
    // Finding "a" here would mean that the first document was still being searched.
    EXPECT_THROW(reader.getValue("a"), Kvor::Util::TagNotFoundXMLException);
}

}  // namespace
