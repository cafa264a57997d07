// What a client puts on the command pipe: the bytes as a stream of frames, in pieces of
// any size, each whole frame's text read as a command; and the bytes as one command
// text. The frame reader never takes more than a frame needs nor keeps more than came,
// and no log copy of a command holds a line end or more than its command allows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/pipe_frame.h"
#include "service/pipe_channel/pipe_protocol.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// Whatever a password line holds, nothing of it reaches the log copy: the line is
// marked and the command written again, and the mark must not show.
void CheckPasswordMasked(const PipeCommand& command) {
    size_t passwordLine;
    if (command.command == SCAPP_CMD_SETCONFUSER)
        passwordLine = SCAPP_SETCONFUSER_PASSWORD_LINE;
    else if (command.command == SCAPP_CMD_SETCONFCONN)
        passwordLine = SCAPP_SETCONFCONN_PASSWORD_LINE;
    else
        return;
    if (command.lines.size() <= passwordLine) return;
    std::string rebuilt(SCAPP_COMMAND_WORDS[command.command]);
    for (size_t i = 0; i < command.lines.size(); ++i) {
        std::string line = command.lines[i];
        std::erase(line, '\x01');
        if (i == passwordLine) line += '\x01';
        rebuilt += "\r\n" + line;
    }
    rebuilt += "\r\n\r\n";
    Check(MakeSafeLogCopy(rebuilt).find('\x01') == std::string::npos);
}

void CheckCommand(std::string_view text) {
    PipeCommand command;
    PipeCommandStatus status = ParsePipeCommand(text, command);
    Check(status == command.status);
    Check(command.safeLogText == MakeSafeLogCopy(text));
    for (const std::string* logged : {&command.safeLogText, &command.safeArgumentText})
        Check(logged->find_first_of("\r\n") == std::string::npos);
    if (status != PipeCommandStatus::kOk) return;
    Check(command.command < SCAPP_COMMAND_WORDS.size());
    Check(!command.lines.empty());
    Check(text.find(command.argumentText) != std::string_view::npos);
    CheckPasswordMasked(command);
    auto message = BuildStatusMessage(SCAPP_MSG_INFORMATION, command.lines);
    Check(message.has_value() && message->ends_with("\r\n\r\n"));
}

void CheckStream(std::string_view bytes) {
    // The first byte picks the size of the pieces the stream arrives in.
    if (bytes.empty()) return;
    size_t piece = static_cast<unsigned char>(bytes.front()) % 17 + 1;
    bytes.remove_prefix(1);
    CPipeFrameReader reader;
    while (!bytes.empty()) {
        size_t wanted = reader.Wanted();
        Check(wanted > 0 && wanted <= PIPE_MAX_MESSAGE_BYTES);
        size_t n = std::min({piece, wanted, bytes.size()});
        Check(reader.Feed(bytes.substr(0, n)) == n);
        bytes.remove_prefix(n);
        switch (reader.GetState()) {
            case CPipeFrameReader::State::kBroken:
                Check(!IsValidPipeMessageLength(reader.GetLength()) && reader.GetText().empty());
                return;
            case CPipeFrameReader::State::kComplete:
                Check(reader.GetText().size() == reader.GetLength());
                CheckCommand(PipeMessageText(reader.GetText()));
                reader.Clear();
                break;
            default:
                Check(reader.GetText().size() < PIPE_MAX_MESSAGE_BYTES);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckStream(input);
    CheckCommand(input);
    return 0;
}
