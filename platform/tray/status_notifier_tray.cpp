/*
 * Shows tray icons on a D-Bus desktop by exporting each as a StatusNotifierItem object with a
 * dbusmenu object beneath it, on a connection of its own. Notify creates, changes and removes the
 * Items; Add exports the objects, registers with the watcher and then watches the descriptor. From
 * there Item::Process dispatches desktop calls to handlers, which answer from the Item's fields or
 * post window messages. A lost connection marks the Item broken, and it takes a new add to bring
 * the icon back.
 */
#include "platform/tray/status_notifier_tray.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

namespace qv::platform {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kNotifyName = "org.freedesktop.Notifications";
constexpr const char* kNotifyPath = "/org/freedesktop/Notifications";

// Flushes before closing, so messages still queued, such as a last CloseNotification, can go out.
struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;

struct SlotDeleter {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;

// An empty address opens the user's session bus, any other one is set up by hand. The caller owns
// the started connection.
Result<BusPtr> OpenBus(const std::string& address) {
    sd_bus* raw = nullptr;
    int r;
    if (address.empty()) {
        r = sd_bus_open_user(&raw);
    } else {
        r = sd_bus_new(&raw);
        if (r >= 0) r = sd_bus_set_address(raw, address.c_str());
        // Makes sd-bus send the Hello call that a message bus requires of a client before other
        // traffic.
        if (r >= 0) r = sd_bus_set_bus_client(raw, 1);
        if (r >= 0) r = sd_bus_start(raw);
    }
    // Owned before r is checked, so a connection that was created but failed to start is released
    // as well.
    BusPtr bus(raw);
    if (r < 0) return ErrorFromErrno(-r);
    return bus;
}

// Either name means that nobody owns the called bus name, which Register treats like a watcher
// that does not answer.
bool IsNoOwner(const sd_bus_error& error) {
    return sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
           sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER);
}

// Appends an array of zero or one pixmaps. A missing image, or one whose pixel count differs from
// width times height, still yields a valid empty array: a 22 by 22 image needs 484 pixels.
int AppendPixmaps(sd_bus_message* m, const std::optional<TrayImage>& image) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (r < 0) return r;
    if (image && image->width > 0 && image->height > 0 &&
        image->argb.size() == static_cast<size_t>(image->width) * static_cast<size_t>(image->height)) {
        // ARGB32 in network byte order.
        std::vector<uint8_t> bytes;
        bytes.reserve(image->argb.size() * 4);
        for (uint32_t pixel : image->argb) {
            // Highest byte first whatever the host's byte order: 0xFF102030 becomes FF 10 20 30.
            for (int shift = 24; shift >= 0; shift -= 8)
                bytes.push_back(static_cast<uint8_t>(pixel >> shift));
        }
        r = sd_bus_message_open_container(m, 'r', "iiay");
        if (r >= 0) r = sd_bus_message_append(m, "ii", image->width, image->height);
        if (r >= 0) r = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r < 0) return r;
    }
    return sd_bus_message_close_container(m);
}

}  // namespace

// Turns '&' mnemonics into the '_' ones of dbusmenu. A literal '_' is doubled and '&&' becomes one
// '&', so "&Open_log" gives "_Open__log" and "A && B" gives "A & B".
std::string DbusMenuLabel(std::string_view text) {
    std::string label;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '_') {
            label += "__";
        } else if (c == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                label += '&';
                ++i;
            } else {
                label += '_';
            }
        } else {
            label += c;
        }
    }
    return label;
}

// One icon with its connection and the state the handlers serve. Its address is the userdata of
// the bus callbacks and is captured by the watch, so an Item must not move in memory; the tray
// holds it by unique_ptr. The loop and the options are references and must outlive it.
struct StatusNotifierTray::Item {
    EventLoop& loop;
    const Options& options;
    uint32_t id = 0;
    std::string path;
    std::string menuPath;
    BusPtr bus;
    SlotPtr itemSlot, menuSlot, watcherSlot;
    EventLoop::WatchId watch = 0;
    // Set once the connection has failed and not cleared again; the next add replaces the whole
    // Item.
    bool broken = false;

