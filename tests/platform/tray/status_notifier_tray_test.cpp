/*
 * Runs the tray on a private D-Bus bus with three parties: a fake desktop on its own thread, the
 * program's user-interface thread, and the test thread, which plays the panel through panel_. Tray
 * operations are posted to the user-interface thread and waited for, while the panel's blocking
 * calls come from the test thread, which leaves the tray's loop free to answer them. Both helper
 * threads append what reaches them to lists under a mutex, and tests wait for a list to reach a
 * size before comparing it. The desktop must be up before an icon is added, because adding needs
 * the watcher's answer.
 */
#include "platform/tray/status_notifier_tray.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_bus.h"

namespace qv::platform {
namespace {

using namespace std::chrono_literals;

// Waits on events of other threads are bounded only to turn a hang into a failure.
constexpr auto kPatience = 20s;

using qvtest::ConnectBus;
using qvtest::PrivateBus;

// The desktop's side, on a thread of its own: a StatusNotifierWatcher that records
// who registers (and can be told to keep the caller waiting), and a notification
// server that records the balloons.
class FakeDesktop {
public:
    struct Registration {
        // The caller's bus name, taken from the message itself; service is the argument it passed,
        // which the tests expect to be the item's object path.
        std::string sender;
        std::string service;
    };
    struct Note {
        std::string call;  // "Notify" or "CloseNotification"
        std::string summary;
        std::string body;
        // For "Notify" the id handed back to the caller, for "CloseNotification" the id it asked
        // to close.
        uint32_t id = 0;
    };

    // Everything on the connection is set up before the thread starts, because an sd-bus
    // connection must not be used by two threads at once. Without a connection no thread is
    // started and Ok() stays false.
    explicit FakeDesktop(const std::string& address)
        : bus_(ConnectBus(address)), stop_(::eventfd(0, EFD_CLOEXEC)) {
        if (bus_ == nullptr) return;
        sd_bus_add_object_vtable(bus_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                 kWatcherVtable, this);
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/Notifications",
                                 "org.freedesktop.Notifications", kNotifyVtable, this);
        // The names are requested after the objects are in place, so whoever finds a name also
        // finds its object. With flags 0 a name that someone else still owns is an error, so Ok()
        // means both names are held.
        ok_ = sd_bus_request_name(bus_, "org.kde.StatusNotifierWatcher", 0) >= 0 &&
              sd_bus_request_name(bus_, "org.freedesktop.Notifications", 0) >= 0;
        thread_ = std::thread([this] { Serve(); });
    }
    // The write wakes the serving thread from poll. The join has to come before the messages and
    // the connection are released, since that thread uses both.
    ~FakeDesktop() {
        uint64_t one = 1;
        (void)!::write(stop_, &one, sizeof(one));
        if (thread_.joinable()) thread_.join();
        for (auto* m : held_) sd_bus_message_unref(m);
        if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
        ::close(stop_);
    }
    bool Ok() const { return ok_; }

    // While hold is set, registrations are neither answered nor listed.
    void HoldRegistrations(bool hold) {
        std::lock_guard lock(mutex_);
        hold_ = hold;
    }
    std::vector<Registration> Registrations() {
        std::lock_guard lock(mutex_);
        return registrations_;
    }
    // Also returns at once for registrations that arrived before the call, since the predicate is
    // checked first. False means that kPatience ran out.
    bool WaitForRegistrations(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return registrations_.size() >= count; });
    }
    bool WaitForNotes(size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return notes_.size() >= count; });
    }
    std::vector<Note> Notes() {
        std::lock_guard lock(mutex_);
        return notes_;
    }

