#pragma once

#include <optional>
#include <string>

#include "platform/com/guid.h"

namespace qv::platform::com {

// What a failing method tells about its failure beside its result code: the interface
// it failed on, the class that failed (its source) and a description for the user.
struct ErrorInfo {
    IID iid{};
    std::string source;
    std::string description;
};

// The calling thread's error information. It lives in the shared object runtime, so a
// server sets it and its caller, in another module of the process, takes it.
void SetErrorInfo(ErrorInfo info);
void ClearErrorInfo();
// Takes it: a second call gives nothing until the next SetErrorInfo.
std::optional<ErrorInfo> GetErrorInfo();

}  // namespace qv::platform::com
