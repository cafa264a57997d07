#pragma once

// A desktop session of a test's own: a private dbus-daemon with a StatusNotifierWatcher
// and a notification server on it, as a panel provides them, and a way to read the tray
// icons that register there.

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_bus.h"

namespace qvtest {

class SessionDesktop {
public:
    struct Item {
        std::string sender;  // the item's unique bus name
        std::string path;    // its object path
    };
    struct Icon {
        std::string tooltip;
        int width = 0;
        int height = 0;
        std::vector<uint32_t> argb;
    };

    SessionDesktop();
    ~SessionDesktop();
    SessionDesktop(const SessionDesktop&) = delete;
    SessionDesktop& operator=(const SessionDesktop&) = delete;

    bool Ok() const { return ok_; }
    // DBUS_SESSION_BUS_ADDRESS for the programs of this session.
    const std::string& Address() const { return daemon_.Address(); }

    // The first item that registered, once one did within the time.
    std::optional<Item> WaitForItem(std::chrono::milliseconds limit);
    // What the item shows now, read over the bus as a panel reads it.
    std::optional<Icon> ReadIcon(const Item& item);
    // The balloons shown so far ("title|text").
    std::vector<std::string> Balloons();

private:
    void Serve();
    static int OnRegisterItem(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnCloseNotification(sd_bus_message* m, void* userdata, sd_bus_error* error);

    static const sd_bus_vtable kWatcherVtable[];
    static const sd_bus_vtable kNotifyVtable[];

    PrivateBus daemon_;
    sd_bus* bus_ = nullptr;
    int stop_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Item> items_;
    std::vector<std::string> balloons_;
    uint32_t nextNotification_ = 1;
};

}  // namespace qvtest
