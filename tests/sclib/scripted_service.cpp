/*
 * Plays the server end of a command pipe and a reply pipe for the tests: one background thread
 * accepts a client on both, reads its commands, queues them and writes back what the responder
 * gives. Start creates the listeners before the thread that uses them; Stop cancels, joins, and
 * then releases them. The queue, the flags and the responder are shared by that thread and the
 * test's under one mutex, and a single condition variable wakes the waits for a connection or a
 * command.
 */
#include "tests/sclib/scripted_service.h"

#include "common/pipe_frame.h"
#include "platform/base/text.h"

namespace qvtest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string FullName(const std::string& name) { return "\\\\.\\pipe\\" + name; }

}  // namespace

ScriptedService::ScriptedService(std::string commandPipe, std::string replyPipe)
    : commandPipe_(std::move(commandPipe)), replyPipe_(std::move(replyPipe)) {}

ScriptedService::~ScriptedService() { Stop(); }

bool ScriptedService::Start() {
    // A second Start restarts: the old thread must be joined before thread_ is assigned, or
    // std::thread would end the process.
    Stop();
    auto policy = qv::platform::PipeAccessPolicy::ForService();
    auto command = qv::platform::PipeListener::Create(FullName(commandPipe_), policy);
    auto reply = qv::platform::PipeListener::Create(FullName(replyPipe_), policy);
    if (!command || !reply) return false;
    commandListener_.emplace(std::move(command).value());
    replyListener_.emplace(std::move(reply).value());
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
        connected_ = false;
        commands_.clear();
    }
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ScriptedService::Stop() {
    {
        // Cancelled under the lock because Serve fills and resets both connections under it.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (command_) command_->Cancel();
        if (reply_) reply_->Cancel();
    }
    if (commandListener_) commandListener_->Cancel();
    if (replyListener_) replyListener_->Cancel();
    // Joined with the lock released, since Serve takes it on its way out.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    command_.reset();
    reply_.reset();
    commandListener_.reset();
    replyListener_.reset();
    connected_ = false;
}

void ScriptedService::Serve() {
    for (;;) {
        // The client opens the pipe the service reads first, then the one it writes.
        auto command = commandListener_->AcceptWait(std::nullopt);
        if (!command) return;
        auto reply = replyListener_->AcceptWait(std::nullopt);
        if (!reply) return;
        {
            std::lock_guard lock(mutex_);
            // A Stop that came after the accepts but before this lock found no connection to
            // cancel, so the flag is what ends the thread here.
            if (stopping_) return;
            command_.emplace(std::move(command).value());
            reply_.emplace(std::move(reply).value());
            connected_ = true;
        }
        changed_.notify_all();
        std::string bytes;
        while (ReadCommand(*command_, bytes)) {
            Responder responder;
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(bytes);
                // Copied so that it runs without the lock: Send takes the same non-recursive
                // mutex, and SetResponder may replace the original meanwhile.
                responder = responder_;
            }
            changed_.notify_all();
            if (responder) {
                for (const std::string& answer : responder(PipeMessageText(bytes))) Send(answer);
            }
        }
        std::lock_guard lock(mutex_);
        connected_ = false;
        if (stopping_) return;
        // The client went: serve the next one, as the service re-creates its pipes.
        command_.reset();
        reply_.reset();
    }
}

bool ScriptedService::ReadCommand(const qv::platform::PipeConnection& connection, std::string& bytes) {
    char length[PIPE_LENGTH_BYTES];
    if (!connection.ReadExact(length, std::nullopt)) return false;
    // The length is checked before it sizes the buffer; a bad one ends this client's session like
    // a closed pipe.
    uint32_t count = DecodePipeLength(std::string_view(length, sizeof(length)));
    if (!IsValidPipeMessageLength(count)) return false;
    bytes.assign(count, '\0');
    return static_cast<bool>(connection.ReadExact(bytes, std::nullopt));
}

bool ScriptedService::WaitConnected(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return connected_; });
}

std::optional<std::string> ScriptedService::NextCommandBytes(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is tested first, so a command queued before the call is returned without a
    // wait.
    if (!changed_.wait_for(lock, limit, [&] { return !commands_.empty(); })) return std::nullopt;
    std::string bytes = std::move(commands_.front());
    commands_.pop_front();
    return bytes;
}

std::optional<std::string> ScriptedService::NextCommand(std::chrono::milliseconds limit) {
    auto bytes = NextCommandBytes(limit);
    if (!bytes) return std::nullopt;
    return PipeMessageText(*bytes);
}

size_t ScriptedService::PendingCommands() {
    std::lock_guard lock(mutex_);
    return commands_.size();
}

bool ScriptedService::Send(const std::string& text) {
    std::string utf16 = qv::platform::Utf8ToUtf16Le(text);
    // The prefix counts bytes of UTF-16, not characters: the text "home" gives 8.
    std::string frame = EncodePipeLength(static_cast<uint32_t>(utf16.size())) + utf16;
    std::lock_guard lock(mutex_);
    if (!reply_ || !connected_) return false;
    return static_cast<bool>(reply_->WriteAll(frame, Clock::now() + 30s));
}

void ScriptedService::SetResponder(Responder responder) {
    std::lock_guard lock(mutex_);
    responder_ = std::move(responder);
}

}  // namespace qvtest
