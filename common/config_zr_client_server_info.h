#pragma once

#include <string>

#include "common/xml_exchange_data.h"

class CXMLElement;

// The environment-check page a new client file names until the installed file says
// otherwise.
inline constexpr const char* CLIENT_DEFAULT_ENVCHECKTOOL = "https://www.quvonet.example/envcheck/";

// The "server" section of qvclient.dat: the addresses of the update list and page, the
// environment-check page and the control servers, and the start-with-the-desktop setting.
class CConfigZRClientServerInfo : public CXMLExchangeData {
public:
    std::string GetLatestList() const { return latestlist_; }
    std::string GetUpdatePage() const { return updatepage_; }
    std::string GetCtrlServer() const { return ctrlserver_; }
    std::string GetCtrlServerV6() const { return ctrlserverV6_; }
    std::string GetEnvCheckTool() const { return envchecktool_; }
    bool GetStartup() const { return startup_; }

    void SetLatestList(std::string value) { latestlist_ = std::move(value); }
    void SetUpdatePage(std::string value) { updatepage_ = std::move(value); }
    void SetCtrlServer(std::string value) { ctrlserver_ = std::move(value); }
    void SetCtrlServerV6(std::string value) { ctrlserverV6_ = std::move(value); }
    void SetEnvCheckTool(std::string value) { envchecktool_ = std::move(value); }
    void SetStartup(bool on) { startup_ = on; }

    bool ToXML(CXMLElement& parent);
    bool FromXML(CXMLElement& parent);

private:
    std::string latestlist_;
    std::string updatepage_;
    std::string ctrlserver_;
    std::string ctrlserverV6_;
    std::string envchecktool_ = CLIENT_DEFAULT_ENVCHECKTOOL;
    bool startup_ = false;
};
