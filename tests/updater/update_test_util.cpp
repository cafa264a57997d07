/*
 * Runs a Python https server as a child process for a test, and turns a folder into a map that two
 * moments can be compared by. Start issues a certificate, launches the script with paths inside
 * the object's own temporary folder, and takes the port from a "ready" file there. Url and AddFile
 * then build on that port and that folder.
 */
#include "tests/updater/update_test_util.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/build_paths.h"

namespace updatertest {

std::unique_ptr<UpdateServer> UpdateServer::Start(std::string* why) {
    std::string python = qvtest::FindProgram("python3", {"/usr/bin/python3"});
    if (python.empty()) {
        *why = "python3 is not installed";
        return nullptr;
    }
    std::unique_ptr<UpdateServer> server(new UpdateServer());
    server->pki_ = qvtest::TestPki::Create(why);
    if (!server->pki_) return nullptr;
    const auto& cert = server->pki_->Issue("server", "/CN=localhost/O=Quvonet Update Tests", "root");
    std::filesystem::create_directories(server->dir_.Sub("files"));
    server->process_ = qvtest::ChildProcess::Start({python, qvtest::build::kUpdateServerScript, cert.cert,
                                                    cert.key, server->dir_.path(), server->dir_.Sub("ready")},
                                                   server->dir_.Sub("output"), why);
    if (!server->process_) return nullptr;
    // Polls every 10 ms for up to 20 seconds; an empty read of the ready file counts as not ready
    // yet.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
        std::string port = qvtest::ReadFileBytes(server->dir_.Sub("ready"));
        if (!port.empty()) {
            server->port_ = static_cast<uint16_t>(std::stoi(port));
            return server;
        }
        // A child that has exited can no longer report a port, so waiting on would just use up the
        // deadline.
        if (!server->process_->Running()) break;
    }
    *why = "the update server did not come up: " + qvtest::ReadFileBytes(server->dir_.Sub("output"));
    return nullptr;
}

std::string UpdateServer::Url(const std::string& path) const {
    return "https://localhost:" + std::to_string(port_) + path;
}

void UpdateServer::AddFile(const std::string& name, const std::string& bytes) const {
    qvtest::WriteFileBytes(dir_.Sub("files/" + name), bytes);
}

std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& skip) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string relative = std::filesystem::relative(entry.path(), folder).string();
        // Compares the whole relative path, so skipping a folder still lists what lies in it.
        if (relative == skip) continue;
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        // The mode is printed in decimal: a 0644 file holding "hi" becomes "420:hi".
        std::string value = std::to_string(st.st_mode & 07777) + ":";
        if (S_ISREG(st.st_mode)) value += qvtest::ReadFileBytes(entry.path().string());
        if (S_ISDIR(st.st_mode)) value += "<folder>";
        files[relative] = value;
    }
    return files;
}

}  // namespace updatertest
