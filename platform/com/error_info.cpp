/*
 * Keeps one optional error record per thread: setting replaces it, clearing empties it, and
 * reading moves it out.
 */
#include "platform/com/error_info.h"

#include <utility>

namespace qv::platform::com {

namespace {

thread_local std::optional<ErrorInfo> t_errorInfo;

}  // namespace

void SetErrorInfo(ErrorInfo info) { t_errorInfo = std::move(info); }

void ClearErrorInfo() { t_errorInfo.reset(); }

std::optional<ErrorInfo> GetErrorInfo() { return std::exchange(t_errorInfo, std::nullopt); }

}  // namespace qv::platform::com