private:
    void Serve() {
        for (;;) {
            // Works off everything pending before sleeping: messages that sd-bus has already read
            // into its queue no longer make the descriptor readable, so poll could sleep on them.
            while (sd_bus_process(bus_, nullptr) > 0) {
            }
            // The events are asked for in each round because they depend on whether output is
            // waiting to be sent.
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {stop_, POLLIN, 0}};
            // After an interrupted poll the revents fields still hold their initial 0, so the loop
            // simply goes round again.
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents != 0) return;
        }
    }

    static int OnRegister(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeDesktop*>(userdata);
        const char* service = nullptr;
        int r = sd_bus_message_read(m, "s", &service);
        // A negative return makes sd-bus answer the caller with an error.
        if (r < 0) return r;
        std::lock_guard lock(self->mutex_);
        if (self->hold_) {
            // The extra reference keeps the message valid after the callback returns; the
            // destructor gives it back.
            self->held_.push_back(sd_bus_message_ref(m));  // never answered
            // A positive result tells sd-bus that the call is handled, so it sends no reply of its
            // own and the caller waits until its own time-out.
            return 1;
        }
        self->registrations_.push_back({sd_bus_message_get_sender(m), service});
        self->changed_.notify_all();
        return sd_bus_reply_method_return(m, "");
    }

    static int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeDesktop*>(userdata);
        const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        uint32_t replaces = 0;
        // Reads the first five arguments only; the actions, hints and expiry time that follow in
        // the signature are left unread.
        int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
        if (r < 0) return r;
        std::lock_guard lock(self->mutex_);
        // A nonzero replaces keeps that id. Otherwise ids count up from 1, so 0 is left to mean
        // that nothing is replaced.
        uint32_t id = replaces != 0 ? replaces : ++self->lastId_;
        self->notes_.push_back({"Notify", summary, body, id});
        self->changed_.notify_all();
        return sd_bus_reply_method_return(m, "u", id);
    }

    static int OnClose(sd_bus_message* m, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeDesktop*>(userdata);
        uint32_t id = 0;
        int r = sd_bus_message_read(m, "u", &id);
        if (r < 0) return r;
        std::lock_guard lock(self->mutex_);
        // Goes into the same list as the "Notify" calls, so a test can check the order of showing
        // and closing.
        self->notes_.push_back({"CloseNotification", "", "", id});
        self->changed_.notify_all();
        return sd_bus_reply_method_return(m, "");
    }

    // sd-bus keeps a pointer to the table instead of copying it, so the table needs static
    // storage. The signature given here must agree with what the handler reads.
    static constexpr sd_bus_vtable kWatcherVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", OnRegister, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable kNotifyVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("CloseNotification", "u", "", OnClose, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    int stop_;
    bool ok_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // From here on the fields are shared by the serving thread and the test thread and used under
    // mutex_. The destructor touches held_ without it, but only after the join.
    bool hold_ = false;
    std::vector<sd_bus_message*> held_;
    std::vector<Registration> registrations_;
    std::vector<Note> notes_;
    uint32_t lastId_ = 0;
};

// The program's side: the user-interface thread with its loop, a window that records
// what reaches it, and the tray. Its right-button handler shows the menu, as the tray
// program's does.
class UiThread {
public:
    // The loop and the tray live on the new thread's stack. Waiting for ready ensures that loop_,
    // tray_ and window_ are set before the constructor returns, and keeps the promise, captured by
    // reference, alive until it is used.
    explicit UiThread(StatusNotifierTray::Options options) {
        std::promise<void> ready;
        thread_ = std::thread([&, options] {
            EventLoop loop;
            // Declared after loop, so the tray is destroyed first, while the loop it refers to
            // still exists.
            StatusNotifierTray tray(loop, options);
            loop_ = &loop;
            tray_ = &tray;
            window_ =
                *loop.AddWindow("tray owner", [&](const WindowMessage& m) -> intptr_t { return Handle(m); });
            ready.set_value();
            loop.Run();
            loop.RemoveWindow(window_);
        });
        ready.get_future().wait();
    }
    // Quit makes Run return; the join then waits until the tray and the loop have been destroyed
    // on their own thread.
    ~UiThread() {
        loop_->Quit();
        thread_.join();
    }

    // Runs fn on the user-interface thread and returns its result.
    template <class F>
    auto Call(F fn) {
        // The packaged task carries the result, or an exception, back to the calling thread. The
        // posted lambda holds it by reference, which works because get() blocks until the task has
        // run.
        std::packaged_task<decltype(fn())()> task(std::move(fn));
        auto result = task.get_future();
        loop_->PostTask([&] { task(); });
        return result.get();
    }

    // Fills in the window and the callback message, so a test gives only the id and the parts it
    // wants to change.
    Status Notify(TrayOperation operation, TrayIconData data) {
        data.window = window_;
        data.callbackMessage = callback_;
        return Call([&] { return tray_->Notify(operation, data); });
    }

    // Takes effect with the next message, when Handle copies the menu.
    void SetMenu(TrayMenu menu) {
        std::lock_guard lock(mutex_);
        menu_ = std::move(menu);
    }

