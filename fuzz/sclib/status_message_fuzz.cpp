// A status message from the service's pipe, as the client library reads and fills it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/pipe_frame.h"
#include "sclib/sc_pipe_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text =
        PipeMessageText(std::string_view(reinterpret_cast<const char*>(data), size & ~size_t{1}));
    StatusMessage message = ParseStatusMessage(text);
    if (message.arguments.size() > 1) (void)ParseMessageNumber(message.arguments[1]);
    // The text itself as a format whose number the service chose.
    std::string filled = FillMessageText(text, message.arguments);
    (void)filled;
    return 0;
}
