/*
 * Pins how Windows error numbers and errno values turn into folded 32-bit codes and message text.
 * FoldErrno is checked as the two steps in a row: ENOENT becomes 2, then 0x80070002.
 */
#include "platform/base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using namespace qv::platform;

TEST(ErrorFolding, FoldsWindowsNumbersIntoTheWin32Range) {
    EXPECT_EQ(FoldWin32(0), 0u);
    EXPECT_EQ(FoldWin32(2), 0x80070002u);
    EXPECT_EQ(FoldWin32(109), 0x8007006Du);
    // Only the low 16 bits survive the fold: 0x12345 becomes 0x2345 under 0x80070000.
    EXPECT_EQ(FoldWin32(0x12345), 0x80072345u);
    EXPECT_EQ(FoldWin32(0x87060001u), 0x87060001u);  // already a code: kept
}

TEST(ErrorFolding, TranslatesErrnoToTheNumbersCallersTest) {
    struct Case {
        int err;
        uint32_t win32;
    } cases[] = {{ENOENT, 2},         {EACCES, 5},       {EPIPE, 109},
                 {ECONNRESET, 109},   {ETIMEDOUT, 1460}, {ENOSPC, 112},
                 {ENAMETOOLONG, 206}, {EFBIG, 223},      {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(Win32FromErrno(c.err), c.win32) << c.err;
    EXPECT_EQ(FoldErrno(ENOENT), 0x80070002u);
}

TEST(ErrorText, GivesTheSystemsMessageForANumber) {
    EXPECT_EQ(Win32ErrorText(win32::kFileNotFound), std::strerror(ENOENT));
    EXPECT_EQ(Win32ErrorText(win32::kAccessDenied), std::strerror(EACCES));
    EXPECT_EQ(Win32ErrorText(win32::kResourceTypeNotFound), "The file carries no version record.");
    // A named number can still lack its own message; it then gets the same numbered fallback as
    // the unknown 4242.
    EXPECT_EQ(Win32ErrorText(win32::kGenFailure), "Error 31.");
    EXPECT_EQ(Win32ErrorText(4242), "Error 4242.");
}