    // Waits until the window has seen `count` messages and returns them.
    std::vector<WindowMessage> WaitForMessages(size_t count) {
        std::unique_lock lock(mutex_);
        // The result of the wait is ignored: after a time-out the caller gets whatever was seen,
        // which is why the tests check the size themselves.
        changed_.wait_for(lock, kPatience, [&] { return seen_.size() >= count; });
        return seen_;
    }

    uint32_t Callback() const { return callback_; }

private:
    intptr_t Handle(const WindowMessage& m) {
        TrayMenu menu;
        {
            // The lock covers only the record and the copy of the menu. ShowMenu runs without it,
            // so a message delivered during that call could enter Handle again without blocking on
            // a mutex that is not recursive.
            std::lock_guard lock(mutex_);
            seen_.push_back(m);
            changed_.notify_all();
            menu = menu_;
        }
        if (m.message == callback_ && m.lParam == ui_message::kRightButtonUp)
            tray_->ShowMenu(window_, 100, menu);
        return 0;
    }

    std::thread thread_;
    // These pointers and window_ are written on the user-interface thread before ready is set, and
    // read by other threads after that.
    EventLoop* loop_ = nullptr;
    StatusNotifierTray* tray_ = nullptr;
    WindowHandle window_ = kNoWindow;
    uint32_t callback_ = RegisterMessageName("TaskbarIconMessage");
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<WindowMessage> seen_;
    TrayMenu menu_;
};

// The number in both paths matches the icon id that Icon() sets.
constexpr const char* kItemPath = "/org/quvonet/StatusNotifierItem/100";
constexpr const char* kMenuPath = "/org/quvonet/StatusNotifierItem/100/Menu";

class StatusNotifierTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves desktop_, panel_ and ui_ null; TearDown still runs and has to cope with
        // that.
        if (::access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "dbus-daemon is not installed";
        ASSERT_FALSE(bus_.Address().empty());
        desktop_ = std::make_unique<FakeDesktop>(bus_.Address());
        ASSERT_TRUE(desktop_->Ok());
        panel_ = ConnectBus(bus_.Address());
        ASSERT_NE(panel_, nullptr);
        // 10s is the time an answer may take; the time-out test replaces this thread with one that
        // waits only 200ms.
        ui_ = std::make_unique<UiThread>(StatusNotifierTray::Options{bus_.Address(), 10s, "Quvonet"});
    }
    // The program goes first, while the desktop still answers. The bus itself is a member and
    // outlives this function.
    void TearDown() override {
        ui_.reset();
        desktop_.reset();
        if (panel_ != nullptr) sd_bus_flush_close_unref(panel_);
    }

    TrayIconData Icon() const {
        TrayIconData data{100};
        // A picture two pixels wide and one high, with one 32-bit ARGB word per pixel.
        data.icon = TrayImage{134, "network-offline", 2, 1, {0xFF102030, 0x80FFFFFF}};
        data.tooltip = "Waiting for the service";
        return data;
    }

    // The item's bus name, as the watcher heard it.
    std::string ItemOwner() {
        auto registrations = desktop_->Registrations();
        // The latest registration counts; before the first one the name is empty.
        return registrations.empty() ? std::string() : registrations.back().sender;
    }

    std::string StringProperty(const char* name) {
        char* value = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int r = sd_bus_get_property_string(panel_, ItemOwner().c_str(), kItemPath,
                                           "org.kde.StatusNotifierItem", name, &error, &value);
        sd_bus_error_free(&error);
        // A failed call leaves value null, and free accepts that. The marker text keeps a failure
        // distinct from a property that is really empty.
        std::string text = r >= 0 ? value : "<error>";
        free(value);
        return text;
    }

    std::string TooltipTitle() {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_get_property(panel_, ItemOwner().c_str(), kItemPath, "org.kde.StatusNotifierItem",
                                    "ToolTip", nullptr, &reply, "(sa(iiay)ss)");
        std::string title = "<error>";
        const char *icon = nullptr, *text = nullptr, *description = nullptr;
        // A message can only be read from front to back, so the icon name is read and the pixmaps
        // skipped to reach the title. The text points into the reply and is copied before the
        // reply is released.
        if (r >= 0 && sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss") >= 0 &&
            sd_bus_message_read(reply, "s", &icon) >= 0 && sd_bus_message_skip(reply, "a(iiay)") >= 0 &&
            sd_bus_message_read(reply, "ss", &text, &description) >= 0) {
            title = text;
        }
        sd_bus_message_unref(reply);
        return title;
    }

    int CallItem(const char* method) {
        // The two integers are the screen position of the click, which these tests do not depend
        // on.
        return sd_bus_call_method(panel_, ItemOwner().c_str(), kItemPath, "org.kde.StatusNotifierItem",
                                  method, nullptr, nullptr, "ii", 10, 10);
    }

    int ClickMenu(int32_t id) {
        // The variant is passed as its own signature "i" followed by its value 0; the last 0u is
        // the event's timestamp.
        return sd_bus_call_method(panel_, ItemOwner().c_str(), kMenuPath, "com.canonical.dbusmenu", "Event",
                                  nullptr, nullptr, "isvu", id, "clicked", "i", 0, 0u);
    }

    struct MenuEntry {
        int32_t id;
        std::string label;
        bool enabled;
        bool separator;
    };

    std::vector<MenuEntry> Layout();

    PrivateBus bus_;
    std::unique_ptr<FakeDesktop> desktop_;
    sd_bus* panel_ = nullptr;
    std::unique_ptr<UiThread> ui_;
};

