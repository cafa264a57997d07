#pragma once

#include <string>

class CSupportOutput;

// The diagnostic report, in its order: the system, the versions of the installed
// components and of the system libraries, the interface configuration, the route table,
// the route traces and broker queries of every connection, and the running processes.
class CSupportReport {
public:
    CSupportReport(CSupportOutput& output, std::string installFolder);

    void Write();

    void PrintSystemInformation();
    void PrintComponentVersions();
    void PrintLibraryVersions();
    void PrintProcessList();

private:
    // The path and "[a,b,c,d]" from the file's version record, or the system's message;
    // nothing at all for a file that does not exist.
    void PrintFileVersion(const std::string& path);
    // The language library of every folder whose name reads as a language number.
    void PrintLanguageLibraryVersions();

    CSupportOutput& output_;
    std::string installFolder_;
};
