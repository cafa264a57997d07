#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/base/result.h"
#include "platform/process/process.h"

namespace qv::platform {

// The DHCP client of one adapter (busybox udhcpc in the foreground), playing the part
// of Windows' own DHCP client: it runs while the adapter's medium is connected, asks
// for the adapter's IPv4 address, routes (option 249 and 121) and DNS servers, and
// hands each lease to the event program, which applies it. Its pid file in the runtime
// folder lets `ipconfig /release` reach it.
class DhcpClient {
public:
    // Starts the client on the interface; a client of an earlier run still on it is
    // ended first. kFileNotFound without busybox.
    static Result<DhcpClient> Start(const std::string& interfaceName, const std::string& eventProgram);

    DhcpClient(DhcpClient&&) noexcept = default;
    DhcpClient& operator=(DhcpClient&&) noexcept = default;
    ~DhcpClient();

    // Ends the client and takes back what its lease gave the interface.
    void Stop();
    const std::string& interfaceName() const { return interfaceName_; }

private:
    DhcpClient(std::string interfaceName, Process process)
        : interfaceName_(std::move(interfaceName)), process_(std::move(process)) {}

    std::string interfaceName_;
    std::optional<Process> process_;
};

enum class DhcpSignal { kRelease, kRenew };

// Tells the interface's running client to release or renew its lease (the client's
// identity is checked through its pidfd before the signal). kFileNotFound when no
// client runs there.
Status SignalDhcpClient(const std::string& interfaceName, DhcpSignal signal);

// Ends a client of ours on the interface that no DhcpClient object holds (one of a
// process that is gone) and removes its pid file; nothing to do is no failure.
Status EndDhcpClient(const std::string& interfaceName);

// Whether a client of ours runs on the interface.
bool DhcpClientRuns(const std::string& interfaceName);

// The pid file of an interface's client.
std::string DhcpPidFile(const std::string& interfaceName);

}  // namespace qv::platform
