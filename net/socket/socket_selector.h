#pragma once

#include <vector>

#include "net/socket/socket_interface.h"

namespace Kvor::Net {

// Waits until one of a list of sockets is ready. The library's threads share it.
class CSocketSelector {
public:
    static constexpr int EVENT_READ = 1;
    static constexpr int EVENT_WRITE = 16;
    // The connect failed or the connection broke.
    static constexpr int EVENT_EXCEPTION = 256;

    // Appends an entry; events is EVENT_READ, EVENT_WRITE or both.
    void Add(CSocketInterface* socket, int events);
    // Removes the first entry of the socket.
    void Remove(CSocketInterface* socket);

    // Waits up to the time given; returns null on time-out, or the first entry's socket in
    // list order that is ready, with EVENT_EXCEPTION when its connection failed, else
    // EVENT_READ when it is readable (an orderly close counts: recv then reports it), else
    // EVENT_WRITE. A poll failure other than an interruption counts as a time-out.
    CSocketInterface* Wait(long seconds, long microseconds, int* event);

private:
    struct Entry {
        CSocketInterface* socket;
        int events;
    };
    std::vector<Entry> entries_;
};

}  // namespace Kvor::Net
