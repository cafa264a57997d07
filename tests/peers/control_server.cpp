/*
 * Runs a Python control server as a child process and talks to it through files in a temporary
 * folder. Start writes the answer table and a config naming the paths, launches the script, then
 * polls a ready file for the port. After that SetTable feeds the server, while Accounts, Request
 * and RequestCount read what it left in the folder. Those files belong to this object and not to
 * the process, so they can still be read after Stop.
 */
#include "tests/peers/control_server.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/build_paths.h"

namespace qvtest {
namespace {

constexpr auto kStartWait = std::chrono::seconds(20);

// Quotes the text and puts a backslash before each quote or backslash, so a"b becomes "a\"b".
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::unique_ptr<ControlServer> ControlServer::Start(const Options& options, std::string* why) {
    std::string python = FindProgram("python3", {"/usr/bin/python3"});
    if (python.empty()) {
        *why = "python3 is not installed";
        return nullptr;
    }
    std::unique_ptr<ControlServer> server(new ControlServer());
    const TempDir& dir = server->dir_;
    std::filesystem::create_directories(dir.Sub("requests"));
    // The certificate alone decides on TLS; the key is only passed along. Url later picks its
    // scheme from this flag.
    server->tls_ = !options.tlsCert.empty();
    // Written before the launch, so the table path named in the config already exists when the
    // script starts.
    server->SetTable(options.table);
    std::string config = "{\"ready_file\": " + JsonText(dir.Sub("ready")) +
                         ", \"request_dir\": " + JsonText(dir.Sub("requests")) +
                         ", \"table\": " + JsonText(dir.Sub("table.json")) +
                         ", \"state_file\": " + JsonText(dir.Sub("accounts.json"));
    if (server->tls_)
        config += ", \"tls\": {\"cert\": " + JsonText(options.tlsCert) +
                  ", \"key\": " + JsonText(options.tlsKey) + "}";
    config += "}";
    WriteFileBytes(dir.Sub("config.json"), config);
    std::string script = std::string(qvtest::build::kPeersDir) + "/control_server.py";
    server->process_ = ChildProcess::Start({python, script, dir.Sub("config.json")}, dir.Sub("output"), why);
    if (!server->process_) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // An empty read counts as not ready yet; the first content is parsed as the port number.
        std::string port = ReadFileBytes(dir.Sub("ready"));
        if (!port.empty()) {
            server->port_ = static_cast<uint16_t>(std::stoi(port));
            return server;
        }
        // Noticing an early exit reports the script's own output at once instead of waiting out
        // the full 20 seconds.
        if (!server->process_->Running()) {
            *why = "the control server ended at start: " + ReadFileBytes(dir.Sub("output"));
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *why = "the control server did not come up: " + ReadFileBytes(dir.Sub("output"));
    return nullptr;
}

ControlServer::~ControlServer() { Stop(); }

std::string ControlServer::Url(const std::string& path) const {
    return std::string(tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void ControlServer::SetTable(const std::string& json) const {
    // A whole new file, so the server never reads one half written.
    std::string path = dir_.Sub("table.json");
    WriteFileBytes(path + ".tmp", json);
    // The temporary name lies in the same folder, so the rename stays on one file system and
    // replaces the old table in a single step.
    std::filesystem::rename(path + ".tmp", path);
}

std::string ControlServer::Accounts() const { return ReadFileBytes(dir_.Sub("accounts.json")); }

std::string ControlServer::Request(int number) const {
    return ReadFileBytes(dir_.Sub("requests/request-" + std::to_string(number) + ".bin"));
}

int ControlServer::RequestCount() const {
    int count = 0;
    // Only names ending in .bin count, the same ending Request builds: number 0 maps to
    // request-0.bin.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Sub("requests")))
        if (entry.path().extension() == ".bin") ++count;
    return count;
}

void ControlServer::Stop() {
    if (process_) process_->Stop();
    // Dropping the process makes a second call, such as the one from the destructor, do nothing.
    process_.reset();
}

}  // namespace qvtest
