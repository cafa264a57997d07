#pragma once

// A dbus-daemon of a test's own, started on a socket in the file system (which programs
// in other network namespaces reach too), with no service activation and everything
// allowed. It ends by its process id with the object.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <string>

namespace qvtest {

class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // The bus's address (DBUS_SESSION_BUS_ADDRESS for its programs); empty when the
    // daemon did not start.
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

// A fresh client connection to the bus at that address, or null.
sd_bus* ConnectBus(const std::string& address);

}  // namespace qvtest
