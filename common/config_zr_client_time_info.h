#pragma once

#include <cstdint>

#include "common/xml_exchange_data.h"

class CXMLElement;

inline constexpr int32_t CLIENT_DEFAULT_UPDATECHECK = 24;
inline constexpr int32_t CLIENT_DEFAULT_KEEPALIVE = 60;
inline constexpr int32_t CLIENT_DEFAULT_RETRYTIME = 60;
inline constexpr int32_t CLIENT_DEFAULT_RETRYCOUNT = 3;

// The "time" section of qvclient.dat. The values are kept as stored, without limits: a
// retry time of 0 stays 0, and whoever schedules a reconnect from it guards against it.
class CConfigZRClientTimeInfo : public CXMLExchangeData {
public:
    int32_t GetUpdatecheck() const { return updatecheck_; }
    int32_t GetKeepalive() const { return keepalive_; }
    int32_t GetRetrytime() const { return retrytime_; }
    int32_t GetRetrycount() const { return retrycount_; }

    void SetUpdatecheck(int32_t value);
    void SetKeepalive(int32_t value);
    void SetRetrytime(int32_t value);
    void SetRetrycount(int32_t value);

    bool ToXML(CXMLElement& parent);
    bool FromXML(CXMLElement& parent);

private:
    int32_t updatecheck_ = CLIENT_DEFAULT_UPDATECHECK;
    int32_t keepalive_ = CLIENT_DEFAULT_KEEPALIVE;
    int32_t retrytime_ = CLIENT_DEFAULT_RETRYTIME;
    int32_t retrycount_ = CLIENT_DEFAULT_RETRYCOUNT;
};
