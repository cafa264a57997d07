#include "platform/inet/inet_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/base/text.h"

namespace qv::platform {
namespace {

constexpr long kMaxRedirects = 10;
constexpr const char* kProtocols = "http,https";

void InitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct Transfer {
    InetReplySink* sink;
    CURL* curl;
    bool stopped = false;
};

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // The blank line ends a header block; the codes of the block are known then.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        curl_off_t length = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (status >= 200)
            transfer->sink->OnHeader(
                static_cast<int>(status),
                length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
    }
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->sink->OnData(std::string_view(data, size * count))) {
        transfer->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->sink->ShouldStop()) return 0;
    transfer->stopped = true;
    return 1;
}

std::string ProxyUrl(const InetRequest& request) {
    std::string host = request.proxyHost;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(request.proxyPort);
}

void ApplyProxy(CURL* curl, const InetRequest& request) {
    switch (request.proxyMode) {
        case InetProxyMode::kDirect:
            // An empty proxy turns the environment's variables off too.
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            break;
        case InetProxyMode::kSystem:
            break;
        case InetProxyMode::kNamed:
            curl_easy_setopt(curl, CURLOPT_PROXY, ProxyUrl(request).c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
            if (!request.proxyUser.empty() && !request.proxyPassword.empty()) {
                curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            }
            break;
    }
}

bool EnvSet(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only
    return value && *value;
}

}  // namespace

InetOutcome PerformInetRequest(const InetRequest& request, InetReplySink& sink) {
    InitOnce();
    InetOutcome outcome;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        outcome.error = CURLE_FAILED_INIT;
        outcome.message = curl_easy_strerror(CURLE_FAILED_INIT);
        return outcome;
    }
    CURL* c = curl.get();
    Transfer transfer{&sink, c};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>(request.idleTimeout.count() / 1000)));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.ignoreCertErrors ? 0L : 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.ignoreCertErrors ? 0L : 2L);
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    ApplyProxy(c, request);

    curl_slist* headers = nullptr;
    for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        // The body goes at once; no interim 100 reply is waited for.
        headers = curl_slist_append(headers, "Expect:");
    }
    std::unique_ptr<curl_slist, ListDeleter> headerList(headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    long proxyStatus = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    outcome.status = static_cast<int>(status);
    outcome.proxyStatus = static_cast<int>(proxyStatus);
    outcome.stopped = transfer.stopped;
    if (code != CURLE_OK) {
        outcome.error = code;
        outcome.message = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    return outcome;
}

bool SystemProxyConfigured(std::string_view scheme) {
    if (EnvSet("all_proxy") || EnvSet("ALL_PROXY")) return true;
    // Like curl: only the lower-case form for plain http (a CGI program's HTTP_PROXY is a request header).
    if (EqualsNoCase(scheme, "http")) return EnvSet("http_proxy");
    return EnvSet("https_proxy") || EnvSet("HTTPS_PROXY");
}

std::optional<InetUrl> SplitInetUrl(const std::string& url) {
    InitOnce();
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(handle.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
        std::string out(text);
        curl_free(text);
        return out;
    };
    InetUrl out;
    std::optional<std::string> scheme = part(CURLUPART_SCHEME);
    std::optional<std::string> host = part(CURLUPART_HOST);
    std::optional<std::string> port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    std::optional<std::string> path = part(CURLUPART_PATH);
    if (!scheme || !host || !port || !path) return std::nullopt;
    out.scheme = ToLowerAscii(*scheme);
    if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
    out.host = *host;
    int number = std::atoi(port->c_str());
    if (number <= 0 || number > 65535) return std::nullopt;
    out.port = static_cast<uint16_t>(number);
    out.path = *path;
    if (std::optional<std::string> query = part(CURLUPART_QUERY)) out.path += "?" + *query;
    return out;
}

}  // namespace qv::platform
