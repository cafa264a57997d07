/*
 * Makes one blocking HTTP exchange with a libcurl handle and turns curl's result into the numbers
 * and text of an InetOutcome. PerformInetRequest sets up the handle; during curl_easy_perform curl
 * calls OnHeaderLine, OnBody and OnProgress on the caller's thread. These share one Transfer on
 * the caller's stack, which leads them to the sink and keeps whether the sink ended the exchange.
 * The remaining functions answer questions without a transfer: which proxy variables are set, how
 * curl's own parser splits a URL, and how text is percent-encoded.
 */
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
constexpr const char* kSecureProtocols = "https";

// Several threads may make their first request at once; call_once lets one of them set up libcurl
// while the others wait until it is ready.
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

// The state that curl hands back to the callbacks as their user pointer. It owns nothing: the sink
// and the handle must outlive curl_easy_perform.
struct Transfer {
    InetReplySink* sink;
    CURL* curl;
    bool stopped = false;
};

// Curl passes one complete header line at a time, without a terminating zero, so the length comes
// from size * count. Returning any other count would make curl fail the transfer.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // The blank line ends a header block; the codes of the block are known then.
    if (line == "\r\n" || line == "\n") {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        // Curl leaves -1 here when the reply names no length, and the sink then gets nullopt. A
        // Content-Length of 0 is passed on as 0.
        curl_off_t length = -1;
        curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // Interim replies such as 100 are held back. A redirect's own reply is passed on: a 302
        // that leads to a 200 makes two OnHeader calls, and the sink has to let the second replace
        // the first.
        if (status >= 200)
            transfer->sink->OnHeader(
                static_cast<int>(status),
                length >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(length)) : std::nullopt);
    }
    return size * count;
}

// When the sink refuses the bytes, curl ends with CURLE_WRITE_ERROR, which InetErrorNumber turns
// into 12017. The stopped flag is what tells the sink's refusal from other failures.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->sink->OnData(std::string_view(data, size * count))) {
        transfer->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

// A result other than 0 makes curl end with CURLE_ABORTED_BY_CALLBACK, so stopping here gives the
// same 12017 as refusing data in OnBody.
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
        // Nothing is set, so curl reads the environment's proxy variables by itself.
        case InetProxyMode::kSystem:
            break;
        case InetProxyMode::kNamed:
            // Curl copies string options, so the temporary string may go away at the end of the
            // statement.
            curl_easy_setopt(curl, CURLOPT_PROXY, ProxyUrl(request).c_str());
            // An empty list overrides the no_proxy variable; without it, hosts listed there would
            // go round the proxy that the request names.
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
            if (!request.proxyUser.empty() && !request.proxyPassword.empty()) {
                curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, request.proxyUser.c_str());
                curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, request.proxyPassword.c_str());
                // Curl picks among the authentication schemes that the proxy offers, which can
                // cost an extra round trip to learn them.
                curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_ANY);
            }
            break;
    }
}

// The browser component's numbers for the failures the programs tell apart.
namespace wininet {
constexpr uint32_t kTimeout = 12002;
constexpr uint32_t kInternalError = 12004;
constexpr uint32_t kInvalidUrl = 12005;
constexpr uint32_t kUnrecognizedScheme = 12006;
constexpr uint32_t kNameNotResolved = 12007;
constexpr uint32_t kOperationCancelled = 12017;
constexpr uint32_t kCannotConnect = 12029;
constexpr uint32_t kConnectionAborted = 12030;
constexpr uint32_t kConnectionReset = 12031;
constexpr uint32_t kCertDateInvalid = 12037;
constexpr uint32_t kCertNameInvalid = 12038;
constexpr uint32_t kInvalidCa = 12045;
constexpr uint32_t kInvalidServerResponse = 12152;
constexpr uint32_t kRedirectFailed = 12156;
constexpr uint32_t kSecurityChannelError = 12157;
}  // namespace wininet

// X509 verification results (OpenSSL's numbers) that have a browser number of their own.
constexpr long kX509Ok = 0;
constexpr long kX509GenericFailure = 1;  // what curl keeps when its own check of the name failed
constexpr long kX509NotYetValid = 9;
constexpr long kX509Expired = 10;
constexpr long kX509HostnameMismatch = 62;

// Says why a certificate was refused. A result of 0 still means a wrong name here, because the
// chain was good and curl's own name check failed. So 10 gives 12037, 0 or 62 gives 12038, and a
// result not listed, such as 20, gives 12045.
uint32_t CertificateError(long verifyResult) {
    if (verifyResult == kX509NotYetValid || verifyResult == kX509Expired) return wininet::kCertDateInvalid;
    if (verifyResult == kX509Ok || verifyResult == kX509GenericFailure ||
        verifyResult == kX509HostnameMismatch)
        return wininet::kCertNameInvalid;
    return wininet::kInvalidCa;
}

