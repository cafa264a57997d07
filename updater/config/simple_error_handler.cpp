/*
 * Records what the XML parser reports during one parse. Reset has to run before the next parse, or
 * an old error would be taken for a new one.
 */
#include "updater/config/simple_error_handler.h"

#include <xercesc/dom/DOMError.hpp>

#include "platform/base/text.h"

namespace Kvor::Util {

bool SimpleErrorHandler::handleError(const xercesc::DOMError& error) {
    const XMLCh* text = error.getMessage();
    std::string message = text ? qv::platform::Utf16ToUtf8(std::u16string_view(text)) : std::string();
    // HasError tests for an empty text, so an error without words needs some.
    if (message.empty()) message = "unknown XML error";
    if (firstError_.empty()) firstError_ = message;
    if (qv::platform::ToLowerAscii(message).find(HALFWAY_TEXT) != std::string::npos) {
        halfway_ = true;
        halfwayMessage_ = message;
        return false;
    }
    return true;
}

void SimpleErrorHandler::Reset() {
    firstError_.clear();
    halfwayMessage_.clear();
    halfway_ = false;
}

}  // namespace Kvor::Util
