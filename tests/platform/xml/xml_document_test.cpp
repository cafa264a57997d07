/*
 * Exercises an XML document class built on Xerces: text is parsed under an encoding that the
 * caller names, elements are found and changed through handles, and the tree is written back in a
 * compact form. Many tests go from MustParse through Root() to Serialize and compare the bytes.
 * Handles keep the tree alive, so an element stays usable after its removal and after the Document
 * object is gone.
 */
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <string>

#include "tests/support/test_env.h"

using namespace qv::platform;
using qv::platform::xml::Document;
using qv::platform::xml::Element;

namespace {

// A failed parse is recorded, and the caller still gets a document, with the root "failed", so the
// test runs on to its own comparisons.
Document MustParse(std::string_view text) {
    auto doc = Document::Parse(text, "UTF-8");
    EXPECT_TRUE(doc.ok()) << text;
    return doc.ok() ? std::move(doc).value() : std::move(Document::Create("failed")).value();
}

TEST(XmlParse, TheForcedEncodingWinsOverTheDeclaration) {
    // UTF-8 bytes under a declaration that names Latin-1: the caller knows better.
    auto doc = MustParse("<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?><r>\xC3\xA9</r>");
    EXPECT_EQ(doc.Root().Text(), "\xC3\xA9");
    // The reverse case: the byte E9 followed by markup is not valid UTF-8, so this parses only if
    // ISO-8859-1 wins. Text then gives the same character as the two UTF-8 bytes C3 A9.
    auto latin = Document::Parse("<?xml version=\"1.0\" encoding=\"UTF-8\" ?><r>\xE9</r>", "ISO-8859-1");
    ASSERT_TRUE(latin.ok());
    EXPECT_EQ(latin->Root().Text(), "\xC3\xA9");
}

TEST(XmlParse, RefusesWhatIsNotAWellFormedDocument) {
    const char* cases[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>",
        "<r>",
        "<r></s>",
        "<r a='1' a='2'/>",
        "<r>&undefined;</r>",
        "<r/><second/>",
        "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>",
        "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>",
    };
    for (const char* text : cases) {
        auto doc = Document::Parse(text, "UTF-8");
        ASSERT_FALSE(doc.ok()) << text;
        EXPECT_EQ(doc.error().win32, win32::kInvalidData) << text;
    }
}

// Counts the opens of one file while it is watched.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Valid() const { return fd_ >= 0; }
    bool SawAccess() const {
        char buffer[4096];
        // The descriptor is non-blocking, so with no event queued read fails at once and the
        // answer is false. Reading takes events off the queue, so a second call sees only later
        // ones.
        return ::read(fd_, buffer, sizeof(buffer)) > 0;
    }

private:
    int fd_;
};

TEST(XmlParse, NeverReadsAFileThatADocumentNames) {
    qvtest::TempDir dir;
    std::string secret = dir.Sub("secret.txt");
    std::string dtd = dir.Sub("local.dtd");
    qvtest::WriteFileBytes(secret, "top secret");
    qvtest::WriteFileBytes(dtd, "<!ENTITY leak SYSTEM \"file://" + secret + "\">");
    // The watches start after both files are written, or the test's own writing would count as an
    // open.
    OpenWatch secretWatch(secret);
    OpenWatch dtdWatch(dtd);
    ASSERT_TRUE(secretWatch.Valid() && dtdWatch.Valid());
    // Four routes to a file: an external DTD as a bare path and as a file URL, a general entity,
    // and a parameter entity used in the internal subset. A refused parse alone would prove
    // little, as a parser could read the file first and fail afterwards; hence the watches.
    const std::string cases[] = {
        "<!DOCTYPE r SYSTEM \"" + dtd + "\"><r>&leak;</r>",
        "<!DOCTYPE r SYSTEM \"file://" + dtd + "\"><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY leak SYSTEM \"" + secret + "\">]><r>&leak;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]><r>&leak;</r>",
    };
    for (const auto& text : cases) EXPECT_FALSE(Document::Parse(text, "UTF-8").ok()) << text;
    EXPECT_FALSE(secretWatch.SawAccess());
    EXPECT_FALSE(dtdWatch.SawAccess());
}

TEST(XmlSerialize, WritesTheCompactFormByteForByte) {
    // Blank text between child elements is dropped, while text that is an element's whole content
    // stays, even if it is three blanks. Tabs, line feeds and carriage returns in attributes are
    // written as references, because a parser would turn the plain characters into blanks.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<r/>", "<r/>"},
        {"<r></r>", "<r/>"},
        {"<r><a>1</a><b/></r>", "<r><a>1</a><b/></r>"},
        {"<r>\n  <a>1</a>\n  <b>\n    <c>x</c>\n  </b>\n</r>\n", "<r><a>1</a><b><c>x</c></b></r>"},
        {"<r><a>  spaced  </a><b>   </b></r>", "<r><a>  spaced  </a><b>   </b></r>"},
        // Xerces keeps attributes in name order.
        {"<r z=\"1\" a='2' m=\"&quot;&amp;&lt;&gt;'\"/>", "<r a=\"2\" m=\"&quot;&amp;&lt;&gt;'\" z=\"1\"/>"},
        {"<r>a &amp; b &lt; c &gt; d \"q\" 'a'</r>", "<r>a &amp; b &lt; c &gt; d \"q\" 'a'</r>"},
        {"<r>&#65;&#x42;</r>", "<r>AB</r>"},
        {"<r><!-- note --><?app do it?><?bare?><![CDATA[<raw & text>]]></r>",
         "<r><!-- note --><?app do it?><?bare?><![CDATA[<raw & text>]]></r>"},
        {"<r>mixed <b>bold</b> text</r>", "<r>mixed <b>bold</b> text</r>"},
        {"<ns:r xmlns:ns=\"urn:x\"><ns:a/></ns:r>", "<ns:r xmlns:ns=\"urn:x\"><ns:a/></ns:r>"},
        {"<r a=\"&#9;&#10;&#13;\">&#13;</r>", "<r a=\"&#9;&#10;&#13;\">&#13;</r>"},
    };
    for (const auto& c : cases) EXPECT_EQ(MustParse(c.in).Root().Serialize(), c.out) << c.in;
}

