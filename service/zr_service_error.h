#pragma once

#include <atomic>

#include "common/hresult.h"
#include "platform/base/error.h"

// The common base of the service's classes: the last error as a 32-bit code, 0 when
// there is none. Threads other than the owner's set it too (a parent stopping its
// child), so it is kept atomically.
class CZRServiceError {
public:
    CZRServiceError() = default;
    virtual ~CZRServiceError() = default;
    CZRServiceError(const CZRServiceError&) = delete;
    CZRServiceError& operator=(const CZRServiceError&) = delete;

    HRESULT GetErrorCode() const { return m_errorCode.load(); }
    void SetErrorCode(HRESULT code) { m_errorCode = code; }
    // A Windows error number, folded into 0x8007xxxx.
    void SetWin32Error(uint32_t error) { m_errorCode = qv::platform::FoldWin32(error); }

private:
    std::atomic<HRESULT> m_errorCode{S_OK};
};
