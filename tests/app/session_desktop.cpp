/*
 * Plays the panel's side of a desktop on a private bus, so that tray icons and balloons can be
 * tested without a real desktop. The constructor puts a watcher and a notification object on one
 * connection and a thread of its own serves them. The handlers run on that thread and store what
 * they receive under a mutex, from where the waiting and reading methods take it. ReadIcon() goes
 * the other way and asks the registered item over a second connection.
 */
#include "tests/app/session_desktop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace qvtest {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

}  // namespace

// The flag opens the method to callers without special privileges, which the programs under test
// are.
const sd_bus_vtable SessionDesktop::kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegisterItem, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The signatures have to match what notification clients send, since sd-bus checks the arguments
// against them before it calls the handler.
const sd_bus_vtable SessionDesktop::kNotifyVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CloseNotification", "u", "", OnCloseNotification, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Each failure leaves ok_ false, so a test asks Ok() before it relies on the session.
SessionDesktop::SessionDesktop() {
    if (Address().empty()) return;
    bus_ = ConnectBus(Address());
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    if (!bus_ || stop_ < 0) return;
    // The objects are added before the names are requested: whoever finds a name on the bus also
    // finds the object behind it. The thread starts last, since from then on the connection is its
    // own.
    ok_ = sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   kWatcherVtable, this) >= 0 &&
          sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications",
                                   "org.freedesktop.Notifications", kNotifyVtable, this) >= 0 &&
          sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) >= 0 &&
          sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
    thread_ = std::thread([this] { Serve(); });
}

// The order matters: wake the thread, join it, and then close the connection and the descriptor it
// was using.
SessionDesktop::~SessionDesktop() {
    if (stop_ >= 0) {
        uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof(one));
    }
    if (thread_.joinable()) thread_.join();
    if (bus_) sd_bus_flush_close_unref(bus_);
    if (stop_ >= 0) ::close(stop_);
}

void SessionDesktop::Serve() {
    for (;;) {
        // Handles messages until none is left, because messages already read into the queue would
        // not wake the poll below.
        while (sd_bus_process(bus_, nullptr) > 0) {
        }
        pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                         {stop_, POLLIN, 0}};
        // An interrupted poll is simply repeated. The 100 ms limit brings the loop back to the
        // queue even without activity on the descriptors.
        if (::poll(fds, 2, 100) < 0) continue;
        if (fds[1].revents) return;
    }
}

int SessionDesktop::OnRegisterItem(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SessionDesktop*>(userdata);
    const char* path = nullptr;
    int r = sd_bus_message_read(m, "s", &path);
    if (r < 0) return r;
    {
        // The lock ends before the waiting test is woken, so that it can take the mutex at once.
        std::lock_guard lock(self->mutex_);
        self->items_.push_back({sd_bus_message_get_sender(m), path});
    }
    self->changed_.notify_all();
    return sd_bus_reply_method_return(m, "");
}

int SessionDesktop::OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<SessionDesktop*>(userdata);
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    uint32_t replaces = 0;
    // Reads the first five of the eight arguments; actions, hints and the timeout are left unread.
    int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (r < 0) return r;
    uint32_t id = 0;
    {
        std::lock_guard lock(self->mutex_);
        self->balloons_.push_back(std::string(summary) + "|" + body);
        // Notification ids start at 1. A balloon that replaces another also gets a new id and its
        // own entry.
        id = self->nextNotification_++;
    }
    return sd_bus_reply_method_return(m, "u", id);
}

int SessionDesktop::OnCloseNotification(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

std::optional<SessionDesktop::Item> SessionDesktop::WaitForItem(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The condition is checked before waiting too, so an item that registered earlier is returned
    // at once.
    if (!changed_.wait_for(lock, limit, [&] { return !items_.empty(); })) return std::nullopt;
    return items_.front();
}

std::optional<SessionDesktop::Icon> SessionDesktop::ReadIcon(const Item& item) {
    // A separate connection, because the serving thread is using the other one at the same time.
    sd_bus* bus = ConnectBus(Address());
    if (!bus) return std::nullopt;
    Icon icon;
    bool ok = false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_get_property(bus, item.sender.c_str(), item.path.c_str(), kItemInterface, "ToolTip", &error,
                            &reply, "(sa(iiay)ss)") >= 0) {
        const char *name = nullptr, *title = nullptr, *text = nullptr;
        // The structure is walked in order: name, icon list (skipped), title and text.
        ok = sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 &&
             sd_bus_message_read(reply, "s", &name) >= 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
             sd_bus_message_read(reply, "ss", &title, &text) >= 0;
        // Copied now, because the pointer leads into the reply, which is released next.
        if (ok) icon.tooltip = title;
    }
    sd_bus_message_unref(reply);
    // Cleared so that the release at the end does nothing if the second property is not fetched.
    reply = nullptr;
    sd_bus_error_free(&error);
    if (ok && sd_bus_get_property(bus, item.sender.c_str(), item.path.c_str(), kItemInterface, "IconPixmap",
                                  &error, &reply, "a(iiay)") >= 0) {
        // The first pixmap: its size and its pixels as ARGB in network byte order.
        const void* bytes = nullptr;
        size_t size = 0;
        if (sd_bus_message_enter_container(reply, 'a', "(iiay)") > 0 &&
            sd_bus_message_enter_container(reply, 'r', "iiay") > 0 &&
            sd_bus_message_read(reply, "ii", &icon.width, &icon.height) >= 0 &&
            sd_bus_message_read_array(reply, 'y', &bytes, &size) >= 0) {
            const auto* b = static_cast<const uint8_t*>(bytes);
            // Puts four bytes together, first one highest: FF 11 22 33 becomes 0xFF112233. A
            // remainder of fewer than four bytes is left out.
            for (size_t i = 0; i + 3 < size; i += 4)
                icon.argb.push_back(uint32_t{b[i]} << 24 | uint32_t{b[i + 1]} << 16 |
                                    uint32_t{b[i + 2]} << 8 | b[i + 3]);
        }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    // Only the tooltip decides about success. Without a pixmap the icon still comes back, with no
    // pixels.
    if (!ok) return std::nullopt;
    return icon;
}

std::vector<std::string> SessionDesktop::Balloons() {
    std::lock_guard lock(mutex_);
    return balloons_;
}

}  // namespace qvtest
