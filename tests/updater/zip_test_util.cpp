/*
 * Runs external programs for the updater's tests and turns what they print into values a test can
 * compare. Child processes are started in RunTool, which captures their output; MakeWithPython
 * passes on just the success flag, while ReadWithPython parses the captured text into entries.
 */
#include "tests/updater/zip_test_util.h"

#include <sstream>

#include "platform/process/process.h"
#include "tests/peers/child_process.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace updatertest {

ToolRun RunTool(const std::vector<std::string>& argv, const std::string& folder) {
    qv::platform::ProcessOptions options;
    options.output = qv::platform::ChildOutput::kCapture;
    // 64 << 20 is 67,108,864 bytes, or 64 MiB, of captured output.
    options.outputLimit = size_t{64} << 20;
    options.workingFolder = folder;
    std::string output;
    auto exit = qv::platform::RunProcess(argv, std::chrono::seconds(120), options, &output);
    return {exit.ok() && exit->Succeeded(), output};
}

std::string Python() { return qvtest::FindProgram("python3", {"/usr/bin/python3"}); }
std::string ZipTool() { return qvtest::FindProgram("zip", {"/usr/bin/zip"}); }

bool MakeWithPython(const std::string& kind, const std::string& archive, const std::string& source) {
    return RunTool({Python(), qvtest::build::kZipReferenceScript, "make", kind, archive, source}).ok;
}

Reference ReadWithPython(const std::string& archive, const std::string& outFolder) {
    Reference reference;
    ToolRun run = RunTool({Python(), qvtest::build::kZipReferenceScript, "read", archive, outFolder});
    // A run that succeeds can still report an archive it could not open, so the text is checked
    // too. With opened true, an empty entry list means no line could be used.
    if (!run.ok || run.output.starts_with("open-failed")) return reference;
    reference.opened = true;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        // getline yields no field after a final tab, so a line whose last field is empty counts
        // ten and is skipped.
        if (f.size() != 11) continue;
        ReferenceEntry e;
        e.index = std::stoi(f[0]);
        e.name = f[1];
        e.isDir = f[2] == "1";
        e.size = std::stoull(f[3]);
        e.compressedSize = std::stoull(f[4]);
        // Base 8 parsing would stop at the letter of a prefix such as 0o, so two characters are
        // dropped first: 0o644 becomes 644, which is 420.
        e.mode = static_cast<unsigned>(std::stoul(f[5].substr(2), nullptr, 8));
        e.writeTime = std::stoull(f[6]);
        e.accessTime = std::stoull(f[7]);
        e.creationTime = std::stoull(f[8]);
        e.mtime = std::stoll(f[9]);
        e.good = f[10] == "ok";
        reference.entries.push_back(e);
    }
    return reference;
}

}  // namespace updatertest
