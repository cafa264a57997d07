#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "app/web/check_action.h"

// Checks that a URL (the control server) answers at all: any complete HTTP exchange,
// whatever its status, counts. A failure keeps the browser component's error number
// (12029 cannot connect, 12007 name not resolved, 12045 untrusted authority ...); a URL
// that is no http or https URL fails with error 0.
class HTTPCheckAction : public CheckAction {
public:
    HTTPCheckAction(std::string name, std::string key, std::string url);

    // "name to URL".
    std::string Describe() const override;
    void Run() override;
    // "key=state&key_URL=URL".
    std::string Report() override;

    uint32_t GetErrorCode() const { return m_errorCode; }
    // A run under way ends (failed) soon after the flag is set.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    void SetIgnoreCertErrors(bool ignore) { m_ignoreCertErrors = ignore; }

private:
    uint32_t m_errorCode = 0;
    std::string m_url;
    const std::atomic<bool>* m_stop = nullptr;
    bool m_ignoreCertErrors = false;
};
