#pragma once

// A sample installation's three configuration documents, written through the common
// library's own classes: for the service's tests and for the demo's throw-away
// installation (tests/peers/sample_config.cpp). Link qv_common.

#include <cstdint>
#include <string>
#include <vector>

#include "common/config_connection_list.h"
#include "common/config_file.h"
#include "common/config_user.h"
#include "common/config_zr_client.h"

namespace qvtest {

struct SampleConnection {
    std::string name;
    bool keepConnect = false;
    std::string user = "alice@example.com";
    std::string password = "connection-secret-1";
    uint32_t brokerNumber = 0;
    // The broker (stored at index 0; brokerNumber may point elsewhere), the tunnel variant (CONN_LAYER_HUB or
    // CONN_LAYER_PPP), TLS to the tunnel server and the check of the server's certificate.
    std::string broker = "https://broker.example/cgi-bin/broker";
    int32_t layer = CONN_LAYER_PPP;
    bool encryption = true;
    bool serverCertCheck = true;
};

struct SampleConfig {
    std::string pipeScToSvc = "qvsctosvc";  // the client writes, the service reads
    std::string pipeSvcToSc = "qvsvctosc";  // the service writes, the client reads
    std::string adapterName = "Quvo LAN Adapter";
    std::string hardwareId = "qvdrv";
    int32_t retryTime = 60;
    // The control server (the web account service) for IPv4 and IPv6 connections.
    std::string ctrlServer;
    std::string ctrlServerV6;
    // The update list's folder URL (empty: none).
    std::string latestList;
    std::vector<SampleConnection> connections = {{"home"}};
    std::string logPath = "quvonet.log";
    bool log = true;
    bool debugLog = true;
};

// Writes qvclient.dat, connection.dat and user.dat into the folder (the process's
// configuration folder is that folder afterwards). False when one could not be written.
inline bool WriteSampleConfiguration(const std::string& folder, const SampleConfig& config) {
    SetConfigFolder(folder);
    CConfigZRClient client;
    CConfigZRClientClientInfo& info = *client.GetClientInfo();
    info.SetProduct("Quvonet");
    info.SetName(config.adapterName);
    info.SetHardwareId(config.hardwareId);
    info.SetPipeScToSvc(config.pipeScToSvc);
    info.SetPipeSvcToSc(config.pipeSvcToSc);
    client.GetTimeInfo()->SetRetrytime(config.retryTime);
    client.GetServerInfo()->SetCtrlServer(config.ctrlServer);
    client.GetServerInfo()->SetCtrlServerV6(config.ctrlServerV6);
    client.GetServerInfo()->SetLatestList(config.latestList);
    if (!client.Save()) return false;

    CConfigConnectionList connections;
    for (const SampleConnection& sample : config.connections) {
        CConfigConnectionConInfo* item = connections.AddConnectionItem();
        if (!item || !item->SetName(sample.name) || !item->SetUser(sample.user) ||
            !item->SetPassword(sample.password) || !item->SetBroker(sample.broker))
            return false;
        item->SetKeepconnect(sample.keepConnect);
        item->SetBrokerNumber(sample.brokerNumber);
        item->SetLayer(sample.layer);
        item->SetEncryption(sample.encryption);
        item->SetServerCertCheck(sample.serverCertCheck);
    }
    if (!connections.Save()) return false;

    CConfigUser user;
    CConfigUserLogInfo& log = *user.GetLogInfo();
    log.SetPathname(config.logPath);
    log.SetLog(config.log ? 1 : 0);
    log.SetLevel(USER_LOG_LEVEL_INFO);
    log.SetCategory(USER_LOG_CATEGORY_ALL);
    log.SetDebugLog(config.debugLog ? 1 : 0);
    log.SetDebugLevel(USER_LOG_LEVEL_INFO);
    log.SetDebugCategory(USER_LOG_CATEGORY_ALL);
    return user.Save();
}

}  // namespace qvtest
