#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/unique_fd.h"
#include "platform/html/bridge_page.h"

namespace qvtest {

// A page's owner that keeps what it heard.
struct PageRecorder : qv::platform::PageListener {
    int loaded = 0;
    int unloaded = 0;
    std::vector<std::pair<std::string, qv::platform::PageValues>> clicks;
    void OnPageLoaded() override { ++loaded; }
    void OnPageClick(const std::string& id, const qv::platform::PageValues& values) override {
        clicks.emplace_back(id, values);
    }
    void OnPageUnloaded() override { ++unloaded; }
};

// A listening TCP socket on 127.0.0.1 and a port the kernel picks (in *port).
qv::platform::UniqueFd ListenOnLoopback(uint16_t* port, bool nonBlocking = false);

// What the page server answered to one plain HTTP request.
struct HttpReply {
    int status = 0;                              // 0 when no answer came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string target;
    std::optional<std::string> host;  // default: 127.0.0.1:port; "" leaves it out
    std::optional<std::string> origin;
    std::optional<std::string> cookie;
    bool upgrade = false;  // asks for a WebSocket; the answer's header is read alone
};

// Sends one request on a fresh connection and reads the answer to its end.
HttpReply SendHttp(uint16_t port, const HttpRequest& request);

// The path and query of an address on 127.0.0.1 ("http://127.0.0.1:N/d/x/open?code=y").
std::string TargetOf(const std::string& url);

// Exchanges an opening address's code for the session cookie ("name=value"); empty
// when the server refused.
std::string OpenPage(uint16_t port, const std::string& openingUrl);

// A page's bridge connection as a script of the test plays it.
class BridgeClient {
public:
    // Connects the bridge of the page whose files lie under "/d/<token>/".
    static std::unique_ptr<BridgeClient> Connect(uint16_t port, const std::string& pageFolder,
                                                 const std::optional<std::string>& cookie,
                                                 const std::optional<std::string>& origin);
    ~BridgeClient();

    bool Send(const std::string& text);
    // The next message; nothing when none came in time or the connection closed.
    std::optional<std::string> Receive(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void Close();

    struct Impl;

private:
    explicit BridgeClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A stand-in for the owner's event loop: tasks posted from any thread run when the
// test pumps.
class TaskQueue {
public:
    std::function<void(std::function<void()>)> Dispatcher();
    // Runs tasks until the condition holds; false when the time ran out first.
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace qvtest
