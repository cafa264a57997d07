#include "platform/base/error.h"

#include <cerrno>

namespace qv::platform {

uint32_t Win32FromErrno(int err) {
    switch (err) {
        case 0: return win32::kSuccess;
        case ENOENT: return win32::kFileNotFound;
        case ENOTDIR: return win32::kPathNotFound;
        case EMFILE:
        case ENFILE: return win32::kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS: return win32::kAccessDenied;
        case EBADF: return win32::kInvalidHandle;
        case ENOMEM: return win32::kNotEnoughMemory;
        case EEXIST: return win32::kFileExists;
        case EINVAL: return win32::kInvalidParameter;
        case EPIPE:
        case ECONNRESET: return win32::kBrokenPipe;
        case EFBIG: return win32::kFileTooLarge;
        case ENOSPC:
        case EDQUOT: return win32::kDiskFull;
        case ENAMETOOLONG: return win32::kFilenameExcedRange;
        case ENOTEMPTY: return win32::kDirNotEmpty;
        case EBUSY: return win32::kBusy;
        case ETIMEDOUT: return win32::kTimeout;
        case ECONNREFUSED: return win32::kConnectionRefused;
        case ECONNABORTED: return win32::kConnectionAborted;
        case ECANCELED: return win32::kOperationAborted;
        case ENOTSUP: return win32::kNotSupported;
        case ELOOP: return win32::kAccessDenied;
        default: return win32::kGenFailure;
    }
}

uint32_t FoldErrno(int err) { return FoldWin32(Win32FromErrno(err)); }

}  // namespace qv::platform
