// The pipe frame: lengths, reassembly from any split of the stream, and the text.
#include "common/pipe_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The length is given apart from the text, so a test can claim a length that the text does not
// have.
std::string Frame(uint32_t length, const std::string& text) { return EncodePipeLength(length) + text; }

TEST(PipeFrameTest, LengthsAreLittleEndianAndCheckedIn64Bits) {
    EXPECT_EQ(EncodePipeLength(4), std::string("\x04\0\0\0", 4));
    EXPECT_EQ(DecodePipeLength(std::string("\x01\x02\x03\x04", 4)), 0x04030201u);
    struct Case {
        // Held in 64 bits so that 0x100000002 can be tried; cut to 32 bits it would become 2 and
        // pass as valid.
        uint64_t length;
        bool valid;
    } cases[] = {
        {0, false},     {1, false},     {2, true},           {65534, true},       {65536, true},
        {65537, false}, {65538, false}, {0x40000000, false}, {0xFFFFFFFF, false}, {0x100000002ull, false}};
    for (const auto& c : cases) EXPECT_EQ(IsValidPipeMessageLength(c.length), c.valid) << c.length;
}

TEST(PipeFrameTest, ReassemblesAFrameFromAnySplitAndTakesNothingBeyondIt) {
    std::string stream = Frame(6, std::string("a\0b\0c\0", 6)) + Frame(2, std::string("z\0", 2));
    for (size_t step = 1; step <= stream.size(); ++step) {
        CPipeFrameReader reader;
        size_t at = 0;
        while (reader.GetState() != CPipeFrameReader::State::kComplete) {
            ASSERT_LT(at, stream.size());
            // Wanted keeps the piece from reaching into the next frame, and step tries the pieces
            // from one byte up to the whole stream. The first frame ends at 4 + 6 = 10 whatever
            // the step is.
            size_t n = std::min({step, reader.Wanted(), stream.size() - at});
            EXPECT_EQ(reader.Feed(std::string_view(stream).substr(at, n)), n);
            at += n;
            EXPECT_TRUE(reader.Started() || reader.GetState() == CPipeFrameReader::State::kComplete);
        }
        EXPECT_EQ(at, 10u) << step;  // the second frame is still unread
        EXPECT_EQ(reader.GetLength(), 6u);
        EXPECT_EQ(reader.GetText(), std::string("a\0b\0c\0", 6));
        EXPECT_EQ(reader.Wanted(), 0u);
        reader.Clear();
        EXPECT_FALSE(reader.Started());
        // After Clear the same reader takes length and text in one call: 4 + 2 = 6 bytes.
        EXPECT_EQ(reader.Feed(std::string_view(stream).substr(at)), 6u);
        EXPECT_EQ(reader.GetText(), std::string("z\0", 2));
    }
}

TEST(PipeFrameTest, ABrokenLengthStopsTheReaderBeforeAnyText) {
    for (uint32_t length : {0u, 3u, 65538u, 0x40000000u}) {
        CPipeFrameReader reader;
        // Ten bytes are offered and four taken: the reader stops at the length, and the text
        // behind it stays with the caller.
        EXPECT_EQ(reader.Feed(Frame(length, "abcdef")), 4u) << length;
        EXPECT_EQ(reader.GetState(), CPipeFrameReader::State::kBroken);
        EXPECT_EQ(reader.GetLength(), length);
        EXPECT_EQ(reader.Wanted(), 0u);
        EXPECT_TRUE(reader.GetText().empty());
    }
}

TEST(PipeFrameTest, MessageTextIsUtf8CutAtTheFirstZeroUnit) {
    struct Case {
        // Raw UTF-16LE bytes. In the second case the zero unit ends the text before "T". The units
        // D83D DE00 form one pair and become four UTF-8 bytes, while a lone D800 turns into
        // U+FFFD.
        std::string utf16le;
        std::string text;
    } cases[] = {
        {std::string("S\0T\0", 4), "ST"},
        {std::string("S\0\0\0T\0", 6), "S"},
        {std::string("\x42\x30", 2), "\xe3\x81\x82"},
        {std::string("\x3d\xd8\x00\xde", 4), "\xf0\x9f\x98\x80"},
        {std::string("\x00\xd8", 2), "\xef\xbf\xbd"},  // an unpaired surrogate
        {std::string("", 0), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PipeMessageText(c.utf16le), c.text);
}

}  // namespace
