#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/config_connection_list.h"
#include "net/protocol/zr_client_interface.h"

class CSupportOutput;

// The network part of the report: the interface configuration, the route table, and for
// every configured connection a route trace to its broker, a broker query made as the
// service makes it (through the user's proxy), a route trace to the tunnel server the
// broker names and that server's ports. It is the connections document of the
// installation, holding the tunnel client of its latest broker query.
class CConnectionDiagnostics : public CConfigConnectionList {
public:
    // Loads connection.dat from the configuration folder (a missing or unreadable file
    // leaves the list empty); installFolder holds "cert/ca-bundle.crt".
    CConnectionDiagnostics(CSupportOutput& output, std::string installFolder);
    ~CConnectionDiagnostics() override;

    void PrintInterfaceConfig();
    void PrintRouteTable();
    void RunConnectionTests();
    // True when the broker named a server: its address and ports.
    bool QueryBroker(const std::string& uri, const CConfigConnectionConInfo& item, std::string& serverAddress,
                     std::vector<uint16_t>& serverPorts);
    // Gives the current tunnel client the proxy of user.dat, chosen as the service does.
    void SetProxyFromUserFile();

    // The host part of a broker URI: what follows "://" up to the next "/" (unless that is
    // its first character), a port included; nothing when the URI is empty or holds no
    // "://" at its first ":".
    static std::optional<std::string> BrokerHostText(std::string_view uri);
    // A host goes to the trace as one argument; one that could read as an option or holds
    // blanks or control characters is refused.
    static bool IsTraceableHost(std::string_view host);

private:
    // The traces and the query for one broker URI; false when the URI is no use, which
    // ends this connection's tests.
    bool TestBroker(const std::string& uri, const CConfigConnectionConInfo& item);
    void TraceRoute(const std::string& host);

    CSupportOutput& output_;
    std::string installFolder_;
    std::unique_ptr<Kvor::ZR::Protocol::CZRClientInterface> client_;
};
