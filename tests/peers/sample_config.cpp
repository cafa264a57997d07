// Writes a sample installation's qvclient.dat, connection.dat (one connection, "home",
// not connected at start) and user.dat (both log channels on) into a folder; for the demo
// and the end-to-end tests, the connection's broker, account and tunnel settings too, and
// the adapter's device node as the installation package makes it.
//
// Usage: qv_sample_config FOLDER [keepconnect] [options]
//   --broker URI          the connection's broker (default https://broker.example/cgi-bin/broker)
//   --user NAME           the account (default alice@example.com)
//   --password TEXT       its password (default connection-secret-1)
//   --layer hub|ppp       the tunnel variant (default ppp)
//   --plain               plain TCP to the tunnel server (default TLS)
//   --no-cert-check       the server certificate is not checked
//   --retry-time SECONDS  the reconnect time (default 60)
//   --ctrl-server URL     the control server (the web account service) for IPv4 connections
//   --ctrl-server-v6 URL  and for IPv6 connections
//   --latest-list URL     the folder URL of the update list
//   --adapter             adds the adapter's device node (hardware id "qvdrv") to the device
//                         store of QUVONET_STATE_DIR, unless one is there already
#include "tests/support/sample_config.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/netdev/device_store.h"

namespace {

constexpr const char* kUsage =
    "usage: qv_sample_config FOLDER [keepconnect] [--broker URI] [--user NAME] [--password TEXT]\n"
    "       [--layer hub|ppp] [--plain] [--no-cert-check] [--retry-time SECONDS] [--ctrl-server URL]\n"
    "       [--ctrl-server-v6 URL] [--latest-list URL] [--adapter]\n";

// The installation's first adapter, as the installation package adds it.
bool AddAdapter(const std::string& hardwareId) {
    qv::platform::DeviceStore store;
    auto devices = store.List();
    if (devices.ok()) {
        for (const auto& device : *devices)
            for (const std::string& id : device.hardwareIds)
                if (id == hardwareId) return true;
    }
    auto added = store.Add(hardwareId, "Quvo LAN Adapter");
    if (!added.ok()) return false;
    std::printf("adapter %s %s\n", added->interfaceName.c_str(), added->netCfgInstanceId.c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    qvtest::SampleConfig config;
    qvtest::SampleConnection& home = config.connections[0];
    bool adapter = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "keepconnect") {
            home.keepConnect = true;
        } else if (arg == "--plain") {
            home.encryption = false;
        } else if (arg == "--no-cert-check") {
            home.serverCertCheck = false;
        } else if (arg == "--adapter") {
            adapter = true;
        } else if (arg == "--broker" && hasValue) {
            home.broker = argv[++i];
        } else if (arg == "--user" && hasValue) {
            home.user = argv[++i];
        } else if (arg == "--password" && hasValue) {
            home.password = argv[++i];
        } else if (arg == "--layer" && hasValue &&
                   (std::string(argv[i + 1]) == "hub" || std::string(argv[i + 1]) == "ppp")) {
            home.layer = std::string(argv[++i]) == "hub" ? CONN_LAYER_HUB : CONN_LAYER_PPP;
        } else if (arg == "--ctrl-server" && hasValue) {
            config.ctrlServer = argv[++i];
        } else if (arg == "--ctrl-server-v6" && hasValue) {
            config.ctrlServerV6 = argv[++i];
        } else if (arg == "--latest-list" && hasValue) {
            config.latestList = argv[++i];
        } else if (arg == "--retry-time" && hasValue && std::atoi(argv[i + 1]) > 0) {
            config.retryTime = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "qv_sample_config: bad argument %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
    }
    if (!qvtest::WriteSampleConfiguration(argv[1], config)) {
        std::fprintf(stderr, "qv_sample_config: the documents could not be written in %s\n", argv[1]);
        return 1;
    }
    if (adapter && !AddAdapter(config.hardwareId)) {
        std::fputs("qv_sample_config: the adapter's device node could not be added\n", stderr);
        return 1;
    }
    return 0;
}