// Reads the menu the way a panel does, walking the nested reply container by container. Each
// container entered must be left again in reverse order, or the following reads fail. If the call
// fails the list is empty, which the tests notice by its size.
std::vector<StatusNotifierTrayTest::MenuEntry> StatusNotifierTrayTest::Layout() {
    std::vector<MenuEntry> entries;
    sd_bus_message* reply = nullptr;
    // Asks for the children of root item 0 at any depth (-1); the final 0 is the length of an
    // empty list of property names, which stands for all properties.
    int r = sd_bus_call_method(panel_, ItemOwner().c_str(), kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                               nullptr, &reply, "iias", 0, -1, 0);
    if (r < 0) return entries;
    uint32_t revision = 0;
    int32_t rootId = 0;
    sd_bus_message_read(reply, "u", &revision);
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &rootId);
    sd_bus_message_skip(reply, "a{sv}");
    sd_bus_message_enter_container(reply, 'a', "v");
    // Each child is a structure wrapped in a variant. Entering returns 0 at the end of the array,
    // which ends the loop.
    while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
        // The protocol lets a menu leave out properties that have their default value, so an entry
        // starts as enabled and as no separator.
        MenuEntry entry{0, "", true, false};
        sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        sd_bus_message_read(reply, "i", &entry.id);
        sd_bus_message_enter_container(reply, 'a', "{sv}");
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(reply, "s", &key);
            std::string name = key;
            const char* contents = nullptr;
            // A variant can only be entered with the type it contains, so that type is looked up
            // first.
            sd_bus_message_peek_type(reply, nullptr, &contents);
            sd_bus_message_enter_container(reply, 'v', contents);
            if (name == "label" || name == "type") {
                const char* text = nullptr;
                sd_bus_message_read(reply, "s", &text);
                if (name == "label") entry.label = text;
                if (name == "type") entry.separator = std::string(text) == "separator";
            } else if (name == "enabled") {
                int enabled = 1;
                sd_bus_message_read(reply, "b", &enabled);
                entry.enabled = enabled != 0;
            } else {
                // Unknown properties have to be consumed as well, because sd-bus refuses to leave
                // a container that still has unread content.
                sd_bus_message_skip(reply, contents);
            }
            // Leaves the variant, then the dictionary entry.
            sd_bus_message_exit_container(reply);
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
        // Submenus are passed over, so the result holds the top level only; the two exits after
        // this leave the structure and its variant.
        sd_bus_message_skip(reply, "av");
        sd_bus_message_exit_container(reply);
        sd_bus_message_exit_container(reply);
        entries.push_back(entry);
    }
    sd_bus_message_unref(reply);
    return entries;
}