    WindowHandle window = kNoWindow;
    uint32_t callbackMessage = 0;
    std::optional<TrayImage> image;
    std::string tooltip;

    TrayMenu menu;
    WindowHandle menuWindow = kNoWindow;
    // Raised by ShowMenu and sent with each layout, so a client can tell which menu the layout
    // describes.
    uint32_t revision = 1;
    // Number of the balloon to replace or close, 0 when none is known.
    uint32_t notification = 0;
    // One entry per balloon the desktop has not numbered yet, in order: whether it was
    // taken away meanwhile and is to be closed as soon as its number comes.
    std::deque<bool> unnumbered;
    // Lets a task queued on the loop see that the item went away meanwhile.
    std::shared_ptr<Item*> self = std::make_shared<Item*>(this);

    Item(EventLoop& l, const Options& o, uint32_t iconId) : loop(l), options(o), id(iconId) {
        path = "/org/quvonet/StatusNotifierItem/" + std::to_string(iconId);
        menuPath = path + "/Menu";
    }

    // Queued answers are disarmed first. The watch goes before the bus, since the loop must
    // neither poll a closed descriptor nor call Process on an Item that is being destroyed.
    ~Item() {
        *self = nullptr;
        if (watch != 0) loop.Unwatch(watch);
        itemSlot.reset();
        menuSlot.reset();
        watcherSlot.reset();
        bus.reset();
    }

    // Dispatches what sd-bus has received, then writes out what is waiting. Code that sends ends
    // with a call to this, since the watch reports only readable and would not wake up for unsent
    // data.
    void Process() {
        if (broken || !bus) return;
        int r;
        // One call handles at most one message, and others may already be buffered where the
        // descriptor no longer shows them, so this runs until nothing is left.
        while ((r = sd_bus_process(bus.get(), nullptr)) > 0) {
        }
        if (r >= 0) r = sd_bus_flush(bus.get());
        if (r < 0) {
            // The bus went away: the icon is gone with it; the next change fails and
            // the program adds the icon again.
            broken = true;
            // Unwatched at once, as the descriptor of a dead connection can stay ready and wake
            // the loop over and over.
            loop.Unwatch(watch);
            watch = 0;
        }
    }

    void Mouse(uint32_t message) const {
        (void)PostToWindow(window, callbackMessage, id, static_cast<intptr_t>(message));
    }

    // The signal carries no value: the desktop reads the property again, and GetItemProperty
    // answers with the current field.
    void Emit(const char* signal) { sd_bus_emit_signal(bus.get(), path.c_str(), kItemInterface, signal, ""); }

    // Used by OnWatcherOwner, which runs inside Process: waiting for a reply there would hold up
    // the loop.
    void RegisterAsync() {
        sd_bus_call_method_async(bus.get(), nullptr, kWatcherName, kWatcherPath, kWatcherName,
                                 "RegisterStatusNotifierItem", nullptr, nullptr, "s", path.c_str());
    }

    // Blocks until the watcher answers, so that Add can report a failure. A timeout and a watcher
    // that nobody runs both come back as kTimeout; other errors keep their errno.
    Status Register() {
        sd_bus_message* rawCall = nullptr;
        int r = sd_bus_message_new_method_call(bus.get(), &rawCall, kWatcherName, kWatcherPath, kWatcherName,
                                               "RegisterStatusNotifierItem");
        MessagePtr call(rawCall);
        if (r >= 0) r = sd_bus_message_append(call.get(), "s", path.c_str());
        if (r < 0) return ErrorFromErrno(-r);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        // sd-bus counts in microseconds: a count of 4000 becomes 4,000,000.
        auto usec = static_cast<uint64_t>(options.registerTimeout.count()) * 1000u;
        r = sd_bus_call(bus.get(), call.get(), usec, &error, &reply);
        sd_bus_message_unref(reply);
        bool noOwner = IsNoOwner(error);
        sd_bus_error_free(&error);
        if (r >= 0) return {};
        if (r == -ETIMEDOUT || noOwner) return Error{win32::kTimeout};
        return ErrorFromErrno(-r);
    }

