#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"
#include "platform/html/bridge_message.h"
#include "platform/html/page_source.h"

namespace qv::platform {

// What a page tells its owner. The calls come on the owner's thread (through the
// dispatcher the page was opened with), never on the server's.
class PageListener {
public:
    virtual ~PageListener() = default;
    // A document connected its bridge: the first load, or a reload.
    virtual void OnPageLoaded() = 0;
    // A watched element was clicked; values holds the bound elements as the page had them.
    virtual void OnPageClick(const std::string& id, const PageValues& values) = 0;
    // The document's bridge closed: the page was closed, or it is reloading.
    virtual void OnPageUnloaded() = 0;
};

// Runs a task on the owner's thread (the owner's event loop posts it).
using PageDispatcher = std::function<void(std::function<void()>)>;

// What a script function call gave back.
struct ScriptReturn {
    bool ok = false;                   // the function existed and returned
    std::optional<std::string> value;  // its result when that was a string
    std::string error;                 // "unknown" (no such function) or "exception"
    std::string detail;                // the exception's text
};

// The server's side of a page's live bridge connection.
class PageSocket {
public:
    virtual ~PageSocket() = default;
    virtual void Send(std::string text) = 0;  // on the server's thread
    virtual void Close() = 0;                 // on the server's thread
};

// One page served by the page server with its bridge: its files, the one-time code
// of its opening address, the session cookie that code is exchanged for, and the
// connection of the document that shows it. The owner's calls may block on the page's
// answer; they never run on the server's thread.
class BridgePage : public std::enable_shared_from_this<BridgePage> {
public:
    using IoPost = std::function<void(std::function<void()>)>;

    BridgePage(std::shared_ptr<const PageSource> source, std::string startFile, uint16_t port, IoPost ioPost,
               PageDispatcher dispatcher, PageListener* listener);
    ~BridgePage();
    BridgePage(const BridgePage&) = delete;
    BridgePage& operator=(const BridgePage&) = delete;

    // The address that opens the page once: it carries the one-time code.
    std::string OpeningUrl() const;
    // The address of the page's start file (a reload needs the session cookie).
    std::string PageUrl() const;
    bool Loaded() const;

    // Starts a loaded document: which clicks it reports, which elements are bound
    // (their values go along with each click), and the values to show.
    void Start(const std::vector<std::string>& clicks, const std::vector<std::string>& bound,
               const PageValues& values);
    // Writes element values into the page (as text, never as markup).
    void SetValues(const PageValues& values);
    // The page's title, which its window shows.
    void SetTitle(const std::string& title);
    // Reads element values from the page.
    Result<PageValues> ReadValues(const std::vector<std::string>& ids, std::chrono::milliseconds timeout);
    // Calls a function of the page's script with string arguments.
    // kInvalidHandle when no document is loaded, kBrokenPipe when it went away
    // meanwhile, kWaitTimeout when it did not answer in time.
    Result<ScriptReturn> Call(const std::string& function, const std::vector<std::string>& args,
                              std::chrono::milliseconds timeout);
    // Asks the document to close its window and stops serving the page; the listener
    // hears nothing more.
    void Close();

    // The server's side (its thread only).
    const std::string& token() const { return token_; }
    const std::string& startFile() const { return startFile_; }
    const std::string& cookieName() const { return cookieName_; }
    const PageSource& source() const { return *source_; }
    // Takes the one-time code: true once for the right code, then never again.
    bool TakeOpeningCode(std::string_view code);
    // The session cookie's value, given out when the code is taken.
    const std::string& session() const { return session_; }
    bool SessionMatches(std::string_view cookie) const;
    bool Closed() const;
    void Attach(std::shared_ptr<PageSocket> socket);
    void Detach(const PageSocket* socket);
    void Receive(std::string_view text);
    // The server stopped: the page is closed and its connection dropped.
    void ServerStopped();

private:
    struct Pending {
        bool done = false;
        bool broken = false;
        PageMessage answer;
    };

    void Notify(std::function<void(PageListener&)> call);
    void SendOnIo(std::string text);
    Result<PageMessage> Ask(uint64_t seq, std::string text, std::chrono::milliseconds timeout);
    void BreakPending();

    const std::shared_ptr<const PageSource> source_;
    const std::string startFile_;
    const uint16_t port_;
    const IoPost ioPost_;
    const PageDispatcher dispatcher_;
    PageListener* listener_;  // the owner's thread only
    const std::string token_;
    const std::string code_;
    const std::string session_;
    const std::string cookieName_;

    mutable std::mutex mutex_;
    std::condition_variable answered_;
    bool codeTaken_ = false;
    bool closed_ = false;
    bool loaded_ = false;
    uint64_t nextSeq_ = 1;
    std::map<uint64_t, Pending> pending_;

    std::shared_ptr<PageSocket> socket_;  // the server's thread only
};

}  // namespace qv::platform
