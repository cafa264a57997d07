#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/xml_exchange_data.h"

class CXMLElement;

// connselect: no proxy, the configured proxy; any other value takes the system's settings.
inline constexpr int32_t PROXY_CONNSELECT_NONE = 0;
inline constexpr int32_t PROXY_CONNSELECT_CONFIGURED = 1;

// A protected password on disk: U+FDD0, then "protected:" and the sealed text of the
// machine-bound protection. U+FDD0 is a Unicode noncharacter: no password that is typed,
// sent through the pipe commands or given to a proxy (always in the ANSI code page) holds
// it, so a readable password is never mistaken for a protected one. The file's code page
// cannot hold it either, so it appears in the file as "&#64976;".
inline constexpr std::string_view PROXY_PASSWORD_MARK = "\xEF\xB7\x90";
inline constexpr std::string_view PROXY_PASSWORD_PROTECTED = "\xEF\xB7\x90protected:";
// The purpose label of the protection: a key of its own for the proxy password.
inline constexpr std::string_view PROXY_PASSWORD_PURPOSE = "Quvonet user.dat proxy password";

// The "proxy" element of user.dat: how the service's connections reach the Internet.
// Each session of the service takes its own copy.
//
// The password is never written in readable form: ToXML stores it protected for this
// machine, and fails (so the file is not saved) when it cannot be protected. FromXML takes
// a protected value back to the password and any other value as the password itself; a
// protected value that does not open here gives an empty password and a warning, and is
// written back unchanged until the password is set again.
class CConfigUserProxyInfo : public CXMLExchangeData {
public:
    CConfigUserProxyInfo() = default;
    CConfigUserProxyInfo(const CConfigUserProxyInfo&) = default;
    CConfigUserProxyInfo& operator=(const CConfigUserProxyInfo&) = default;

    bool ToXML(CXMLElement& parent);
    // Always true: an element that cannot be got keeps its member.
    bool FromXML(CXMLElement& parent);

    int32_t GetConnSelect() const { return connselect_; }
    const std::string& GetProxyHost() const { return proxyHost_; }
    uint16_t GetProxyPort() const { return proxyPort_; }
    bool GetProxyAuth() const { return proxyAuth_; }
    const std::string& GetProxyUser() const { return proxyUser_; }
    const std::string& GetProxyPassword() const { return proxyPassword_; }

    void SetConnSelect(int32_t connselect) { connselect_ = connselect; }
    void SetProxyHost(std::string_view host) { proxyHost_ = host; }
    void SetProxyPort(uint16_t port) { proxyPort_ = port; }
    void SetProxyAuth(bool on) { proxyAuth_ = on; }
    void SetProxyUser(std::string_view user) { proxyUser_ = user; }
    // Never logged.
    void SetProxyPassword(std::string_view password);

private:
    void ReadPassword(CXMLElement& parent);
    bool WritePassword(CXMLElement& parent);

    int32_t connselect_ = PROXY_CONNSELECT_NONE;
    std::string proxyHost_;
    uint16_t proxyPort_ = 0;
    bool proxyAuth_ = false;
    std::string proxyUser_;
    std::string proxyPassword_;
    // The protected value that did not open on this machine, kept for the next save.
    std::string unopenedPassword_;
};