    // Sends the balloon without waiting for its number. Passing a known number replaces that
    // balloon; 0 asks for a new one. An empty title and text take the balloon away instead.
    void ShowBalloon(const TrayBalloon& balloon) {
        if (balloon.title.empty() && balloon.text.empty()) {
            Close(notification);
            notification = 0;
            // Calls still unanswered have no number to close yet, so they are marked and
            // OnNotified closes them.
            for (auto&& close : unnumbered) close = true;
            return;
        }
        sd_bus_message* rawCall = nullptr;
        int r = sd_bus_message_new_method_call(bus.get(), &rawCall, kNotifyName, kNotifyPath, kNotifyName,
                                               "Notify");
        MessagePtr call(rawCall);
        if (r >= 0) {
            // The two zeros are the lengths of the empty action and hint arrays, and -1 leaves the
            // display time to the desktop.
            r = sd_bus_message_append(call.get(), "susssasa{sv}i", options.title.c_str(), notification,
                                      image ? image->themeName.c_str() : "", balloon.title.c_str(),
                                      balloon.text.c_str(), 0, 0, -1);
        }
        if (r >= 0) {
            // No desktop notifications: the balloon is simply not seen, as on a desktop
            // that hides them.
            r = sd_bus_call_async(bus.get(), nullptr, call.get(), &Item::OnNotified, this, 0);
        }
        // Pushed only for a call that was queued, because OnNotified takes one entry per reply.
        if (r >= 0) unnumbered.push_back(false);
    }

    void Close(uint32_t number) {
        if (number == 0) return;
        sd_bus_call_method_async(bus.get(), nullptr, kNotifyName, kNotifyPath, kNotifyName,
                                 "CloseNotification", nullptr, nullptr, "u", number);
    }

    // Matches replies to unnumbered by order. A balloon shown and removed before its reply leaves
    // [true]; when number 12 arrives, the entry is popped, 12 is closed and notification stays as
    // it was.
    static int OnNotified(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        auto* item = static_cast<Item*>(userdata);
        if (item->unnumbered.empty()) return 0;
        bool close = item->unnumbered.front();
        // Popped before the error check: a failed call has an entry too, and leaving it would
        // shift the flags of later replies.
        item->unnumbered.pop_front();
        uint32_t number = 0;
        if (sd_bus_message_is_method_error(reply, nullptr) || sd_bus_message_read(reply, "u", &number) < 0)
            return 0;
        if (close) {
            item->Close(number);
        } else {
            item->notification = number;
        }
        return 0;
    }

    // The AboutToShow call is answered once the icon's right-button callbacks, which
    // may show the menu, have run: they are queued ahead of the answer.
    void AnswerAfterCallbacks(sd_bus_message* call, const char* signature, bool needUpdate) {
        Mouse(ui_message::kRightButtonDown);
        Mouse(ui_message::kRightButtonUp);
        MessagePtr held(sd_bus_message_ref(call));
        std::weak_ptr<Item*> weak = self;
        std::string types = signature;
        // May run after the Item is gone, so it reaches the Item through self and not through
        // this. The message is shared so that the lambda can be copied; the last copy releases it,
        // even if the task never runs.
        auto answer = [weak, types, needUpdate,
                       held = std::shared_ptr<sd_bus_message>(held.release(), MessageDeleter())]() {
            auto alive = weak.lock();
            if (!alive || *alive == nullptr) return;
            Item* item = *alive;
            if (types == "b") {
                sd_bus_reply_method_return(held.get(), "b", needUpdate);
            } else {
                // One updated id, 0 for the root, and an empty list of errors.
                sd_bus_reply_method_return(held.get(), "aiai", 1, 0, 0);
            }
            // This runs from the loop and not from within Process, so the reply has to be flushed
            // here.
            item->Process();
        };
        if (!loop.PostTask(std::move(answer))) sd_bus_reply_method_return(call, signature, false);
    }
};

