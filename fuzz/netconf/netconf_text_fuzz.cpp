// The texts the translators read: a command line (split, then read as netsh's and
// ipconfig's arguments), a resolv.conf and a DHCP lease's values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/netconf/dhcp_event.h"
#include "platform/netconf/ipconfig_command.h"
#include "platform/netconf/netsh_command.h"
#include "platform/netconf/resolver.h"
#include "platform/process/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto args = qv::platform::SplitCommandLine(text);
    if (!args.empty()) {
        // The first word stands for the program and is dropped; begin() + 1 is valid only because
        // args is not empty here.
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (auto request = qv::platform::ParseNetshArguments(rest)) (void)request->prefix.ToString();
        (void)qv::platform::ParseIpconfigArguments(rest);
    }
    // Works on the raw input again, not on the split words, so line breaks reach the reader as
    // they came.
    std::string stripped = qv::platform::StripManagedBlock(text);
    (void)qv::platform::ParseNameservers(stripped);
    auto words = args;
    // Gives exactly four words, so the indexes below exist: two words leave [2] and [3] empty, six
    // lose the last two. The second word serves as both mask and subnet.
    words.resize(4);
    (void)qv::platform::ParseDhcpLease({{"ip", words[0]},
                                        {"mask", words[1]},
                                        {"dns", words[2]},
                                        {"msstaticroutes", words[3]},
                                        {"subnet", words[1]}});
    return 0;
}