TEST_F(StatusNotifierTrayTest, ThePanelSeesTheItemsProperties) {
    ASSERT_TRUE(ui_->Notify(TrayOperation::kAdd, Icon()));
    auto registrations = desktop_->Registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].service, kItemPath);

    EXPECT_EQ(StringProperty("Category"), "ApplicationStatus");
    EXPECT_EQ(StringProperty("Status"), "Active");
    EXPECT_EQ(StringProperty("Title"), "Quvonet");
    EXPECT_EQ(StringProperty("IconName"), "network-offline");
    EXPECT_EQ(TooltipTitle(), "Waiting for the service");

    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_get_property(panel_, ItemOwner().c_str(), kItemPath, "org.kde.StatusNotifierItem",
                                  "IconPixmap", nullptr, &reply, "a(iiay)"),
              0);
    int32_t width = 0, height = 0;
    const void* bytes = nullptr;
    size_t size = 0;
    ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(iiay)"), 0);
    ASSERT_GE(sd_bus_message_enter_container(reply, 'r', "iiay"), 0);
    ASSERT_GE(sd_bus_message_read(reply, "ii", &width, &height), 0);
    ASSERT_GE(sd_bus_message_read_array(reply, 'y', &bytes, &size), 0);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    // ARGB in network byte order.
    std::vector<uint8_t> pixels(static_cast<const uint8_t*>(bytes),
                                static_cast<const uint8_t*>(bytes) + size);
    // 0xFF102030 becomes FF 10 20 30 whatever the machine's own byte order is; two pixels give
    // eight bytes.
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0xFF, 0x10, 0x20, 0x30, 0x80, 0xFF, 0xFF, 0xFF}));
    sd_bus_message_unref(reply);

    reply = nullptr;
    ASSERT_GE(sd_bus_get_property(panel_, ItemOwner().c_str(), kItemPath, "org.kde.StatusNotifierItem",
                                  "Menu", nullptr, &reply, "o"),
              0);
    const char* menu = nullptr;
    ASSERT_GE(sd_bus_message_read(reply, "o", &menu), 0);
    EXPECT_STREQ(menu, kMenuPath);
    sd_bus_message_unref(reply);

    TrayIconData tip{100};
    tip.tooltip = "Connected";
    ASSERT_TRUE(ui_->Notify(TrayOperation::kModify, tip));
    EXPECT_EQ(TooltipTitle(), "Connected");
    EXPECT_EQ(StringProperty("IconName"), "network-offline");  // unchanged without an icon
}

TEST_F(StatusNotifierTrayTest, MenuClickAndActivationReachTheWindow) {
    // The third field greys an item, so the first entry is the disabled one and the second can be
    // chosen.
    ui_->SetMenu(
        {{32773, "接続(&C)", true}, {32784, "切断", false}, {0, "", false, true}, {32777, "設定..."}});
    ASSERT_TRUE(ui_->Notify(TrayOperation::kAdd, Icon()));

    // The panel opens the menu: the right button's callbacks run before the answer, so
    // the layout it reads next is the one they showed.
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_call_method(panel_, ItemOwner().c_str(), kMenuPath, "com.canonical.dbusmenu",
                                 "AboutToShow", nullptr, &reply, "i", 0),
              0);
    int needUpdate = 0;
    sd_bus_message_read(reply, "b", &needUpdate);
    sd_bus_message_unref(reply);
    EXPECT_TRUE(needUpdate);
    auto seen = ui_->WaitForMessages(2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, ui_->Callback());
    EXPECT_EQ(seen[0].wParam, 100u);
    EXPECT_EQ(seen[0].lParam, ui_message::kRightButtonDown);
    EXPECT_EQ(seen[1].lParam, ui_message::kRightButtonUp);

    auto layout = Layout();
    ASSERT_EQ(layout.size(), 4u);
    // The mnemonic mark changes from & to the underscore that the D-Bus menu uses.
    EXPECT_EQ(layout[0].label, "接続(_C)");
    EXPECT_FALSE(layout[0].enabled);
    EXPECT_EQ(layout[1].label, "切断");
    EXPECT_TRUE(layout[1].enabled);
    EXPECT_TRUE(layout[2].separator);
    EXPECT_EQ(layout[3].label, "設定...");

    // A click on the greyed item brings nothing; the next one brings its command.
    ASSERT_GE(ClickMenu(layout[0].id), 0);
    ASSERT_GE(ClickMenu(layout[3].id), 0);
    // Two messages came from opening the menu, so the third must be the command. Had the greyed
    // click sent anything, it would have arrived first and taken index 2.
    seen = ui_->WaitForMessages(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].message, ui_message::kCommand);
    EXPECT_EQ(seen[2].wParam, 32777u);

    ASSERT_GE(CallItem("Activate"), 0);
    // Activation adds two callbacks, a mouse move and then the double click: 3 + 2 = 5.
    seen = ui_->WaitForMessages(5);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[3].lParam, ui_message::kMouseMove);
    EXPECT_EQ(seen[4].message, ui_->Callback());
    EXPECT_EQ(seen[4].lParam, ui_message::kLeftButtonDoubleClick);
}

