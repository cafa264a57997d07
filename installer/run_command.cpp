/*
 * Splits a command line, finds its program, and runs it with both output streams captured as one,
 * for a limited time.
 */
#include "installer/run_command.h"

#include "platform/base/paths.h"
#include "platform/process/command_line.h"
#include "platform/process/process.h"

namespace {

// More than any command the installer runs prints; what comes beyond is read and dropped.
constexpr size_t OUTPUT_LIMIT = 16 << 20;

}  // namespace

int RunCommand(const std::string& commandLine, std::string& output) {
    std::vector<std::string> argv = qv::platform::SplitCommandLine(commandLine);
    if (argv.empty()) return 1;
    auto program = qv::platform::FindProgram(argv[0], {qv::platform::ProgramDir()});
    if (!program) return 1;
    // The path that was found replaces the name, so the program started is the one the search
    // chose.
    argv[0] = *program;

    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCaptureMerged;
    options.outputLimit = OUTPUT_LIMIT;
    auto process = qv::platform::Process::Start(argv, options);
    if (!process) return 1;
    qv::platform::ProcessExit exit = process->WaitOrKill(RUN_COMMAND_LIMIT);
    // Appended before the timeout test, so what a killed command had printed is kept, ahead of the
    // timeout mark.
    output += process->Output();
    if (exit.killed) {
        output += "\n....Timeout";
        return 1;
    }
    return 0;
}
