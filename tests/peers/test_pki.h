#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace qvtest {

// Certificates made for a test with the openssl command (req and ca) in a folder of its
// own: authorities, intermediates and server certificates with chosen names and times.
// Keys are P-256 unless RSA is asked for.
class TestPki {
public:
    // A certificate and its private key (unencrypted), as files.
    struct Issued {
        std::string cert;
        std::string key;
        std::string CertPem() const;
        std::string KeyPem() const;
    };

    // Dates as openssl ca takes them: "YYYYMMDDHHMMSSZ" (or "YYMMDDHHMMSSZ"). Empty: from
    // now for a year.
    struct Validity {
        std::string notBefore;
        std::string notAfter;
    };

    struct Options {
        Validity validity;
        // A certificate authority (basic constraints CA:TRUE) rather than a server.
        bool ca = false;
        // Without the authority key identifier: the issuer is found by its name alone.
        bool authorityKeyId = true;
        // An RSA 2048 key (suites with RSA key exchange need one).
        bool rsa = false;
    };

    // Null when openssl is missing or fails; why then says what happened.
    static std::unique_ptr<TestPki> Create(std::string* why);
    // A set kept in dir for the test programs of one build, which run one process per
    // test: the first process makes it with populate (under a file lock), the others and
    // later runs reuse it for a week.
    static std::unique_ptr<TestPki> OpenShared(const std::string& dir,
                                               const std::function<void(TestPki&)>& populate,
                                               std::string* why);

    // A self-signed authority; the first one, "root", exists from the start.
    const Issued& AddRoot(const std::string& name, const std::string& subject, bool rsa = false);
    // A certificate for subject ("/CN=host/O=..." in the order wanted) signed by the
    // authority named issuer. Throws std::runtime_error when openssl fails.
    const Issued& Issue(const std::string& name, const std::string& subject, const std::string& issuer,
                        const Options& options);
    const Issued& Issue(const std::string& name, const std::string& subject, const std::string& issuer) {
        return Issue(name, subject, issuer, Options{});
    }

    // A certificate made otherwise, known by name from now on.
    void AddExisting(const std::string& name, const Issued& issued) { issued_[name] = issued; }

    const Issued& Get(const std::string& name) const { return issued_.at(name); }
    const Issued& root() const { return Get("root"); }
    const std::string& dir() const { return dir_; }
    // A file in the folder with the given contents (a PEM bundle, say).
    std::string WriteFile(const std::string& name, const std::string& contents) const;

private:
    TestPki() = default;
    void PrepareAuthority(const std::string& name);
    std::string Openssl(const std::vector<std::string>& args);
    std::string Sub(const std::string& name) const { return dir_ + "/" + name; }
    bool FindOpenssl(std::string* why);
    void LoadExisting();

    std::unique_ptr<TempDir> temp_;
    std::string dir_;
    std::string openssl_;
    std::map<std::string, Issued> issued_;
};

}  // namespace qvtest