TEST_F(StatusNotifierTrayTest, GroupCallsOfTheMenu) {
    ui_->SetMenu({{32773, "Connect"}, {32777, "Settings", true}});
    ASSERT_TRUE(ui_->Notify(TrayOperation::kAdd, Icon()));

    sd_bus_message* reply = nullptr;
    // The argument is an array of one id, the root's 0.
    ASSERT_GE(sd_bus_call_method(panel_, ItemOwner().c_str(), kMenuPath, "com.canonical.dbusmenu",
                                 "AboutToShowGroup", nullptr, &reply, "ai", 1, 0),
              0);
    const void* updates = nullptr;
    size_t size = 0;
    ASSERT_GE(sd_bus_message_read_array(reply, 'i', &updates, &size), 0);
    EXPECT_EQ(size, sizeof(int32_t));  // the root needs an update
    sd_bus_message_unref(reply);
    // The group call brings the same two right-button callbacks as a single one, and the menu
    // shown by them gives the items their ids 1 and 2 used below.
    ASSERT_EQ(ui_->WaitForMessages(2).size(), 2u);

    reply = nullptr;
    // 3 is the length of the id list 1, 2, 9, and the last 0 that of an empty list of property
    // names.
    ASSERT_GE(sd_bus_call_method(panel_, ItemOwner().c_str(), kMenuPath, "com.canonical.dbusmenu",
                                 "GetGroupProperties", nullptr, &reply, "aias", 3, 1, 2, 9, 0),
              0);
    int entries = 0;
    ASSERT_GE(sd_bus_message_enter_container(reply, 'a', "(ia{sv})"), 0);
    while (sd_bus_message_skip(reply, "(ia{sv})") > 0) ++entries;
    EXPECT_EQ(entries, 2);  // 9 is no item
    sd_bus_message_unref(reply);

    // Two clicks in one group: the greyed one brings nothing.
    ASSERT_GE(sd_bus_call_method(panel_, ItemOwner().c_str(), kMenuPath, "com.canonical.dbusmenu",
                                 "EventGroup", nullptr, nullptr, "a(isvu)", 2, 2, "clicked", "i", 0, 0u, 1,
                                 "clicked", "i", 0, 0u),
              0);
    // Item 2, the greyed one, is clicked first and item 1 second. With the two earlier callbacks
    // that makes three messages, the last carrying the command of item 1.
    auto seen = ui_->WaitForMessages(3);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].message, ui_message::kCommand);
    EXPECT_EQ(seen[2].wParam, 32773u);
}

TEST_F(StatusNotifierTrayTest, BalloonsAreDesktopNotifications) {
    ASSERT_TRUE(ui_->Notify(TrayOperation::kAdd, Icon()));
    TrayIconData balloon{100};
    balloon.balloon = TrayBalloon{"Quvo", "仮想ネットワークに接続しました。"};
    ASSERT_TRUE(ui_->Notify(TrayOperation::kModify, balloon));
    // The notes are written on the desktop's thread, so the test waits for each before going on.
    ASSERT_TRUE(desktop_->WaitForNotes(1));
    balloon.balloon = TrayBalloon{};
    ASSERT_TRUE(ui_->Notify(TrayOperation::kModify, balloon));
    ASSERT_TRUE(desktop_->WaitForNotes(2));
    auto notes = desktop_->Notes();
    EXPECT_EQ(notes[0].call, "Notify");
    EXPECT_EQ(notes[0].summary, "Quvo");
    EXPECT_EQ(notes[0].body, "仮想ネットワークに接続しました。");
    EXPECT_EQ(notes[1].call, "CloseNotification");
    // The server chose this id in its answer to "Notify", so the tray must have kept that answer
    // to close the right notification.
    EXPECT_EQ(notes[1].id, notes[0].id);
}

