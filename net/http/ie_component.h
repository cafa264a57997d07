#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/http/http_base.h"

namespace Kvor::Util {

// HTTP through the system's browser component: its own TLS settings (certificates checked
// against the system's store) and, on request, the system's proxy settings. The TLS and
// proxy setters of the base do nothing here; the proxy comes with the constructor.
class CIEComponent : public CHttpBase {
public:
    // Connection modes, tried in this order as far as they are set.
    static constexpr int MODE_CONFIGURED_PROXY = 1;  // the proxy given, or direct without one
    static constexpr int MODE_SYSTEM_PROXY = 2;      // the system's proxy settings
    static constexpr int MODE_DIRECT = 4;
    static constexpr const char* DEFAULT_POST_TYPE = "application/x-www-form-urlencoded; charset=UTF-8";

    explicit CIEComponent(const std::string& proxyHost = "", uint16_t proxyPort = 0,
                          const std::string& proxyUser = "", const std::string& proxyPassword = "");
    ~CIEComponent() override;

    int GetToFile(const std::string& url, const std::string& fileName) override;
    int GetToString(const std::string& url, std::string& out) override;
    int Post(const std::string& url, const std::string& body, std::string& out) override;

    void SetConnectionModes(int modes) { modes_ = modes; }
    int GetConnectionModes() const { return modes_; }
    void SetIgnoreCertErrors(bool ignore) { ignoreCertErrors_ = ignore; }

private:
    class Reply;
    enum class Via { kConfigured, kSystem, kDirect };

    int Request(const std::string& url, const std::string* postBody, const std::string* fileName,
                std::string& out);
    // The modes in turn; throws CancelException.
    int RunModes(const std::string& url, const std::string& scheme, const std::string* postBody,
                 const std::string* fileName, std::string& out);
    // One request; a failure of the component gives HTTP_ERROR_INET and -1.
    int Attempt(Via via, const std::string& url, const std::string* postBody, const std::string* fileName,
                std::string& out);

    std::atomic<int> modes_ = MODE_CONFIGURED_PROXY;
    std::atomic<bool> ignoreCertErrors_ = false;
};

}  // namespace Kvor::Util
