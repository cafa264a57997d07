/*
 * Runs a Python web server as a child process and exchanges everything with it through files in a
 * temporary folder. Start makes the folders, launches the script and polls the ready file until it
 * holds the port, which Url then needs. AddFile writes into the folder given to the script for
 * serving, while Request and RequestCount look at the requests folder afresh on each call.
 */
#include "tests/peers/test_web_server.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/build_paths.h"

namespace qvtest {
namespace {

constexpr auto kStartWait = std::chrono::seconds(10);

}  // namespace

std::unique_ptr<TestWebServer> TestWebServer::Start(std::string* why, const std::string& address) {
    std::string python = FindProgram("python3", {"/usr/bin/python3"});
    if (python.empty()) {
        *why = "python3 is not installed";
        return nullptr;
    }
    std::unique_ptr<TestWebServer> server(new TestWebServer());
    server->address_ = address;
    const TempDir& dir = server->dir_;
    std::filesystem::create_directories(dir.Sub("files"));
    std::filesystem::create_directories(dir.Sub("requests"));
    std::string script = std::string(qvtest::build::kPeersDir) + "/web_server.py";
    server->process_ = ChildProcess::Start(
        {python, script, dir.Sub("files"), dir.Sub("requests"), dir.Sub("ready"), address}, dir.Sub("output"),
        why);
    if (!server->process_) return nullptr;
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string port = ReadFileBytes(dir.Sub("ready"));
        if (!port.empty()) {
            server->port_ = static_cast<uint16_t>(std::stoi(port));
            return server;
        }
        // Once the child has ended no port can appear, so its output is reported now rather than
        // after the full ten seconds.
        if (!server->process_->Running()) {
            *why = "the web server ended at start: " + ReadFileBytes(dir.Sub("output"));
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *why = "the web server did not come up: " + ReadFileBytes(dir.Sub("output"));
    return nullptr;
}

std::string TestWebServer::Url(const std::string& path) const {
    return "http://" + address_ + ":" + std::to_string(port_) + path;
}

void TestWebServer::AddFile(const std::string& name, const std::string& bytes) const {
    std::string path = dir_.Sub("files/" + name);
    // For a name such as "a/b.txt" the folder files/a has to exist before the file can be written.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, bytes);
}

std::string TestWebServer::Request(int number) const {
    return ReadFileBytes(dir_.Sub("requests/request-" + std::to_string(number) + ".bin"));
}

int TestWebServer::RequestCount() const {
    int count = 0;
    // Entries with another extension than .bin are not counted.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Sub("requests")))
        if (entry.path().extension() == ".bin") ++count;
    return count;
}

}  // namespace qvtest
