/*
 * Writes the report's text and runs the commands whose output belongs in it. Both go to one
 * stream: text passes through its buffer, while a child process writes straight to its descriptor,
 * so Write flushes after each piece. A command is echoed before it starts, and a failed start or a
 * kill at the time limit adds a line after it.
 */
#include "support/support_output.h"

#include <unistd.h>

#include "common/resource_module.h"
#include "platform/base/error.h"
#include "platform/process/process.h"

namespace {

// The first of the program's places that holds a program; the first place when none
// does, so that the echo line names what was looked for.
std::string ProgramPath(const SupportProgram& program) {
    // Programs with fewer than four places leave the rest of the array null, hence the null check.
    for (const char* path : program.paths) {
        if (path && ::access(path, X_OK) == 0) return path;
    }
    return program.paths[0];
}

// For display only: arguments are joined unquoted, while the process gets them as separate
// strings.
std::string JoinCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += ' ';
        line += arg;
    }
    return line;
}

}  // namespace

void CSupportOutput::Write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(nullptr);
}

void CSupportOutput::PrintHeader(uint32_t id) { PrintText("\n\n%s\n\n", LoadResString(id).value_or("")); }

void CSupportOutput::PrintSystemError(uint32_t code) {
    PrintText(" %s\n", qv::platform::Win32ErrorText(code));
}

void CSupportOutput::RunCommand(const SupportProgram& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{ProgramPath(program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const std::string line = JoinCommandLine(argv);
    PrintText("ZR32SUPPORT>%s\n", line);

    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kDescriptor;
    options.outputFd = ::fileno(out_);
    auto process = qv::platform::Process::Start(argv, options);
    if (!process) {
        PrintSystemError(process.error().win32);
        return;
    }
    qv::platform::ProcessExit exit = process->WaitOrKill(program.limit);
    if (exit.killed) {
        PrintText("\nZR32SUPPORT>stopped after %lld seconds: %s\n",
                  static_cast<long long>(program.limit.count()), line);
    }
}

void CSupportOutput::RunCommand(const SupportCommand& command) {
    std::vector<std::string> arguments;
    for (const char* arg : command.arguments) {
        // Unused slots are null: {"route"} fills one of five, so one argument is passed.
        if (arg) arguments.emplace_back(arg);
    }
    RunCommand(command.program, arguments);
}
