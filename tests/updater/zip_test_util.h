#pragma once

// Archives for the updater's tests, made by the zip tool and by Python's zipfile, and
// what Python's zipfile reads from them (tests/updater/zip_reference.py).

#include <string>
#include <vector>

namespace updatertest {

// Runs a program in a folder (argv[0] a path, no shell); its standard output, or
// nothing with ok false when it could not run or failed.
struct ToolRun {
    bool ok = false;
    std::string output;
};
ToolRun RunTool(const std::vector<std::string>& argv, const std::string& folder = "");

std::string Python();
std::string ZipTool();

// "zip_reference.py make KIND ARCHIVE SOURCE".
bool MakeWithPython(const std::string& kind, const std::string& archive, const std::string& source);

// One line of "zip_reference.py read".
struct ReferenceEntry {
    int index = 0;
    std::string name;
    bool isDir = false;
    uint64_t size = 0;
    uint64_t compressedSize = 0;
    unsigned mode = 0;
    uint64_t writeTime = 0, accessTime = 0, creationTime = 0;
    long long mtime = 0;
    bool good = false;
};

struct Reference {
    bool opened = false;
    std::vector<ReferenceEntry> entries;
};

// Python's reading of the archive; the entries' bytes land in outFolder/<index>.
Reference ReadWithPython(const std::string& archive, const std::string& outFolder);

}  // namespace updatertest