TEST_F(StatusNotifierTrayTest, DeletedIconLeavesTheBus) {
    ASSERT_TRUE(ui_->Notify(TrayOperation::kAdd, Icon()));
    std::string owner = ItemOwner();
    ASSERT_EQ(StringProperty("Status"), "Active");
    ASSERT_TRUE(ui_->Notify(TrayOperation::kDelete, TrayIconData{100}));
    // A unique name lasts as long as its connection. The failed lookup therefore shows that the
    // icon's connection is closed, not just that its object is gone.
    EXPECT_LT(sd_bus_get_name_creds(panel_, owner.c_str(), 0, nullptr), 0);
    EXPECT_EQ(ui_->Notify(TrayOperation::kModify, Icon()).error().win32, win32::kInvalidParameter);
    EXPECT_EQ(ui_->Notify(TrayOperation::kDelete, TrayIconData{100}).error().win32, win32::kInvalidParameter);
}

TEST_F(StatusNotifierTrayTest, AWatcherThatDoesNotAnswerIsATimeOutToTryAgain) {
    // The new thread is built before the assignment destroys the one from SetUp.
    ui_ = std::make_unique<UiThread>(StatusNotifierTray::Options{bus_.Address(), 200ms, "Quvonet"});
    desktop_->HoldRegistrations(true);
    EXPECT_EQ(ui_->Notify(TrayOperation::kAdd, Icon()).error().win32, win32::kTimeout);
    // A failed add leaves no icon behind, so there is nothing to modify.
    EXPECT_EQ(ui_->Notify(TrayOperation::kModify, Icon()).error().win32, win32::kInvalidParameter);
    // The call held so far stays unanswered; only later registrations get a reply.
    desktop_->HoldRegistrations(false);
    // As the tray program does: add again while it times out (the short time-out may
    // pass on a loaded machine even with an answering watcher).
    Status added = Error{win32::kTimeout};
    for (auto until = std::chrono::steady_clock::now() + kPatience;
         added.error().win32 == win32::kTimeout && std::chrono::steady_clock::now() < until;) {
        added = ui_->Notify(TrayOperation::kAdd, Icon());
    }
    EXPECT_TRUE(added);
    // There may be more than one: the watcher can list an attempt that had already timed out for
    // the program.
    EXPECT_GE(desktop_->Registrations().size(), 1u);
}

TEST_F(StatusNotifierTrayTest, NoWatcherYetIsATimeOutToo) {
    EXPECT_TRUE(StatusNotifierTray::WatcherPresent(bus_.Address()));
    // Closing the desktop's connection frees the watcher's name on the bus.
    desktop_.reset();
    EXPECT_FALSE(StatusNotifierTray::WatcherPresent(bus_.Address()));
    // A missing watcher gives the same code as a silent one, so a caller can treat both as a
    // reason to try again.
    EXPECT_EQ(ui_->Notify(TrayOperation::kAdd, Icon()).error().win32, win32::kTimeout);
    desktop_ = std::make_unique<FakeDesktop>(bus_.Address());
    ASSERT_TRUE(desktop_->Ok());
    EXPECT_TRUE(ui_->Notify(TrayOperation::kAdd, Icon()));
}

TEST_F(StatusNotifierTrayTest, ARestartedPanelLearnsOfTheIconAgain) {
    ASSERT_TRUE(ui_->Notify(TrayOperation::kAdd, Icon()));
    std::string owner = ItemOwner();
    desktop_.reset();
    desktop_ = std::make_unique<FakeDesktop>(bus_.Address());
    ASSERT_TRUE(desktop_->Ok());
    // The test calls no Notify here: the tray has to notice the new watcher and register by
    // itself. The new desktop starts with an empty list, so an entry cannot be left over from the
    // old one.
    ASSERT_TRUE(desktop_->WaitForRegistrations(1));
    // The same sender shows that the icon kept its connection.
    EXPECT_EQ(desktop_->Registrations()[0].sender, owner);
    EXPECT_EQ(desktop_->Registrations()[0].service, kItemPath);
    EXPECT_EQ(StringProperty("Status"), "Active");
}

// A single & marks the mnemonic and becomes an underscore, while && stands for a plain &. An
// underscore already in the text is doubled, since a single one would be taken for a mnemonic
// mark.
TEST(DbusMenuLabelTest, MnemonicsAndUnderscores) {
    EXPECT_EQ(DbusMenuLabel("&Connect"), "_Connect");
    EXPECT_EQ(DbusMenuLabel("Save && exit"), "Save & exit");
    EXPECT_EQ(DbusMenuLabel("log_file"), "log__file");
    EXPECT_EQ(DbusMenuLabel("終了"), "終了");
}

}  // namespace
}  // namespace qv::platform