namespace {

using Item = StatusNotifierTray::Item;

// Serves the item's properties from its fields at the time of the read. An unlisted name gives
// -ENOENT, which sd-bus turns into an error reply.
int GetItemProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                    void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    std::string_view name = property;
    std::string iconName = item->image ? item->image->themeName : "";
    if (name == "Category") return sd_bus_message_append(reply, "s", "ApplicationStatus");
    if (name == "Id") return sd_bus_message_append(reply, "s", "quvonet");
    if (name == "Title") return sd_bus_message_append(reply, "s", item->options.title.c_str());
    if (name == "Status") return sd_bus_message_append(reply, "s", "Active");
    if (name == "WindowId") return sd_bus_message_append(reply, "i", 0);
    if (name == "IconName") return sd_bus_message_append(reply, "s", iconName.c_str());
    if (name == "IconPixmap") return AppendPixmaps(reply, item->image);
    if (name == "OverlayIconName" || name == "AttentionIconName")
        return sd_bus_message_append(reply, "s", "");
    if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
    if (name == "Menu") return sd_bus_message_append(reply, "o", item->menuPath.c_str());
    if (name == "ToolTip") {
        // Icon name, pixmaps, title and text; the tooltip goes in as the title, with the pixmap
        // array left empty.
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = sd_bus_message_append(reply, "s", iconName.c_str());
        if (r >= 0) r = AppendPixmaps(reply, std::nullopt);
        if (r >= 0) r = sd_bus_message_append(reply, "ss", item->tooltip.c_str(), "");
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    }
    return -ENOENT;
}

// An activation arrives as one call and is played to the window as a mouse move and a double
// click. Both are posted, so the reply does not wait for the window to handle them.
int OnActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    item->Mouse(ui_message::kMouseMove);
    item->Mouse(ui_message::kLeftButtonDoubleClick);
    return sd_bus_reply_method_return(m, "");
}

int OnContextMenu(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    item->Mouse(ui_message::kRightButtonDown);
    item->Mouse(ui_message::kRightButtonUp);
    return sd_bus_reply_method_return(m, "");
}

