#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// The values of a page's elements by element id: a text field's text, a check box's
// "1" or "0", any other element's text content.
using PageValues = std::map<std::string, std::string>;

// A message from a page's bridge script.
struct PageMessage {
    enum class Kind {
        kHello,   // a document has loaded and connected
        kClick,   // a watched element was clicked; values holds the bound elements
        kValues,  // the answer to a read of values
        kReturn,  // the answer to a script call
    };
    Kind kind = Kind::kHello;
    uint64_t seq = 0;                   // kValues, kReturn: the request answered
    std::string id;                     // kClick: the element clicked
    PageValues values;                  // kClick, kValues
    bool ok = false;                    // kReturn: the function was found and returned
    std::optional<std::string> result;  // kReturn: the function's string result
    std::string error;                  // kReturn: "unknown" (no such function) or "exception"
    std::string detail;                 // kReturn: the exception's text
};

// Reads one message of a page; nothing for a text that is not one (bad JSON, unknown
// kind, a field of the wrong type, a text past the size limit).
std::optional<PageMessage> ParsePageMessage(std::string_view text);

inline constexpr size_t kMaxPageMessageBytes = 1 << 20;

// The messages to a page. Texts that are not valid UTF-8 have their bad bytes replaced.
std::string EncodeInitMessage(const std::vector<std::string>& clicks, const std::vector<std::string>& bound,
                              const PageValues& values);
std::string EncodeSetMessage(const PageValues& values);
std::string EncodeReadMessage(uint64_t seq, const std::vector<std::string>& ids);
std::string EncodeCallMessage(uint64_t seq, std::string_view function, const std::vector<std::string>& args);
std::string EncodeTitleMessage(std::string_view title);
std::string EncodeCloseMessage();

}  // namespace qv::platform
