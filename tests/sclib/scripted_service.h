#pragma once

// The service's end of the two pipes, scripted by a test, in the test's own process: it
// takes the client library's connections as the service does, records every command
// exactly as it arrived and writes the status messages the test gives it (or that a
// responder gives for each command).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe/pipe_socket.h"

namespace qvtest {

class ScriptedService {
public:
    // The pipe names without "\\.\pipe\" (the client file's pipesctosvc and pipesvctosc).
    ScriptedService(std::string commandPipe, std::string replyPipe);
    ~ScriptedService();
    ScriptedService(const ScriptedService&) = delete;
    ScriptedService& operator=(const ScriptedService&) = delete;

    // Listens on both pipes and serves one client at a time; false when it cannot.
    bool Start();
    // The service goes away: both ends closed, nothing listens any more.
    void Stop();

    // The client has opened both pipes.
    bool WaitConnected(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The next command: its frame's text bytes (UTF-16LE), or its text as UTF-8.
    std::optional<std::string> NextCommandBytes(std::chrono::milliseconds limit = std::chrono::seconds(30));
    std::optional<std::string> NextCommand(std::chrono::milliseconds limit = std::chrono::seconds(30));
    size_t PendingCommands();

    // One status message (UTF-8, framed as the service frames it); false when no client
    // is connected or the write failed.
    bool Send(const std::string& text);
    // Answers each command with the messages it gives, as soon as it arrives.
    using Responder = std::function<std::vector<std::string>(const std::string& command)>;
    void SetResponder(Responder responder);

private:
    void Serve();
    bool ReadCommand(const qv::platform::PipeConnection& connection, std::string& bytes);

    std::string commandPipe_;
    std::string replyPipe_;
    std::optional<qv::platform::PipeListener> commandListener_;
    std::optional<qv::platform::PipeListener> replyListener_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool connected_ = false;
    std::optional<qv::platform::PipeConnection> command_;
    std::optional<qv::platform::PipeConnection> reply_;
    std::deque<std::string> commands_;
    Responder responder_;
};

}  // namespace qvtest
