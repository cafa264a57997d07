/*
 * Fetches the update list and decides whether it offers a version above the installed one.
 * IsUpdateAvailable drives the path: Download fetches the body through a sink with a size limit,
 * SplitUpdateList cuts it into lines, and Parse takes the newest number and the message from them.
 * The result and error text of the last download stay in the object, so the caller can ask
 * afterwards why nothing was offered. After a failed download Parse does not run, and the number
 * and message keep their earlier values.
 */
#include "app/version/simple_version_checker.h"

#include <map>
#include <optional>

#include "app/version/version_file.h"
#include "platform/base/text.h"
#include "platform/inet/inet_request.h"

using namespace qv::platform;

namespace {

// Keeps the reply's body, refusing one longer than any update list.
class ListSink : public InetReplySink {
public:
    bool OnData(std::string_view bytes) override {
        // Checked before appending, so the body never grows past the limit; a list of exactly
        // 1048576 bytes is still taken.
        if (body_.size() + bytes.size() > UPDATE_LIST_MAX_BYTES) {
            tooLong_ = true;
            return false;
        }
        body_.append(bytes);
        return true;
    }

    const std::string& body() const { return body_; }
    bool tooLong() const { return tooLong_; }

private:
    std::string body_;
    bool tooLong_ = false;
};

}  // namespace

std::string UpdateListUrl(const std::string& base) { return base + UPDATE_LIST_NAME; }

std::vector<std::string> SplitUpdateList(std::string_view body) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < body.size()) {
        size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        // Only lines with no bytes at all are dropped: "a\n\nb" gives "a" and "b", while a blank
        // line ending in "\r\n" stays as "\r".
        if (end > start) lines.push_back(AnsiToUtf8(body.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

bool SimpleVersionChecker::IsUpdateAvailable(const std::string& listUrl, int32_t installed, int32_t& newest) {
    std::vector<std::string> lines;
    if (Download(listUrl, lines) != 200) return false;
    Parse(lines);
    // Must come before the unsigned comparison, where -1 would count as 4294967295 and beat every
    // installed version.
    if (latestVersion_ < 0) return false;
    if (static_cast<uint32_t>(installed) >= static_cast<uint32_t>(latestVersion_)) return false;
    newest = latestVersion_;
    return true;
}

int SimpleVersionChecker::Download(const std::string& url, std::vector<std::string>& lines) {
    lastResult_ = Fetch(url, lines);
    // Gives every result other than 200 a reason, such as "HTTP status 404", when Fetch left none.
    if (lastResult_ != 200 && lastError_.empty()) lastError_ = "HTTP status " + std::to_string(lastResult_);
    return lastResult_;
}

int SimpleVersionChecker::Fetch(const std::string& url, std::vector<std::string>& lines) {
    lastError_.clear();
    // What the list says decides what gets installed with root's rights, so it comes
    // only from a server whose certificate proves who it is.
    std::optional<InetUrl> split = SplitInetUrl(url);
    if (!split || split->scheme != "https") {
        lastError_ = "not an https URL";
        return UPDATE_LIST_REQUEST_ERROR;
    }
    InetRequest request;
    request.url = url;
    request.httpsOnly = true;
    request.userAgent = UPDATE_LIST_USER_AGENT;
    request.headers = {"Cache-Control: no-cache", "Pragma: no-cache"};
    request.proxyMode = InetProxyMode::kSystem;
    ListSink sink;
    InetOutcome outcome = PerformInetRequest(request, sink);
    // Asked before the request's own error, so that a reply refused by the sink is reported as too
    // long whatever the stopped request returns.
    if (sink.tooLong()) {
        lastError_ = "the list is longer than " + std::to_string(UPDATE_LIST_MAX_BYTES) + " bytes";
        return UPDATE_LIST_FILE_ERROR;
    }
    if (outcome.error != 0) {
        lastError_ = outcome.message;
        return UPDATE_LIST_REQUEST_ERROR;
    }
    // The lines are filled for any HTTP status, an error page included, so a caller must check for
    // 200 before using them.
    lines = SplitUpdateList(sink.body());
    return outcome.status;
}

void SimpleVersionChecker::Parse(const std::vector<std::string>& lines) {
    std::map<std::string, std::string, std::less<>> values;
    for (const std::string& line : lines) {
        size_t equals = line.find('=');
        if (equals == std::string::npos) {
            values[""] = line;
        } else {
            values[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    auto latest = values.find(UPDATE_LIST_KEY_LATEST);
    // The number ends at the first character that is not a digit, so "12\r" from a list with
    // "\r\n" line ends still gives 12.
    latestVersion_ = latest == values.end() ? 0 : ParseVersionNumber(latest->second);
    auto message = values.find(UPDATE_LIST_KEY_MESSAGE);
    message_ = message == values.end() ? std::string() : message->second;
}
