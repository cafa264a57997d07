/*
 * Checks the Base64 and Blowfish routines against known answers and at their edges: padding,
 * foreign characters, capacity, zero bytes and a missing key. The helpers wrap the
 * pointer-and-length interface in strings and create a new object per call, so no key carries over
 * between cases. Blowfish needs a successful Init first, while Base64 works on an object without
 * one.
 */
#include "common/encrypt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads two digits at a time, so "491af9" gives three bytes. A single digit left at the end is
// ignored, and std::stoi throws if a pair does not start with a hex digit.
std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

// Only a view of the string's bytes, valid as long as the string lives and is not changed.
const uint8_t* U8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The output buffer has exactly the size of the input because this encryption adds no padding: 17
// bytes of text give 17 bytes of cipher.
std::string Encrypt(std::string_view key, const std::string& plain) {
    CEncrypt encrypt;
    EXPECT_TRUE(encrypt.Init(key));
    std::string out(plain.size(), '\0');
    EXPECT_EQ(encrypt.EncodeBlowFish(U8(plain), reinterpret_cast<uint8_t*>(out.data()),
                                     static_cast<int32_t>(plain.size())),
              static_cast<int32_t>(plain.size()));
    return out;
}

std::string DecodeBase64(std::string_view text, int32_t capacity = 64) {
    CEncrypt encrypt;
    std::vector<uint8_t> out(static_cast<size_t>(capacity));
    int32_t n = encrypt.DecodeBase64(text, out.data(), capacity);
    // A refusal gets its own marker, since an empty string is already the valid result for input
    // that decodes to nothing.
    if (n < 0) return "<-1>";
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(n));
}

TEST(Base64, EncodesTheStandardAlphabetWithPaddingAndNoLineBreaks) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\xBF", 3), "+/+/"},
    };
    CEncrypt encrypt;
    for (const auto& c : cases) EXPECT_EQ(encrypt.EncodeBase64(U8(c.in), c.in.size()), c.out) << c.in;
    std::string longText(600, 'a');
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += "YWFh";
    // 600 letters are 200 groups of three, each encoded as "YWFh". The exact match also rules out
    // line breaks in long output.
    EXPECT_EQ(encrypt.EncodeBase64(U8(longText), longText.size()), expected);
}

TEST(Base64, DecodesUpToTheFirstCharacterOutsideTheAlphabet) {
    struct Case {
        std::string_view in;
        std::string out;
    } cases[] = {
        {"Zm9vYmFy", "foobar"},   {"Zm9vYg==", "foob"},
        {"Zm9vYmE=", "fooba"},    {"Zm9vYmE", "fooba"},  // padding is optional
        {"Zm9vY", "foo"},                                // a single final character gives nothing
        {"Zm9v\r\nYmFy", "foo"},                         // a line break ends the data
        {"Zm9v YmFy", "foo"},     {"=Zm9v", ""},
        {"Zm9v\x80YmFy", "foo"},  {"", ""},
        {"+/+/", "\xFB\xFF\xBF"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.in), c.out) << c.in;
}

TEST(Base64, RefusesATextLongerThanTheCapacity) {
    // The capacity is compared with the length of the text, not of the result: "foobar" is only 6
    // bytes, yet 7 is refused because the text has 8 characters.
    EXPECT_EQ(DecodeBase64("Zm9vYmFy", 8), "foobar");
    EXPECT_EQ(DecodeBase64("Zm9vYmFy", 7), "<-1>");
}

// Known answers, computed with Python's cryptography package.
TEST(BlowFish, MatchesTheKnownAnswers) {
    struct Case {
        std::string_view key;
        std::string plain;
        std::string_view cipherHex;
    } cases[] = {
        {"Wxlorpadumbeqny", "hello world 12345", "2475896fa3680ac4de84f74800c4f34fda"},
        {"Hrobtaquelzimvarek",
         std::string("<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?><connections/>") + '\0',
         "8410832bb07cd020dc36d337b66d03abe35c074bf6327e6db5e726a251f280f7c33ea28c1b41e72443c0eaba5418d7a7a0b"
         "f9869c7"
         "c38e604173b3"},
        // The key is taken in the ANSI code page: u-umlaut is the one byte 0xFC.
        {"Schl\xC3\xBCssel", "abc", "491af9"},
    };
    for (const auto& c : cases) EXPECT_EQ(Encrypt(c.key, c.plain), FromHex(c.cipherHex)) << c.key;
}

TEST(BlowFish, DecryptsInPlaceUpToTheFirstZeroByte) {
    // 17 bytes in total: 11 before the zero byte, the zero itself and 5 after it.
    std::string plain = std::string("text before", 11) + '\0' + "after";
    std::string buffer = Encrypt("Wxlorpadumbeqny", plain);
    CEncrypt encrypt;
    ASSERT_TRUE(encrypt.Init("Wxlorpadumbeqny"));
    auto* bytes = reinterpret_cast<uint8_t*>(buffer.data());
    // Input and output are the same buffer. The return value counts only up to the zero byte, but
    // the whole buffer is decrypted, as the comparison with the full text shows.
    EXPECT_EQ(encrypt.DecodeBlowFish(bytes, bytes, static_cast<int32_t>(buffer.size())), 11);
    EXPECT_EQ(buffer, plain);
}

TEST(BlowFish, NothingWithoutAKeySchedule) {
    CEncrypt encrypt;
    // Init is never called, so both calls return 0 instead of the length.
    uint8_t in[8] = {1, 2, 3}, out[8];
    EXPECT_EQ(encrypt.EncodeBlowFish(in, out, 8), 0);
    EXPECT_EQ(encrypt.DecodeBlowFish(in, out, 8), 0);
}

TEST(BlowFish, AnEmptyKeyStillKeys) {
    std::string plain = "some plain text";
    std::string cipher = Encrypt("", plain);
    EXPECT_NE(cipher, plain);
    CEncrypt encrypt;
    ASSERT_TRUE(encrypt.Init(""));
    auto* bytes = reinterpret_cast<uint8_t*>(cipher.data());
    // The text holds no zero byte, so here the full length of 15 comes back.
    EXPECT_EQ(encrypt.DecodeBlowFish(bytes, bytes, static_cast<int32_t>(cipher.size())),
              static_cast<int32_t>(plain.size()));
    EXPECT_EQ(cipher, plain);
}

}  // namespace
