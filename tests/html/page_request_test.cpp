/*
 * Pins down how the text of a page request is read: which paths name a page and a file, how a
 * value is found in a query or a Cookie header, which files have a content type, and how tokens
 * are made and compared. The functions are called directly with strings, with no server running.
 */
#include "platform/html/page_request.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using qv::platform::CookieValue;
using qv::platform::ParsePageTarget;
using qv::platform::QueryValue;

TEST(PageTarget, AcceptsPlainPathsUnderAPageAndNothingElse) {
    struct Case {
        const char* target;
        bool valid;
        const char* page;
        const char* file;
        const char* query;
    };
    // The refused rows leave page, file and query null. A target splits at the question mark, and
    // a percent sign is refused rather than decoded, so "%2e%2e" cannot become ".." later.
    const Case cases[] = {
        {"/d/0a1b/index.html", true, "0a1b", "index.html", ""},
        {"/d/0a1b/open?code=ff", true, "0a1b", "open", "code=ff"},
        {"/d/0a1b/html/1101.htm", true, "0a1b", "html/1101.htm", ""},
        {"/d/0a1b/PNGS/back-ground_1.png?x", true, "0a1b", "PNGS/back-ground_1.png", "x"},
        {"/d/0a1b/../etc/passwd", false},
        {"/d/0a1b/html/../../x", false},
        {"/d/0a1b/.hidden", false},
        {"/d/0a1b/a//b", false},
        {"/d/0a1b/", false},
        {"/d/0a1b/dir/", false},
        {"/d/0a1b", false},
        {"/d//index.html", false},
        {"/d/0A1B/index.html", false},  // tokens are lower-case hex
        {"/d/xyz/index.html", false},
        {"/d/0a1b/a%2e%2e/b", false},
        {"/d/0a1b/a\\b", false},
        {"/x/0a1b/index.html", false},
        {"index.html", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto target = ParsePageTarget(c.target);
        // Must be an ASSERT: after a mismatch the lines below would read an empty result.
        ASSERT_EQ(target.has_value(), c.valid) << c.target;
        if (!c.valid) continue;
        EXPECT_EQ(target->page, c.page) << c.target;
        EXPECT_EQ(target->file, c.file) << c.target;
        EXPECT_EQ(target->query, c.query) << c.target;
    }
    // The letters are all allowed, so it is the length that gets this refused.
    EXPECT_FALSE(ParsePageTarget("/d/0a1b/" + std::string(300, 'a')));
}

TEST(PageTarget, FindsQueryValuesAndCookies) {
    EXPECT_EQ(QueryValue("code=abc", "code"), "abc");
    EXPECT_EQ(QueryValue("x=1&code=abc&y", "code"), "abc");
    // A name with an empty value is found, unlike a name that is not there.
    EXPECT_EQ(QueryValue("code=", "code"), "");
    // Names must match whole: both of these contain "code".
    EXPECT_FALSE(QueryValue("codex=1&xcode=2", "code"));
    EXPECT_FALSE(QueryValue("", "code"));

    EXPECT_EQ(CookieValue("qv1=abc", "qv1"), "abc");
    // Blanks around a pair are not part of its value, nor are the quotes in the next case.
    EXPECT_EQ(CookieValue("a=1; qv1=abc ;b=2", "qv1"), "abc");
    EXPECT_EQ(CookieValue("qv1=\"abc\"", "qv1"), "abc");
    EXPECT_FALSE(CookieValue("qv12=abc; xqv1=abc", "qv1"));
    EXPECT_FALSE(CookieValue("", "qv1"));
    EXPECT_FALSE(CookieValue(";;;", "qv1"));
}

TEST(PageTarget, ServesOnlyPageFileTypes) {
    // The extension is matched without regard to case.
    EXPECT_EQ(qv::platform::PageContentType("a/1101.HTM"), "text/html; charset=utf-8");
    EXPECT_EQ(qv::platform::PageContentType("page.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(qv::platform::PageContentType("GIFS/running.gif"), "image/gif");
    EXPECT_FALSE(qv::platform::PageContentType("qvres.dll"));
    EXPECT_FALSE(qv::platform::PageContentType("Makefile"));
}

TEST(PageTarget, TokensAreFreshAndComparedWhole) {
    std::set<std::string> tokens;
    for (int i = 0; i < 16; ++i) {
        std::string token = qv::platform::NewPageToken();
        ASSERT_EQ(token.size(), 64u);
        tokens.insert(token);
    }
    // A set drops duplicates, so 16 entries mean that no token came twice.
    EXPECT_EQ(tokens.size(), 16u);
    EXPECT_TRUE(qv::platform::TokensEqual("abc", "abc"));
    EXPECT_FALSE(qv::platform::TokensEqual("abc", "abd"));
    // A comparison that stopped at the shorter length would take these for equal.
    EXPECT_FALSE(qv::platform::TokensEqual("abc", "ab"));
    EXPECT_FALSE(qv::platform::TokensEqual("", "a"));
}

}  // namespace
