#pragma once

#include <cstdint>
#include <string>

#include "common/config_file_version.h"
#include "common/config_zr_client_client_info.h"
#include "common/config_zr_client_network_info.h"
#include "common/config_zr_client_server_info.h"
#include "common/config_zr_client_time_info.h"
#include "common/xml_config_file.h"

inline constexpr const char* CLIENT_FILE_NAME = "qvclient.dat";
inline constexpr const char* CLIENT_ROOT_TAG = "zrclient";
inline constexpr uint32_t CLIENT_FILE_VERSION = 1;  // the highest read, and the one written

// qvclient.dat: what the installation fixes about the product. Base64 text of the
// Blowfish-encrypted XML, keyed by the ClientFileKey setting (see config_key_text.h).
class CConfigZRClient : public CXMLConfigFile {
public:
    CConfigZRClient();

    CConfigZRClientNetworkInfo* GetNetworkInfo() { return &network_; }
    CConfigZRClientServerInfo* GetServerInfo() { return &server_; }
    CConfigZRClientClientInfo* GetClientInfo() { return &client_; }
    CConfigZRClientTimeInfo* GetTimeInfo() { return &time_; }
    uint32_t GetFileVersion() const { return version_.GetFileVersion(); }

protected:
    bool SetParam() override;
    bool GetParam() override;
    std::string GetRootTagName() const override { return CLIENT_ROOT_TAG; }

private:
    CConfigFileVersion version_;
    CConfigZRClientNetworkInfo network_;
    CConfigZRClientServerInfo server_;
    CConfigZRClientClientInfo client_;
    CConfigZRClientTimeInfo time_;
};
