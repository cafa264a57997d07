#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/result.h"
#include "platform/html/bridge_page.h"
#include "platform/html/page_source.h"

namespace qv::platform {

struct PageServerSettings {
    // The one user whose processes may talk to the server. A program that runs as root
    // for a user (the installer) admits that user, not root.
    uid_t admittedUid = ::geteuid();
};

// The program's own web server for its pages, on 127.0.0.1 and a port the kernel
// picks, run on a thread of its own. Every connection must come from a process of the
// admitted user (looked up in the kernel's TCP table); every request must name this
// server in its Host, and in its Origin when it has one (a bridge connection must);
// a page is reached only through its opening address, whose one-time code is exchanged
// for an HttpOnly, SameSite=Strict session cookie. Responses forbid loading anything
// from elsewhere, framing, caching and content sniffing.
class PageServer {
public:
    static Result<std::unique_ptr<PageServer>> Start(const PageServerSettings& settings = {});
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    uint16_t Port() const;
    uid_t AdmittedUid() const;

    // Serves a page from the source, starting at its start file, until the page is
    // closed. The listener hears of it through the dispatcher.
    std::shared_ptr<BridgePage> AddPage(std::shared_ptr<const PageSource> source, std::string startFile,
                                        PageDispatcher dispatcher, PageListener* listener);

    struct Core;

private:
    explicit PageServer(std::shared_ptr<Core> core);

    std::shared_ptr<Core> core_;
    std::thread thread_;
};

}  // namespace qv::platform
