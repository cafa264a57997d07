/*
 * Carries out "ipconfig /release" and "/renew" by signalling the DHCP clients of the matching
 * adapters. RunIpconfig parses the arguments, lists the adapters once and signals each match that
 * has a client running. After a release it polls the adapter list until the IPv4 address is gone
 * or the wait runs out; a renew returns without waiting.
 */
#include "platform/netconf/ipconfig_command.h"

#include <cstdio>
#include <thread>

#include "platform/base/text.h"
#include "platform/iphelper/ip_helper.h"
#include "platform/netconf/dhcp_client.h"

namespace qv::platform {
namespace {

constexpr auto kReleaseWait = std::chrono::seconds(5);
constexpr auto kReleasePoll = std::chrono::milliseconds(50);

bool HoldsIpv4(const std::string& interfaceName) {
    auto adapters = GetAdapters();
    // A failed listing counts as no address, which ends the wait in WaitForRelease early.
    if (!adapters) return false;
    for (const NetAdapter& adapter : *adapters) {
        if (adapter.interfaceName != interfaceName) continue;
        for (const AdapterAddress& address : adapter.addresses) {
            if (address.address.IsV4()) return true;
        }
    }
    return false;
}

// As Windows' ipconfig does, a release returns once the address is gone.
void WaitForRelease(const std::string& interfaceName) {
    // The steady clock keeps a change of the system time from stretching or cutting the wait.
    // Running out of time is not reported, so the release still counts as done.
    auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
    while (HoldsIpv4(interfaceName) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kReleasePoll);
}

}  // namespace

Result<IpconfigRequest> ParseIpconfigArguments(const std::vector<std::string>& args) {
    if (args.empty() || args.size() > 2) return Error{win32::kInvalidParameter};
    const std::string& option = args[0];
    if (option.size() < 2 || (option[0] != '/' && option[0] != '-')) return Error{win32::kInvalidParameter};
    IpconfigRequest request;
    std::string word = option.substr(1);
    if (EqualsNoCase(word, "release")) {
        request.action = IpconfigRequest::Action::kRelease;
    } else if (EqualsNoCase(word, "renew")) {
        request.action = IpconfigRequest::Action::kRenew;
    } else {
        return Error{win32::kInvalidParameter};
    }
    if (args.size() == 2) {
        if (args[1].empty() || args[1].size() > 255) return Error{win32::kInvalidParameter};
        // Read as unsigned, so the bytes of a UTF-8 name (0x80 and up) are not taken for negative
        // values below 0x20.
        for (unsigned char c : args[1]) {
            if (c < 0x20 || c == 0x7F) return Error{win32::kInvalidParameter};
        }
        request.adapter = args[1];
    }
    return request;
}

int RunIpconfig(const std::vector<std::string>& args) {
    auto request = ParseIpconfigArguments(args);
    if (!request) {
        std::fputs("ipconfig: the command is not one this system knows\n", stderr);
        return 1;
    }
    auto adapters = GetAdapters();
    if (!adapters) {
        std::fputs("ipconfig: the adapters cannot be listed\n", stderr);
        return 1;
    }
    const DhcpSignal signal =
        request->action == IpconfigRequest::Action::kRelease ? DhcpSignal::kRelease : DhcpSignal::kRenew;
    bool any = false;
    bool failed = false;
    for (const NetAdapter& adapter : *adapters) {
        if (!request->adapter.empty() && !EqualsNoCase(adapter.friendlyName, request->adapter)) continue;
        // Adapters without a running client are passed over and do not make the command fail.
        if (!DhcpClientRuns(adapter.interfaceName)) continue;
        any = true;
        // One failure is remembered while the remaining adapters still get their signal; the exit
        // code is then 1.
        if (!SignalDhcpClient(adapter.interfaceName, signal)) {
            failed = true;
        } else if (signal == DhcpSignal::kRelease) {
            WaitForRelease(adapter.interfaceName);
        }
    }
    // Reached both for an unknown name and for a known adapter without a DHCP client.
    if (!any) {
        std::fputs("ipconfig: no adapter is in a state that allows this operation\n", stderr);
        return 1;
    }
    return failed ? 1 : 0;
}

}  // namespace qv::platform
