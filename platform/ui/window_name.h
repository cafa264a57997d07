#pragma once

// A top-level window that other programs find by its text: an abstract Unix socket
// named "quvonet-window/<uid>/<text>". Binding the name is atomic, so claiming it is
// also the check that no other instance of the user's program runs; the same socket
// takes the close request that the uninstall helper and the updater send.
//
//   auto claim = WindowNameClaim::Claim(loop, "QVApplication", [&] { loop.Quit(); });
//   if (!claim) { /* kAlreadyExists: another instance runs; end at once */ }
//
//   // another program:
//   if (WindowNameExists("QVApplication")) RequestWindowClose("QVApplication");
//
// Only the user named in the socket and root may ask for a close; a holder that runs as
// another user is not taken for the user's program. Abstract names live in the network
// namespace of the process, so the programs that meet this way share one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/base/unique_fd.h"
#include "platform/ui/event_loop.h"

namespace qv::platform {

class WindowNameClaim {
public:
    // Called on the loop's thread when a permitted program asks the window to close.
    using CloseHandler = std::function<void()>;

    // kAlreadyExists when a program of the user holds the name, kAccessDenied when a
    // program of another user holds it, kInvalidName / kFilenameExcedRange for a text
    // that cannot make a socket name.
    static Result<WindowNameClaim> Claim(EventLoop& loop, std::string_view text, CloseHandler onClose);

    WindowNameClaim(WindowNameClaim&& other) noexcept;
    WindowNameClaim& operator=(WindowNameClaim&&) = delete;
    WindowNameClaim(const WindowNameClaim&) = delete;
    ~WindowNameClaim();

private:
    struct Listener;
    explicit WindowNameClaim(std::unique_ptr<Listener> listener);
    std::unique_ptr<Listener> listener_;
};

// Whether a program of user `uid` holds the window text.
bool WindowNameExists(std::string_view text, uint32_t uid);
bool WindowNameExists(std::string_view text);

// Asks the holder of the text to close and waits up to `timeout` for its
// acknowledgement. kFileNotFound when nobody holds it, kAccessDenied when the holder
// is not that user or refused us, kSemTimeout when it did not answer in time.
Status RequestWindowClose(std::string_view text, uint32_t uid,
                          std::chrono::milliseconds timeout = std::chrono::seconds(3));
Status RequestWindowClose(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(3));

// The users whose programs hold the window text now (from the kernel's socket list),
// so that a helper running as root can address each of them.
std::vector<uint32_t> WindowNameOwners(std::string_view text);

}  // namespace qv::platform
