#pragma once

#include <string>
#include <xercesc/dom/DOMErrorHandler.hpp>

namespace Kvor::Util {

// The parser's error handler. It only records: nothing is thrown through Xerces. Every
// error is answered "go on" but the one that says the input ended inside an element,
// which stops the parse; the reader looks at the record once parse has returned.
class SimpleErrorHandler : public xercesc::DOMErrorHandler {
public:
    // Xerces-C's words for it, compared without regard to case.
    static constexpr const char* HALFWAY_TEXT = "input ended before all started tags were ended";

    bool handleError(const xercesc::DOMError& error) override;

    void Reset();
    bool HasError() const { return !firstError_.empty(); }
    bool Halfway() const { return halfway_; }
    // The first error's message, or the halfway one when there was one.
    const std::string& Message() const { return halfway_ ? halfwayMessage_ : firstError_; }

private:
    std::string firstError_;
    std::string halfwayMessage_;
    bool halfway_ = false;
};

}  // namespace Kvor::Util
