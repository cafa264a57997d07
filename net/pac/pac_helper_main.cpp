// qvpac: runs one proxy auto-config script for the service, confined in a process of its
// own. The service sends the script and then URLs over standard input and reads the
// answers from standard output (pac_channel framing). A script that breaks a limit ends
// the process; so does anything the channel does not expect.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "net/pac/pac_channel.h"
#include "net/pac/pac_engine.h"
#include "net/pac/pac_host.h"
#include "platform/worker/worker_process.h"

namespace {

using namespace Kvor::Net::Proxy;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// V8 and its heap fit well within this; a script that gets past the heap limit's
// callback in one huge allocation fails here instead of taking the machine's memory.
// Sanitizers reserve far more for their own bookkeeping.
constexpr size_t kDataLimit = size_t{768} * 1024 * 1024;
constexpr std::string_view kTimeLimitOption = "--time-limit-ms=";
constexpr int kExitUsage = 2;
constexpr int kExitConfine = 3;
constexpr int kExitChannel = 4;
constexpr int kExitOverrun = 5;

bool WriteAll(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool Reply(pac_channel::FrameType type, std::string_view payload = {}) {
    return WriteAll(pac_channel::EncodeFrame(type, payload));
}

// Answers one frame; false ends the process with the given code.
bool Serve(CPacEngine& engine, pac_channel::FrameType type, std::string_view payload, int& exitCode) {
    using pac_channel::FrameType;
    exitCode = kExitChannel;
    switch (type) {
        case FrameType::kLoad: {
            bool loaded = engine.Load(std::string(payload));
            if (engine.Overran()) {
                exitCode = kExitOverrun;
                return false;
            }
            return Reply(loaded ? FrameType::kLoaded : FrameType::kFailed);
        }
        case FrameType::kFind: {
            std::string url;
            std::string host;
            if (!pac_channel::DecodeFind(payload, url, host)) return false;
            std::optional<std::string> answer = engine.FindProxyForURL(url, host);
            if (engine.Overran()) {
                exitCode = kExitOverrun;
                return false;
            }
            return answer ? Reply(FrameType::kResult, *answer) : Reply(FrameType::kFailed);
        }
        default:
            return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    CPacEngine::Limits limits;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (!arg.starts_with(kTimeLimitOption)) return kExitUsage;
        long ms = std::strtol(argv[i] + kTimeLimitOption.size(), nullptr, 10);
        if (ms <= 0) return kExitUsage;
        limits.time = std::chrono::milliseconds(ms);
    }
    if (!qv::platform::ConfineWorker({.dataBytes = kSanitized ? 0 : kDataLimit})) return kExitConfine;

    CSystemPacHost host;
    CPacEngine engine(host, limits);
    std::string received;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return 0;
        received.append(buffer, static_cast<size_t>(n));
        while (true) {
            pac_channel::FrameRead frame = pac_channel::ReadFrame(received);
            if (frame.state == pac_channel::FrameRead::State::kBad) return kExitChannel;
            if (frame.state == pac_channel::FrameRead::State::kNeedMore) break;
            int exitCode = 0;
            if (!Serve(engine, frame.type, frame.payload, exitCode)) return exitCode;
            received.erase(0, frame.used);
        }
    }
}
