// The account service's answers: the result line and payload of an answer, and the
// JSON values the tray and the settings dialog read from the payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/web/account_json.h"
#include "app/web/web_action_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto [result, payload] = CWebActionRequest::ParseAnswer(bytes);
    (void)result;
    (void)ReadAccountJsonText(payload, "auth");
    (void)ReadAccountJsonText(payload, "account");
    return 0;
}
