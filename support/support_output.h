#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/format.h"
#include "support/support_command.h"

// The report's output primitives: the tool's own texts, the section headers, the system's
// error messages, and the commands whose output goes into the report between them.
class CSupportOutput {
public:
    explicit CSupportOutput(std::FILE* out) : out_(out) {}

    // Fills the format (arguments are text, never format) and writes it; every stream is
    // flushed, so that the tool's lines and the commands' output stay in order.
    template <class... Args>
    void PrintText(std::string_view format, const Args&... args) {
        Write(qv::platform::Format(format, args...).value_or(std::string()));
    }
    // The language library's string inside "\n\n%s\n\n"; an empty text without it.
    void PrintHeader(uint32_t id);
    // " %s\n" with the system's message for the Windows error number.
    void PrintSystemError(uint32_t code);
    // Echoes the command line ("ZR32SUPPORT>%s\n"), runs the program with its output and
    // errors into the report and waits for it up to the program's limit; past that its
    // process group is killed and a line says so.
    void RunCommand(const SupportProgram& program, const std::vector<std::string>& arguments);
    void RunCommand(const SupportCommand& command);

private:
    void Write(std::string_view text);

    std::FILE* out_;
};
