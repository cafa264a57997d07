/*
 * Turns a script URL and a target URL into a list of proxies. Evaluate loads the script if the
 * engine has none, takes the host out of the target URL, asks the engine and parses its answer.
 * The script comes from the HTTP client or, when that rejects the URL, from a local file. An
 * engine that lost its helper reports itself as not loaded, so the next Evaluate fetches the
 * script again.
 */
#include "net/pac/pac_engine_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "net/http/nw_http.h"
#include "net/pac/pac_channel.h"
#include "net/pac/pac_result.h"
#include "net/util/util.h"
#include "platform/base/text.h"
#include "platform/base/unique_fd.h"

namespace Kvor::Net::Proxy {
namespace {

constexpr std::string_view kFilePrefix = "file://";
// A script server that stalls must not hold a connect for long.
constexpr std::chrono::milliseconds kFetchIdleTimeout{30000};

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An incomplete or invalid escape is kept as it stands: "a%20b" becomes "a b", while "50%" and
// "%zz" stay unchanged. Decoded output is not scanned again, so "%2541" gives "%41".
std::string PercentDecode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The script file's bytes; the path may be a link (an installed script often is).
bool ReadScriptFile(const std::string& path, std::string& text) {
    qv::platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // Only a regular file is read, and the limit is the channel's, because the script has to fit
    // into one load frame.
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<uint64_t>(info.st_size) > pac_channel::PAYLOAD_LIMIT)
        return false;
    std::string bytes;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(file.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        bytes.append(buffer, static_cast<size_t>(n));
        // Checked again while reading, since the file may have grown after fstat.
        if (bytes.size() > pac_channel::PAYLOAD_LIMIT) return false;
    }
    text = std::move(bytes);
    return true;
}

// These errors make FetchScript throw; other failures end as an empty proxy list.
bool IsNetworkError(int32_t number) {
    return number == Util::CHttpBase::HTTP_ERROR_CONNECT ||
           number == Util::CHttpBase::HTTP_ERROR_SSL_SOCKET ||
           number == Util::CHttpBase::HTTP_ERROR_PROXY_RETURN;
}

}  // namespace

std::optional<std::string> PacFilePath(const std::string& url) {
    if (url.size() < kFilePrefix.size() ||
        !qv::platform::EqualsNoCase(url.substr(0, kFilePrefix.size()), kFilePrefix))
        return std::nullopt;
    std::string_view rest = std::string_view(url).substr(kFilePrefix.size());
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    return "/" + PercentDecode(rest);
}

CPacEngineHolder::CPacEngineHolder() = default;

CPacEngineHolder::~CPacEngineHolder() = default;

void CPacEngineHolder::SetURL(const std::string& scriptUrl) {
    if (scriptUrl == url_) return;
    url_ = scriptUrl;
    engine_.reset();
    if (url_.empty()) return;
    engine_ = std::make_unique<CPacEngineClient>();
    // A new client starts with its default limits, so the held ones are handed over before the
    // first load.
    engine_->SetLimits(timeLimit_, grace_);
}

void CPacEngineHolder::SetLimits(std::chrono::milliseconds timeLimit, std::chrono::milliseconds grace) {
    timeLimit_ = timeLimit;
    grace_ = grace;
    if (engine_) engine_->SetLimits(timeLimit, grace);
}

// The list is cleared first, so it is empty on every early return and also when LoadScript throws.
void CPacEngineHolder::Evaluate(const std::string& url, std::vector<ProxyEntry>& list) {
    list.clear();
    if (!engine_) return;
    if (!engine_->IsLoaded() && !LoadScript()) return;
    std::string host;
    uint16_t port = 0;
    bool https = false;
    std::string path;
    try {
        Util::CUtil::AnalyzeURI(url, host, port, https, path);
    } catch (const Util::CUtilException&) {
        return;
    }
    // A nullopt leaves the list empty. If the helper was dropped in this call, the URL is not
    // tried again here.
    std::optional<std::string> answer = engine_->FindProxyForURL(url, host);
    if (answer) list = ParsePacResult(*answer);
}

bool CPacEngineHolder::LoadScript() {
    std::string text;
    if (!FetchScript(text)) return false;
    return engine_->Load(text);
}

bool CPacEngineHolder::FetchScript(std::string& text) {
    Util::CNwHttp http;
    http.SetTimeouts(Util::CNwHttp::CONNECT_TIMEOUT, kFetchIdleTimeout);
    http.SetMemoryBodyLimit(pac_channel::PAYLOAD_LIMIT);
    int result = http.GetToString(url_, text);
    if (result >= 200 && result <= 299) return true;
    // A status outside 200 to 299, such as 404, is an answer from the server and not a network
    // error; only negative results are looked into further.
    if (result >= 0) return false;
    int32_t number = http.GetErrorNumber();
    if (IsNetworkError(number)) throw CProxyAutoConfigException(NETWORK_ERROR_TEXT);
    if (number != Util::CHttpBase::HTTP_ERROR_URL) return false;
    std::optional<std::string> path = PacFilePath(url_);
    if (!path) return false;
    return ReadScriptFile(*path, text);
}

}  // namespace Kvor::Net::Proxy
