#pragma once

#include <cstdint>

#include "common/xml_exchange_data.h"

class CXMLElement;

// The tunnel MTU is kept within what the tunnel and the adapter take.
inline constexpr int32_t CLIENT_MTU_MIN = 128;
inline constexpr int32_t CLIENT_MTU_MAX = 4095;
inline constexpr int32_t CLIENT_DEFAULT_MTU = 4095;

// The "network" section of qvclient.dat: the MTU each session's tunnel gets and the flag
// passed to each session.
class CConfigZRClientNetworkInfo : public CXMLExchangeData {
public:
    int32_t GetMTU() const { return mtu_; }
    bool GetRoutedupl() const { return routedupl_; }

    // Stores the value limited to CLIENT_MTU_MIN..CLIENT_MTU_MAX; the log shows it as asked.
    void SetMTU(int32_t mtu);
    void SetRoutedupl(bool on) { routedupl_ = on; }

    bool ToXML(CXMLElement& parent);
    // The MTU is limited after reading, whether or not the file had one.
    bool FromXML(CXMLElement& parent);

private:
    int32_t mtu_ = CLIENT_DEFAULT_MTU;
    bool routedupl_ = false;
};
