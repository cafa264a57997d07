/*
 * Starts a Python script as the broker a test talks to and passes it the scripted replies in a
 * JSON file. Start writes config.json, launches the script and polls the "ready" file, whose text
 * is the port the broker listens on. After that the two sides share only the folder: Request and
 * Output read what the broker has left there.
 */
#include "tests/peers/test_broker.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/build_paths.h"

namespace qvtest {
namespace {

constexpr auto kStartWait = std::chrono::seconds(10);

// A JSON string whose characters are the bytes of text (read back as Latin-1).
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string JsonReply(const BrokerReply& r) {
    // Each field is written in every mode, whether or not the mode uses it.
    const char* mode = r.mode == BrokerReply::Mode::kChunked ? "chunked"
                       : r.mode == BrokerReply::Mode::kRaw   ? "raw"
                                                             : "http10";
    return std::string("{\"mode\": \"") + mode + "\", \"status\": " + std::to_string(r.status) +
           ", \"body\": " + JsonText(r.body) + ", \"raw\": " + JsonText(r.raw) +
           ", \"no_length\": " + (r.noLength ? "true" : "false") + ", \"chunk\": " + std::to_string(r.chunk) +
           ", \"trickle_ms\": " + std::to_string(r.trickleMs) + ", \"hold_ms\": " + std::to_string(r.holdMs) +
           "}";
}

}  // namespace

std::unique_ptr<TestBroker> TestBroker::Start(const BrokerConfig& config, std::string* why) {
    std::string python = FindProgram("python3", {"/usr/bin/python3"});
    if (python.empty()) {
        *why = "python3 is not installed";
        return nullptr;
    }
    // On an early return this object goes too; its members are destroyed in reverse order,
    // process_ before the folder it works in.
    std::unique_ptr<TestBroker> broker(new TestBroker());
    const TempDir& dir = broker->dir_;
    std::filesystem::create_directories(dir.Sub("requests"));
    std::string json = "{\"ready_file\": " + JsonText(dir.Sub("ready")) +
                       ", \"request_dir\": " + JsonText(dir.Sub("requests")) + ", \"replies\": [";
    for (size_t i = 0; i < config.replies.size(); ++i) json += (i ? ", " : "") + JsonReply(config.replies[i]);
    json += "]";
    // The "tls" entry is left out entirely for a plain broker; tlsCert alone decides, and tlsKey
    // is expected with it.
    if (!config.tlsCert.empty())
        json += ", \"tls\": {\"cert\": " + JsonText(config.tlsCert) +
                ", \"key\": " + JsonText(config.tlsKey) + "}";
    json += "}";
    WriteFileBytes(dir.Sub("config.json"), json);

    std::string script = std::string(qvtest::build::kPeersDir) + "/test_broker.py";
    broker->process_ = ChildProcess::Start({python, script, dir.Sub("config.json")}, dir.Sub("output"), why);
    if (!broker->process_) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        // Empty text counts as not ready yet. The file is read before the process is checked, so a
        // broker that still runs but has not written it gets another 5 ms, up to kStartWait in
        // all.
        std::string port = ReadFileBytes(dir.Sub("ready"));
        if (!port.empty()) {
            broker->port_ = static_cast<uint16_t>(std::stoi(port));
            return broker;
        }
        if (!broker->process_->Running()) {
            *why = "the test broker ended at start: " + broker->Output();
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    *why = "the test broker did not come up: " + broker->Output();
    return nullptr;
}

std::string TestBroker::Request(int number) const {
    // Numbers start at 0, so the first request is requests/request-0.bin.
    return ReadFileBytes(dir_.Sub("requests/request-" + std::to_string(number) + ".bin"));
}

std::string TestBroker::Output() const { return ReadFileBytes(dir_.Sub("output")); }

}  // namespace qvtest