// Gives the caller an empty reply, where leaving the method out would give an unknown-method
// error.
int OnIgnored(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

// Signatures must agree with what the handlers read and append. CONST marks values fixed for an
// Item's life; icon and tooltip lack it, as Notify changes them. The table needs static storage
// because sd-bus keeps using it after registration.
const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("WindowId", "i", GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("OverlayIconName", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("AttentionIconName", "s", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", GetItemProperty, 0, 0),
    SD_BUS_PROPERTY("ItemIsMenu", "b", GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", GetItemProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", OnActivate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", OnContextMenu, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", OnIgnored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// Menu item ids are the items' positions from 1; 0 is the root.
const TrayMenuItem* MenuItem(const Item& item, int32_t id) {
    // The result is null for the root too, so callers test id 0 themselves. With three items, ids
    // 1 to 3 are valid and 3 maps to index 2.
    if (id < 1 || static_cast<size_t>(id) > item.menu.size()) return nullptr;
    return &item.menu[static_cast<size_t>(id) - 1];
}

// Writes one dictionary entry with its value inside a variant. The value is passed as
// sd_bus_message_append_basic expects it: the characters themselves for "s", the address of an int
// for "b".
int AppendProperty(sd_bus_message* m, const char* key, const char* type, const void* value) {
    int r = sd_bus_message_open_container(m, 'e', "sv");
    if (r >= 0) r = sd_bus_message_append(m, "s", key);
    if (r >= 0) r = sd_bus_message_open_container(m, 'v', type);
    if (r >= 0) r = sd_bus_message_append_basic(m, type[0], value);
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// A null entry is written as the root, which only says that it has children, so callers must sort
// out unknown ids before.
int AppendItemProperties(sd_bus_message* m, const TrayMenuItem* entry) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r < 0) return r;
    if (entry == nullptr) {
        r = AppendProperty(m, "children-display", "s", "submenu");
    } else if (entry->separator) {
        r = AppendProperty(m, "type", "s", "separator");
    } else {
        std::string label = DbusMenuLabel(entry->text);
        // An int because sd-bus reads four bytes for "b", more than a C++ bool need have.
        int enabled = entry->greyed ? 0 : 1;
        r = AppendProperty(m, "label", "s", label.c_str());
        if (r >= 0) r = AppendProperty(m, "enabled", "b", &enabled);
    }
    if (r < 0) return r;
    return sd_bus_message_close_container(m);
}

// Writes one node: id, properties, children. The menu is flat, so the recursion is one level deep:
// for two items, node 0 writes nodes 1 and 2, each with an empty child list.
int AppendNode(sd_bus_message* m, const Item& item, int32_t id, bool withChildren) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_append(m, "i", id);
    if (r >= 0) r = AppendItemProperties(m, MenuItem(item, id));
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    for (size_t i = 0; withChildren && r >= 0 && i < item.menu.size(); ++i) {
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
        if (r >= 0) r = AppendNode(m, item, static_cast<int32_t>(i + 1), false);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// Answers with the revision and the tree under parent. Depth 0 gives the node alone; any other
// value, -1 for unlimited included, gives the root its children. The wanted property names are not
// read, so the full set is sent.
int OnGetLayout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* item = static_cast<Item*>(userdata);
    int32_t parent = 0;
    int32_t depth = 0;
    int r = sd_bus_message_read(m, "ii", &parent, &depth);
    if (r < 0) return r;
    if (parent != 0 && MenuItem(*item, parent) == nullptr) {
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no menu item %d", parent);
    }
    sd_bus_message* rawReply = nullptr;
    r = sd_bus_message_new_method_return(m, &rawReply);
    MessagePtr reply(rawReply);
    if (r >= 0) r = sd_bus_message_append(reply.get(), "u", item->revision);
    if (r >= 0) r = AppendNode(reply.get(), *item, parent, parent == 0 && depth != 0);
    if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
    return r;
}

// Copies the array out, as the pointer belongs to the message. The size is in bytes: 12 bytes make
// 3 ids.
int ReadIds(sd_bus_message* m, std::vector<int32_t>& ids) {
    const void* data = nullptr;
    size_t size = 0;
    int r = sd_bus_message_read_array(m, 'i', &data, &size);
    if (r < 0) return r;
    ids.resize(size / sizeof(int32_t));
    if (!ids.empty()) std::memcpy(ids.data(), data, ids.size() * sizeof(int32_t));
    return r;
}

int OnGetGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    std::vector<int32_t> wanted;
    int r = ReadIds(m, wanted);
    if (r < 0) return r;
    sd_bus_message* rawReply = nullptr;
    r = sd_bus_message_new_method_return(m, &rawReply);
    MessagePtr reply(rawReply);
    if (r >= 0) r = sd_bus_message_open_container(reply.get(), 'a', "(ia{sv})");
    for (int32_t id : wanted) {
        if (r < 0) break;
        // Unknown ids, as from a menu replaced meanwhile, are left out of the reply and do not
        // fail the whole call.
        if (id != 0 && MenuItem(*item, id) == nullptr) continue;
        r = sd_bus_message_open_container(reply.get(), 'r', "ia{sv}");
        if (r >= 0) r = sd_bus_message_append(reply.get(), "i", id);
        if (r >= 0) r = AppendItemProperties(reply.get(), MenuItem(*item, id));
        if (r >= 0) r = sd_bus_message_close_container(reply.get());
    }
    if (r >= 0) r = sd_bus_message_close_container(reply.get());
    if (r >= 0) r = sd_bus_send(nullptr, reply.get(), nullptr);
    return r;
}

// The root and unknown ids give a null entry and end in the error, as does a property the entry
// lacks, such as the label of a separator.
int OnGetProperty(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    auto* item = static_cast<Item*>(userdata);
    int32_t id = 0;
    const char* name = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &name);
    if (r < 0) return r;
    const TrayMenuItem* entry = MenuItem(*item, id);
    std::string_view property = name;
    if (entry != nullptr && property == "label" && !entry->separator) {
        return sd_bus_reply_method_return(m, "v", "s", DbusMenuLabel(entry->text).c_str());
    }
    if (entry != nullptr && property == "enabled")
        return sd_bus_reply_method_return(m, "v", "b", !entry->greyed);
    if (entry != nullptr && property == "type" && entry->separator) {
        return sd_bus_reply_method_return(m, "v", "s", "separator");
    }
    return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s of menu item %d", name, id);
}

// Turns a click into the kCommand message for the window given to ShowMenu. Other events, unknown
// ids, separators and greyed items post nothing, whatever the client sends.
void HandleMenuEvent(Item& item, int32_t id, std::string_view event) {
    if (event != "clicked") return;
    const TrayMenuItem* entry = MenuItem(item, id);
    if (entry == nullptr || entry->separator || entry->greyed) return;
    (void)PostToWindow(item.menuWindow, ui_message::kCommand, entry->command, 0);
}

int OnEvent(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    int32_t id = 0;
    const char* event = nullptr;
    int r = sd_bus_message_read(m, "is", &id, &event);
    if (r < 0) return r;
    HandleMenuEvent(*item, id, event);
    return sd_bus_reply_method_return(m, "");
}

int OnEventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
    if (r < 0) return r;
    // Returns 0 at the end of the array, which ends the loop, and a negative value on an error.
    while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
        int32_t id = 0;
        const char* event = nullptr;
        r = sd_bus_message_read(m, "is", &id, &event);
        if (r >= 0) {
            std::string copy = event;
            // A struct can be left only once its members are consumed, so the two unused ones are
            // skipped.
            r = sd_bus_message_skip(m, "vu");
            if (r >= 0) HandleMenuEvent(*item, id, copy);
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);
        if (r < 0) return r;
    }
    if (r < 0) return r;
    return sd_bus_reply_method_return(m, "ai", 0);
}

