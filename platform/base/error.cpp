/*
 * Translates between errno values and Windows error numbers. Several errno values share one
 * number, so the way back from a number to a message is a search through the forward mapping
 * instead of a second table. FoldErrno chains the mapping with FoldWin32: ENOENT becomes 2 and
 * then 0x80070002, while 0 stays 0.
 */
#include "platform/base/error.h"

#include <cerrno>
#include <cstring>

namespace qv::platform {

uint32_t Win32FromErrno(int err) {
    switch (err) {
        case 0:
            return win32::kSuccess;
        case ENOENT:
            return win32::kFileNotFound;
        case ENOTDIR:
            return win32::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return win32::kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
            return win32::kAccessDenied;
        case EBADF:
            return win32::kInvalidHandle;
        case ENOMEM:
            return win32::kNotEnoughMemory;
        case EEXIST:
            return win32::kFileExists;
        case EINVAL:
            return win32::kInvalidParameter;
        case EPIPE:
        case ECONNRESET:
            return win32::kBrokenPipe;
        case EFBIG:
            return win32::kFileTooLarge;
        case ENOSPC:
        case EDQUOT:
            return win32::kDiskFull;
        case ENAMETOOLONG:
            return win32::kFilenameExcedRange;
        case ENOTEMPTY:
            return win32::kDirNotEmpty;
        case EBUSY:
            return win32::kBusy;
        case ETIMEDOUT:
            return win32::kTimeout;
        case ECONNREFUSED:
            return win32::kConnectionRefused;
        case ECONNABORTED:
            return win32::kConnectionAborted;
        case ECANCELED:
            return win32::kOperationAborted;
        case ENOTSUP:
            return win32::kNotSupported;
        // Opening a symbolic link with O_NOFOLLOW fails with ELOOP, so a refused link reads as
        // access denied.
        case ELOOP:
            return win32::kAccessDenied;
        default:
            return win32::kGenFailure;
    }
}

std::string Win32ErrorText(uint32_t code) {
    switch (code) {
        case win32::kModNotFound:
            return "The library cannot be loaded.";
        case win32::kProcNotFound:
            return "The library has no such function.";
        case win32::kResourceTypeNotFound:
            return "The file carries no version record.";
        case win32::kWaitTimeout:
            return "The wait ran out of time.";
        default:
            break;
    }
    // Most numbers stand for an errno, whose text the C library has; where several map to
    // one number, the plainest of them speaks for it.
    int err = code == win32::kAccessDenied ? EACCES : 0;
    constexpr int kLastErrno = 133;
    // The lowest errno that maps to the code wins: 112 finds ENOSPC (28) before EDQUOT (122).
    // kGenFailure is left out because every unmapped errno yields it, and the first of those would
    // lend it an unrelated text.
    for (int e = 1; err == 0 && code != win32::kGenFailure && e <= kLastErrno; ++e) {
        if (Win32FromErrno(e) == code) err = e;
    }
    if (err == 0) return "Error " + std::to_string(code) + ".";
    char buffer[256];
    // The GNU strerror_r returns the text's address, which need not be the buffer, so the return
    // value is what counts.
    return ::strerror_r(err, buffer, sizeof(buffer));
}

uint32_t FoldErrno(int err) { return FoldWin32(Win32FromErrno(err)); }

}  // namespace qv::platform