// Many curl codes share one number, so the way back is not possible; InetOutcome keeps the curl
// code beside it. The verification result matters only for CURLE_PEER_FAILED_VERIFICATION.
uint32_t InetErrorNumber(CURLcode code, long verifyResult) {
    switch (code) {
        case CURLE_OK:
            return 0;
        case CURLE_UNSUPPORTED_PROTOCOL:
            return wininet::kUnrecognizedScheme;
        case CURLE_URL_MALFORMAT:
            return wininet::kInvalidUrl;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            return wininet::kNameNotResolved;
        case CURLE_COULDNT_CONNECT:
        case CURLE_PROXY:
            return wininet::kCannotConnect;
        // Both the connect timeout and the idle limit end with this code.
        case CURLE_OPERATION_TIMEDOUT:
            return wininet::kTimeout;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_BAD_CONTENT_ENCODING:
            return wininet::kInvalidServerResponse;
        case CURLE_SEND_ERROR:
            return wininet::kConnectionAborted;
        case CURLE_RECV_ERROR:
            return wininet::kConnectionReset;
        case CURLE_TOO_MANY_REDIRECTS:
            return wininet::kRedirectFailed;
        case CURLE_PEER_FAILED_VERIFICATION:
            return CertificateError(verifyResult);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return wininet::kSecurityChannelError;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR:
            return wininet::kOperationCancelled;
        default:
            return wininet::kInternalError;
    }
}

// A variable that is set but empty counts as not set.
bool EnvSet(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read only
    return value && *value;
}

// The authorities trusted: the system's, or those OpenSSL's variables name, as for the
// programs' own TLS sockets (curl would otherwise take only its built-in bundle).
void ApplyTrust(CURL* curl) {
    // NOLINTBEGIN(concurrency-mt-unsafe): read only
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* folder = std::getenv("SSL_CERT_DIR");
    // NOLINTEND(concurrency-mt-unsafe)
    if (file && *file) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, file);
        // Drops curl's default folder, so that the named file stands alone. This has to come
        // before the folder's own line below, which sets the option again when SSL_CERT_DIR is
        // given too.
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    }
    if (folder && *folder) curl_easy_setopt(curl, CURLOPT_CAPATH, folder);
}

}  // namespace

// Blocks until the exchange ends. An HTTP error status is no failure here: a 404 leaves error at 0
// and arrives in status, with its body given to the sink as usual.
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
    const char* protocols = request.httpsOnly ? kSecureProtocols : kProtocols;
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects have a list of their own. With httpsOnly, a redirect to an http address fails as
    // an unsupported protocol, 12006, before anything is sent there.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps curl from using signals for its timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    if (!request.userAgent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.userAgent.c_str());
    // Zero would select curl's default of 300 seconds instead of no waiting.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
    // The transfer fails when it stays below one byte a second for the idle time. Milliseconds are
    // cut to whole seconds and raised to at least 1, since 0 would turn the check off: 2500 gives
    // 2 and 500 gives 1.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME,
                     std::max<long>(1, static_cast<long>(request.idleTimeout.count() / 1000)));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.ignoreCertErrors ? 0L : 1L);
    // The value that makes curl match the host's name against the certificate is 2. Both checks
    // are switched together.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.ignoreCertErrors ? 0L : 2L);
    // Otherwise the headers of a proxy's answer to CONNECT would reach OnHeaderLine as if the
    // server had sent them.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeaderLine);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default; without this line OnProgress, and with it the sink's
    // ShouldStop, would not be asked.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    ApplyProxy(c, request);
    ApplyTrust(c);

    curl_slist* headers = nullptr;
    for (const std::string& line : request.headers) headers = curl_slist_append(headers, line.c_str());
    bool post = request.method == "POST";
    if (post || !request.body.empty()) {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
        // The explicit size lets a body with zero bytes in it go out whole. Curl does not copy the
        // body, so the request must stay unchanged until curl_easy_perform returns.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
        // Replaces just the method's word, so a GET goes out as GET with a body. A real POST
        // leaves this unset, and curl may then go on with GET after a 301, 302 or 303.
        if (!post) curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // The body goes at once; no interim 100 reply is waited for.
        headers = curl_slist_append(headers, "Expect:");
    }
    // Curl keeps a pointer to the list and does not free it, so this owner has to live past
    // curl_easy_perform.
    std::unique_ptr<curl_slist, ListDeleter> headerList(headers);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

    CURLcode code = curl_easy_perform(c);
    // Read after a failure too: a download that the sink stops halfway can still report its 200.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    long proxyStatus = 0;
    curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
    outcome.status = static_cast<int>(status);
    outcome.proxyStatus = static_cast<int>(proxyStatus);
    outcome.stopped = transfer.stopped;
    if (code != CURLE_OK) {
        long verifyResult = 0;
        curl_easy_getinfo(c, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
        outcome.error = code;
        outcome.inetError = InetErrorNumber(code, verifyResult);
        // Curl's detailed text for this transfer is preferred; the buffer stays empty when curl
        // wrote none, and the code's general text is used.
        outcome.message = errorText[0] ? errorText : curl_easy_strerror(code);
    }
    return outcome;
}

// Answers for the scheme as a whole: no_proxy is not looked at, so a given host may still be
// reached directly. Schemes other than http are treated as https.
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
    // Curl allocates the text of a part; it is copied and released here, so callers own a plain
    // string.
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
    // The flag fills in the scheme's usual port when the URL names none.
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
    // Curl gives the query without its question mark, so the mark is put back.
    if (std::optional<std::string> query = part(CURLUPART_QUERY)) out.path += "?" + *query;
    return out;
}

// Meant for a single value, since "/", "&" and "=" are encoded as well. A space becomes "%20" and
// the two bytes C3 A9 become "%C3%A9". Encoding twice changes the text again, "%20" to "%2520".
std::string EscapeInetText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Unsigned, because a negative char would give a negative index into kHex for bytes above 7F.
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace qv::platform