// Asked before the menu opens. For the root the answer is held back until the window's callbacks
// have had their chance to call ShowMenu, so the client then fetches the new layout. Other ids
// have no submenu and are answered at once.
int OnAboutToShow(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    int32_t id = 0;
    int r = sd_bus_message_read(m, "i", &id);
    if (r < 0) return r;
    if (id != 0) return sd_bus_reply_method_return(m, "b", 0);
    item->AnswerAfterCallbacks(m, "b", true);
    // Non-zero tells sd-bus that the call is handled, although its reply may still be to come.
    return 1;
}

int OnAboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    std::vector<int32_t> wanted;
    int r = ReadIds(m, wanted);
    if (r < 0) return r;
    // Without the root among the ids there is no menu to refresh, so both returned lists are
    // empty.
    if (std::find(wanted.begin(), wanted.end(), 0) == wanted.end())
        return sd_bus_reply_method_return(m, "aiai", 0, 0);
    item->AnswerAfterCallbacks(m, "aiai", true);
    return 1;
}

int GetMenuProperty(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
                    sd_bus_error*) {
    std::string_view name = property;
    if (name == "Version") return sd_bus_message_append(reply, "u", 3u);
    if (name == "TextDirection") return sd_bus_message_append(reply, "s", "ltr");
    if (name == "Status") return sd_bus_message_append(reply, "s", "normal");
    if (name == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
    return -ENOENT;
}

// The properties are CONST since GetMenuProperty returns literals; a changed menu is announced by
// the LayoutUpdated signal from ShowMenu.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", GetMenuProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", OnGetLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", OnGetGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", OnGetProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", OnEvent, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", OnEventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", OnAboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", OnAboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// A watcher that comes (back) after the icon was added, as when the panel restarts,
// learns of the icon again.
int OnWatcherOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* item = static_cast<Item*>(userdata);
    const char* name = nullptr;
    const char* previous = nullptr;
    const char* owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &previous, &owner) >= 0 && owner != nullptr &&
        owner[0] != '\0') {
        item->RegisterAsync();
    }
    return 0;
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(EventLoop& loop, Options options)
    : loop_(loop), options_(std::move(options)) {}

// Defined here, where Item is a complete type, as deleting it through unique_ptr requires.
StatusNotifierTray::~StatusNotifierTray() = default;

// Uses a connection of its own that closes on return. Mask 0 without a result pointer asks just
// whether the name has an owner. A bus that cannot be opened counts as no watcher.
bool StatusNotifierTray::WatcherPresent(const std::string& busAddress) {
    auto bus = OpenBus(busAddress);
    if (!bus) return false;
    return sd_bus_get_name_creds(bus->get(), kWatcherName, 0, nullptr) >= 0;
}