TEST(XmlSerialize, WritesReferencesForCharactersTheTargetCannotHold) {
    auto doc = MustParse(
        "<r a=\"\xE6\x97\xA5\xC3\xA9\">\xE6\x97\xA5\xC3\xA9\xF0\x9F\x98\x80<![CDATA[\xE6\x97\xA5]]></r>");
    auto latin1 = [](char32_t cp) { return cp < 0x100; };
    // The predicate only decides what needs a reference; the output stays UTF-8, so U+00E9 is
    // still C3 A9, while U+65E5 becomes 26085 in decimal. Inside CDATA a reference would be plain
    // text, so the section is closed, the reference written and a new section opened, which leaves
    // an empty section on either side.
    EXPECT_EQ(doc.Root().Serialize(latin1),
              "<r a=\"&#26085;\xC3\xA9\">&#26085;\xC3\xA9&#128512;<![CDATA[]]>&#26085;<![CDATA[]]></r>");
    auto reparsed = MustParse(doc.Root().Serialize(latin1));
    EXPECT_EQ(reparsed.Root().Text(), "\xE6\x97\xA5\xC3\xA9\xF0\x9F\x98\x80\xE6\x97\xA5");
}

TEST(XmlSerialize, CharactersXmlCannotCarryBecomeQuestionMarks) {
    auto doc = MustParse("<r><v/></r>");
    Element v = doc.Root().FirstChild("v");
    // The literal is split because \x01b would be read as one hex escape, and the length 5 counts
    // a, 01, b, 1F and c. SetText takes the control characters; they are replaced only on writing.
    ASSERT_TRUE(v.SetText(std::string("a\x01"
                                      "b\x1F"
                                      "c",
                                      5))
                    .ok());
    EXPECT_EQ(doc.Root().Serialize(), "<r><v>a?b?c</v></r>");
    EXPECT_TRUE(Document::Parse(doc.Root().Serialize(), "UTF-8").ok());
}

TEST(XmlSerialize, DeepTreesNeedNoDeepStack) {
    // At this depth, code that used one call frame per level could exhaust the stack in parsing,
    // in Text, in Serialize or when the tree is freed.
    const int depth = 100000;
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    text += "x";
    for (int i = 0; i < depth; ++i) text += "</e>";
    auto doc = Document::Parse(text, "UTF-8");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->Root().Text(), "x");
    EXPECT_EQ(doc->Root().Serialize(), text);
}

TEST(XmlElements, FindAddAndRemoveChildren) {
    auto doc = MustParse("<r><a>1</a><b/><a>2</a><!--c--></r>");
    Element root = doc.Root();
    EXPECT_EQ(root.Name(), "r");
    EXPECT_EQ(root.ChildNodeCount(), 4u);
    EXPECT_EQ(root.FirstChild("a").Text(), "1");
    EXPECT_TRUE(root.FirstChild("A").IsNull());
    auto as = root.Children("a");
    ASSERT_EQ(as.size(), 2u);
    EXPECT_EQ(as[1].Text(), "2");

    auto added = root.AppendChild("new");
    ASSERT_TRUE(added.ok());
    ASSERT_TRUE(added->SetText("v").ok());
    // Refused names leave nothing behind: the serialized text further down holds just the one new
    // element.
    EXPECT_FALSE(root.AppendChild("bad name").ok());
    EXPECT_FALSE(root.AppendChild("").ok());

    auto removed = root.RemoveChildren("a");
    ASSERT_TRUE(removed.ok());
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(root.Serialize(), "<r><b/><!--c--><new>v</new></r>");
    // Handles to removed elements stay usable.
    EXPECT_EQ(as[0].Text(), "1");
    ASSERT_TRUE(as[0].SetText("changed").ok());
    EXPECT_EQ(as[0].Serialize(), "<a>changed</a>");
}

TEST(XmlElements, SetTextReplacesAllContent) {
    auto doc = MustParse("<r><s><x>1</x>tail<!--c--></s></r>");
    Element s = doc.Root().FirstChild("s");
    Element x = s.FirstChild("x");
    // This detaches x but does not destroy it, so its handle still reads "1" below.
    ASSERT_TRUE(s.SetText("plain").ok());
    EXPECT_EQ(doc.Root().Serialize(), "<r><s>plain</s></r>");
    EXPECT_EQ(x.Text(), "1");
    ASSERT_TRUE(s.SetText("").ok());
    EXPECT_EQ(doc.Root().Serialize(), "<r><s/></r>");
}

TEST(XmlElements, AHandleKeepsItsDocumentAlive) {
    // Declared outside the block to outlive doc and child, which leaves this handle as the only
    // link to the tree.
    Element kept;
    {
        auto doc = Document::Create("root");
        ASSERT_TRUE(doc.ok());
        auto child = doc->Root().AppendChild("child");
        ASSERT_TRUE(child.ok());
        kept = *child;
    }
    ASSERT_TRUE(kept.SetText("still here").ok());
    EXPECT_EQ(kept.Serialize(), "<child>still here</child>");
}

TEST(XmlElements, CreateRefusesABadRootName) {
    EXPECT_FALSE(Document::Create("").ok());
    EXPECT_FALSE(Document::Create("two words").ok());
    auto doc = Document::Create("zrclient");
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->Root().Serialize(), "<zrclient/>");
}

}  // namespace
