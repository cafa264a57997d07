#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

// A fresh folder under the system's temporary folder, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string Sub(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A TempDir that the runtime, state and Documents folders of the programs point into.
class IsolatedFolders {
public:
    IsolatedFolders();
    const std::string& root() const { return dir_.path(); }
    std::string runtime() const { return dir_.Sub("run"); }
    std::string state() const { return dir_.Sub("state"); }
    std::string documents() const { return dir_.Sub("docs"); }

private:
    TempDir dir_;
    ScopedEnv runtime_;
    ScopedEnv state_;
    ScopedEnv documents_;
};

std::string ReadFileBytes(const std::string& path);
// The non-empty lines of a program's output.
std::vector<std::string> SplitLines(const std::string& text);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The files below `from` again below `to` (made if missing): hard links, or copies where
// `to` lies on another file system. An installation of the built programs, for one.
void LinkTree(const std::string& from, const std::string& to);

// Runs a function in a child process; returns its exit status (or -1 on a signal).
int RunInChild(const std::function<int()>& body);

// Runs a program (argv[0] a path, no shell) with standard input empty and keeps what it
// writes to standard output in out; returns its exit status (-1 when it could not start
// or ended on a signal).
int RunProgram(const std::vector<std::string>& argv, std::string* out = nullptr);

}  // namespace qvtest
