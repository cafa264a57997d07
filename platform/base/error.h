#pragma once

#include <cstdint>
#include <string>

namespace qv::platform {

// Windows error numbers that the system's code tests for. The layers translate
// errno into these, so callers above see the numbers they were written against.
namespace win32 {
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidData = 13;
inline constexpr uint32_t kOutOfMemory = 14;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kBrokenPipe = 109;
inline constexpr uint32_t kBufferOverflow = 111;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kSemTimeout = 121;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kInvalidName = 123;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kFileTooLarge = 223;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kPipeBusy = 231;
inline constexpr uint32_t kNoData = 232;
inline constexpr uint32_t kPipeNotConnected = 233;
inline constexpr uint32_t kMoreData = 234;
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoIncomplete = 996;
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kNoAccess = 998;
inline constexpr uint32_t kPipeConnected = 535;
inline constexpr uint32_t kPipeListening = 536;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kNotFound = 1168;
inline constexpr uint32_t kConnectionRefused = 1225;
inline constexpr uint32_t kConnectionAborted = 1236;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kModNotFound = 126;
inline constexpr uint32_t kProcNotFound = 127;
inline constexpr uint32_t kResourceTypeNotFound = 1813;
}  // namespace win32

// The Windows error number that stands for an errno value.
uint32_t Win32FromErrno(int err);

// 0x80070000 | (e & 0xFFFF); zero and "negative" (high bit set) codes stay as they are.
constexpr uint32_t FoldWin32(uint32_t e) {
    if (e == 0 || (e & 0x80000000u) != 0) return e;
    return 0x80070000u | (e & 0xFFFFu);
}

// The system's message for a Windows error number, as a program shows it to a person
// (one sentence, no line end): the C library's text for the errno it stands for.
std::string Win32ErrorText(uint32_t code);

// FoldWin32(Win32FromErrno(err)).
uint32_t FoldErrno(int err);

// A platform call's failure: the Windows error number it stands for.
struct Error {
    uint32_t win32 = win32::kGenFailure;
};

inline Error ErrorFromErrno(int err) { return Error{Win32FromErrno(err)}; }

}  // namespace qv::platform