// The objects are exported before Register, because the desktop may read them as soon as it knows
// the path. The Item enters items_ last; an early return destroys it together with its connection.
Status StatusNotifierTray::Add(const TrayIconData& data) {
    auto bus = OpenBus(options_.busAddress);
    if (!bus) return bus.error();
    auto item = std::make_unique<Item>(loop_, options_, data.id);
    item->bus = std::move(*bus);
    item->window = data.window;
    item->callbackMessage = data.callbackMessage;
    item->image = data.icon;
    item->tooltip = data.tooltip.value_or("");

    sd_bus_slot* slot = nullptr;
    int r = sd_bus_add_object_vtable(item->bus.get(), &slot, item->path.c_str(), kItemInterface, kItemVtable,
                                     item.get());
    item->itemSlot.reset(slot);
    if (r >= 0) {
        r = sd_bus_add_object_vtable(item->bus.get(), &slot, item->menuPath.c_str(), kMenuInterface,
                                     kMenuVtable, item.get());
        item->menuSlot.reset(slot);
    }
    if (r >= 0) {
        r = sd_bus_match_signal(item->bus.get(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", OnWatcherOwner, item.get());
        item->watcherSlot.reset(slot);
    }
    if (r < 0) return ErrorFromErrno(-r);
    if (auto registered = item->Register(); !registered) return registered;

    Item* raw = item.get();
    auto watch =
        loop_.WatchFd(sd_bus_get_fd(raw->bus.get()), FdInterest::kReadable, [raw](short) { raw->Process(); });
    if (!watch) return watch.error();
    raw->watch = *watch;
    if (data.balloon) raw->ShowBalloon(*data.balloon);
    raw->Process();  // what came in during the registration call
    // Stored even if Process has just found the connection broken; the next change then fails and
    // an add replaces the Item.
    items_[data.id] = std::move(item);
    return {};
}

// An add needs an absent or broken icon, the other operations a working one; even a delete of a
// broken icon fails. Fields that are absent from data keep their old values, except that window
// and callback message are taken over each time.
Status StatusNotifierTray::Notify(TrayOperation operation, const TrayIconData& data) {
    auto it = items_.find(data.id);
    if (operation == TrayOperation::kAdd) {
        if (it != items_.end()) {
            if (!it->second->broken) return Error{win32::kInvalidParameter};
            items_.erase(it);
        }
        return Add(data);
    }
    if (it == items_.end() || it->second->broken) return Error{win32::kInvalidParameter};
    if (operation == TrayOperation::kDelete) {
        items_.erase(it);
        return {};
    }
    Item& item = *it->second;
    item.window = data.window;
    item.callbackMessage = data.callbackMessage;
    // Signalled only on a real change, so repeating the same icon does not make the panel read it
    // again.
    if (data.icon && data.icon != item.image) {
        item.image = data.icon;
        item.Emit("NewIcon");
    }
    if (data.tooltip && *data.tooltip != item.tooltip) {
        item.tooltip = *data.tooltip;
        item.Emit("NewToolTip");
    }
    if (data.balloon) item.ShowBalloon(*data.balloon);
    item.Process();
    // Process may have found the connection gone, in which case the change may not have reached
    // the desktop.
    return item.broken ? Status{Error{win32::kInvalidParameter}} : Status{};
}

// The desktop draws the menu, so this only stores and announces it. During an AboutToShow call it
// runs ahead of the held-back answer when the window calls it from the right-button callbacks.
Status StatusNotifierTray::ShowMenu(WindowHandle window, uint32_t iconId, const TrayMenu& menu) {
    auto it = items_.find(iconId);
    if (it == items_.end() || it->second->broken) return Error{win32::kInvalidParameter};
    Item& item = *it->second;
    item.menu = menu;
    item.menuWindow = window;
    // Raised before the signal, so that the signal and the GetLayout replies after it carry the
    // same number.
    ++item.revision;
    sd_bus_emit_signal(item.bus.get(), item.menuPath.c_str(), kMenuInterface, "LayoutUpdated", "ui",
                       item.revision, 0);
    item.Process();
    return {};
}

}  // namespace qv::platform
