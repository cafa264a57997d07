#pragma once

// The https update server of the updater's tests (tests/updater/update_server.py) with
// a certificate for localhost from an authority made for the test.

#include <map>
#include <memory>
#include <string>

#include "tests/peers/child_process.h"
#include "tests/peers/test_pki.h"
#include "tests/support/test_env.h"

namespace updatertest {

class UpdateServer {
public:
    // Null when it cannot start; why says why.
    static std::unique_ptr<UpdateServer> Start(std::string* why);

    std::string Url(const std::string& path) const;
    void AddFile(const std::string& name, const std::string& bytes) const;
    // The file of the authority's certificate, for SSL_CERT_FILE.
    std::string CaFile() const { return pki_->root().cert; }
    std::string RequestLog() const { return qvtest::ReadFileBytes(dir_.Sub("requests.log")); }

private:
    qvtest::TempDir dir_;
    std::unique_ptr<qvtest::TestPki> pki_;
    std::unique_ptr<qvtest::ChildProcess> process_;
    uint16_t port_ = 0;
};

// Every file and link below the folder: relative path -> mode and bytes.
std::map<std::string, std::string> Snapshot(const std::string& folder, const std::string& skip = "");

}  // namespace updatertest
