#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/xml_exchange_data.h"

class CXMLElement;

// The broker table of a connection: "broker" is index 0, "broker_1" to "broker_31" follow.
inline constexpr uint32_t CONN_BROKER_COUNT = 32;

// Tunnel variants of the "layer" element.
inline constexpr int32_t CONN_LAYER_NONE = 0;
inline constexpr int32_t CONN_LAYER_HUB = 1;
inline constexpr int32_t CONN_LAYER_PPP = 2;

// One connection of connection.dat: its name, tunnel variant and transport, account,
// connect options and broker addresses.
//
// Names, user names and passwords travel later as lines of the pipe commands, so their
// setters refuse CR, LF and NUL. The password is never logged.
class CConfigConnectionConInfo : public CXMLExchangeData {
public:
    CConfigConnectionConInfo();
    CConfigConnectionConInfo(const CConfigConnectionConInfo&) = default;
    CConfigConnectionConInfo& operator=(const CConfigConnectionConInfo&) = default;
    ~CConfigConnectionConInfo() override;

    std::string GetName() const { return name_; }
    // The broker at index brokernumber; an empty text while the number lies outside the
    // table (a number read from a file is kept as it stands).
    std::string GetBroker() const;
    std::string GetBrokerV6() const { return brokerV6_; }
    std::string GetUser() const { return username_; }
    std::string GetPassword() const { return password_; }
    bool GetKeepconnect() const { return keepconnect_; }
    bool GetServerCertCheck() const { return servercertcheck_; }
    bool GetEncryption() const { return encryption_; }
    bool GetV6Conn() const { return v6conn_; }
    int32_t GetLayer() const { return layer_; }
    uint32_t GetBrokerNumber() const { return brokernumber_; }

    // False, with a warning and nothing changed, for a text holding CR, LF or NUL.
    bool SetName(std::string_view name);
    bool SetUser(std::string_view user);
    bool SetPassword(std::string_view password);
    // Stores at index brokernumber; false, with a warning and nothing changed, while the
    // number lies outside the table.
    bool SetBroker(std::string_view broker);
    void SetBrokerV6(std::string_view broker);
    void SetBrokerNumber(uint32_t number);
    void SetLayer(int32_t layer);
    void SetEncryption(bool on);
    void SetKeepconnect(bool on);
    void SetV6Conn(bool on);
    void SetServerCertCheck(bool on);

    bool ToXML(CXMLElement& parent);
    bool FromXML(CXMLElement& parent);

private:
    std::string name_;
    int32_t layer_ = CONN_LAYER_PPP;
    bool encryption_ = true;  // TLS
    std::array<std::string, CONN_BROKER_COUNT> brokers_;
    std::string brokerV6_;
    std::string username_;
    std::string password_;
    bool keepconnect_ = true;
    bool v6conn_ = false;
    bool servercertcheck_ = true;
    uint32_t brokernumber_ = 0;
};
