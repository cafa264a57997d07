#pragma once

#include <string>
#include <utility>

namespace Kvor::Util {

// Failure of a utility of this library: a message and a code (0 unless stated where thrown).
class CUtilException {
public:
    explicit CUtilException(std::string message, int code = 0) : message_(std::move(message)), code_(code) {}

    const std::string& GetMessage() const { return message_; }
    int GetCode() const { return code_; }

private:
    std::string message_;
    int code_;
};

// A URI that CUtil::AnalyzeURI cannot split.
class CUriAnalysisFailedException : public CUtilException {
public:
    using CUtilException::CUtilException;
};

// Thrown when a transfer's owner has asked it to stop.
class CancelException {};

}  // namespace Kvor::Util
