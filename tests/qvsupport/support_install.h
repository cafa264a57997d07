#pragma once

// A temporary installation of the built programs for the support tool's tests, and runs
// of its qvsupport.

#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace supporttest {

struct InstallOptions {
    // The language folders 1033 and 1041 with their libraries.
    bool languages = true;
};

// An installation folder whose name holds "%" conversions, so every path the report
// writes shows whether it was taken as a format; the registry store and the other
// folders of the programs point into the same temporary folder.
class SupportInstall {
public:
    explicit SupportInstall(const InstallOptions& options = {});

    const std::string& folder() const { return folder_; }
    std::string Sub(const std::string& name) const { return folder_ + "/" + name; }
    std::string Program() const { return Sub("qvsupport"); }
    // A file in the installation (folders made as needed).
    void Write(const std::string& name, const std::string& bytes) const;
    // Links or copies a program into the installation under that name.
    void Install(const std::string& from, const std::string& name) const;

private:
    qvtest::IsolatedFolders folders_;
    std::string folder_;
};

struct RunResult {
    int exitCode = -1;  // -1: it did not end by itself
    std::string out;
    std::string err;
};

// Runs argv (a path first, no shell around it) and keeps its two streams apart.
RunResult RunProgram(const std::vector<std::string>& argv);

// The positions of the texts in the report, each found after the previous one; npos for
// one that is missing or out of order.
bool InOrder(const std::string& text, const std::vector<std::string>& parts);

}  // namespace supporttest
