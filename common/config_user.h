#pragma once

#include <cstdint>
#include <string>

#include "common/config_file_version.h"
#include "common/config_user_log_info.h"
#include "common/config_user_proxy_info.h"
#include "common/config_user_sc_info.h"
#include "common/xml_config_file.h"

// The version that user.dat is written with, and the highest that is read.
inline constexpr uint32_t CONFIG_USER_VERSION = 2;
inline constexpr const char* CONFIG_USER_FILE_NAME = "user.dat";

// user.dat, the user's own settings: the log, the user interface's window position and
// the proxy. Plain XML without the Base64 and Blowfish layers, so the file on disk is the
// declaration, the XML and a final zero byte.
class CConfigUser : public CXMLConfigFile {
public:
    CConfigUser();

    CConfigUserLogInfo* GetLogInfo() { return &logInfo_; }
    CConfigUserSCInfo* GetSCInfo() { return &scInfo_; }
    CConfigUserProxyInfo* GetProxyInfo() { return &proxyInfo_; }
    // The version last read or written.
    uint32_t GetFileVersion() const { return version_.GetFileVersion(); }

protected:
    bool SetParam() override;
    bool GetParam() override;
    std::string GetRootTagName() const override { return "user"; }

private:
    CConfigFileVersion version_;
    CConfigUserLogInfo logInfo_;
    CConfigUserSCInfo scInfo_;
    CConfigUserProxyInfo proxyInfo_;
};
