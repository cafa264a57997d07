#pragma once

#include <memory>
#include <vector>

namespace qv::drvhost {

class DeviceConnection;

// While one lives on a thread, the completions that thread brings about are gathered
// per connection and sent when it ends, one datagram for many, instead of one each.
// The host opens one around a burst of frames from the link and around the requests
// of one datagram from a program. Scopes nest; the outermost sends.
class CompletionBatchScope {
public:
    CompletionBatchScope();
    ~CompletionBatchScope();
    CompletionBatchScope(const CompletionBatchScope&) = delete;
    CompletionBatchScope& operator=(const CompletionBatchScope&) = delete;

    // True when a scope is open on this thread: the connection's completions are sent
    // when it ends (the connection is kept until then).
    static bool Join(std::shared_ptr<DeviceConnection> connection);
    // Sends what the scope open on this thread gathered so far (before the thread waits
    // for something that may need the program to have them).
    static void SendNow();

private:
    void SendJoined();

    CompletionBatchScope* outer_;
    // The thread's lists, kept from one scope to the next so a burst allocates nothing.
    std::vector<std::shared_ptr<DeviceConnection>>& joined_;
    std::vector<std::shared_ptr<DeviceConnection>>& sending_;
};

}  // namespace qv::drvhost
