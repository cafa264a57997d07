/*
 * Starts the helper process and trades one request for one answer with it over the frame channel.
 * Load always begins with a new helper, and worker_ is both the connection and the loaded state:
 * it is held after a successful Load and dropped once the exchange breaks. Exchange does the
 * traffic for both requests and sorts the reply into an Answer, from which the callers decide
 * whether the helper may stay.
 */
#include "net/pac/pac_engine_client.h"

#include <mutex>

#include "net/pac/pac_channel.h"
#include "platform/base/paths.h"
#include "platform/worker/worker_process.h"

namespace Kvor::Net::Proxy {
namespace {

using pac_channel::FrameType;

constexpr const char* kHelperName = "qvpac";
// The local time zone is the one variable the scripts' date functions need.
const std::vector<std::string> kHelperEnvironment = {"TZ"};
constexpr size_t kReadPiece = size_t{64} * 1024;

std::mutex& HelperPathLock() {
    static std::mutex lock;
    return lock;
}

// To be used only with HelperPathLock held; an empty value selects the default path.
std::string& HelperPathValue() {
    static std::string path;
    return path;
}

}  // namespace

void CPacEngineClient::SetHelperPath(const std::string& path) {
    std::lock_guard guard(HelperPathLock());
    HelperPathValue() = path;
}

std::string CPacEngineClient::HelperPath() {
    std::lock_guard guard(HelperPathLock());
    if (!HelperPathValue().empty()) return HelperPathValue();
    return qv::platform::JoinPath(qv::platform::ProgramDir(), kHelperName);
}

CPacEngineClient::CPacEngineClient() = default;

CPacEngineClient::~CPacEngineClient() = default;

// A running helper got its time limit as an argument at the start and keeps it until the next
// Load, while the waiting time in Exchange changes at once.
void CPacEngineClient::SetLimits(std::chrono::milliseconds timeLimit, std::chrono::milliseconds grace) {
    timeLimit_ = timeLimit;
    grace_ = grace;
}

bool CPacEngineClient::Load(const std::string& scriptText) {
    worker_.reset();
    if (scriptText.size() > pac_channel::PAYLOAD_LIMIT) return false;
    auto started = qv::platform::WorkerProcess::Start(
        HelperPath(), {"--time-limit-ms=" + std::to_string(timeLimit_.count())}, kHelperEnvironment);
    if (!started) return false;
    worker_ = std::move(*started);
    if (Exchange(pac_channel::EncodeFrame(FrameType::kLoad, scriptText), nullptr) == Answer::kLoaded)
        return true;
    worker_.reset();
    return false;
}

std::optional<std::string> CPacEngineClient::FindProxyForURL(const std::string& url,
                                                             const std::string& host) {
    if (!worker_) return std::nullopt;
    std::string payload = pac_channel::EncodeFind(url, host);
    // The payload is one byte longer than the URL and host together. Refusing it here keeps the
    // helper, which would end on a frame over the limit.
    if (payload.size() > pac_channel::PAYLOAD_LIMIT) return std::nullopt;
    std::string result;
    switch (Exchange(pac_channel::EncodeFrame(FrameType::kFind, payload), &result)) {
        case Answer::kResult:
            return result;
        // A failed call is a proper answer, so the helper and its script stay for the next URL.
        case Answer::kFailed:
            return std::nullopt;
        case Answer::kLoaded:
        case Answer::kBroken:
            break;
    }
    worker_.reset();
    return std::nullopt;
}

CPacEngineClient::Answer CPacEngineClient::Exchange(const std::string& frame, std::string* result) {
    // One deadline covers the write and all the reads, so an answer that trickles in cannot extend
    // it. The defaults of 10000 and 5000 ms give 15 seconds in total.
    auto deadline = std::chrono::steady_clock::now() + timeLimit_ + grace_;
    if (!worker_->Write(frame, deadline)) return Answer::kBroken;
    std::string received;
    while (true) {
        pac_channel::FrameRead read = pac_channel::ReadFrame(received);
        if (read.state == pac_channel::FrameRead::State::kBad) return Answer::kBroken;
        if (read.state == pac_channel::FrameRead::State::kFrame) {
            // One request, one answer: anything after it breaks the channel.
            if (read.used != received.size()) return Answer::kBroken;
            switch (read.type) {
                case FrameType::kLoaded:
                    // The result pointer also tells which request was sent: null for a load, set
                    // for a find. An answer to the other kind counts as broken.
                    return result ? Answer::kBroken : Answer::kLoaded;
                case FrameType::kFailed:
                    return Answer::kFailed;
                case FrameType::kResult:
                    if (!result) return Answer::kBroken;
                    *result = std::string(read.payload);
                    return Answer::kResult;
                default:
                    return Answer::kBroken;
            }
        }
        auto bytes = worker_->Read(kReadPiece, deadline);
        // An empty read ends the exchange too, so each further pass of the loop has new bytes to
        // parse.
        if (!bytes || bytes->empty()) return Answer::kBroken;
        received += *bytes;
    }
}

}  // namespace Kvor::Net::Proxy
