/*
 * Provides the TLS tests with certificates, servers and a reference fingerprint. The first request
 * for the shared set opens it with Populate as the function that fills it, and later requests get
 * the same object. Populate issues the certificates by name, each from an issuer registered before
 * it, and adds one that is built directly with the OpenSSL library. Servers are then started by
 * certificate name, which is looked up in that set to find the certificate and key files.
 */
#include "tests/net/ssl_test_util.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <stdexcept>

#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace nettest {
namespace {

using qvtest::TestPki;

constexpr const char* kNulCommonName = "localhost\0.evil.example";
// 9 for "localhost", 1 for the NUL and 13 for ".evil.example". strlen would stop at 9, so the
// length has to be passed along.
constexpr size_t kNulCommonNameLength = 23;

// openssl req cannot put a NUL into a name: this certificate is made through the library.
void MakeNulNameCert(TestPki& pki) {
    FILE* keyFile = std::fopen(pki.root().key.c_str(), "r");
    FILE* certFile = std::fopen(pki.root().cert.c_str(), "r");
    if (!keyFile || !certFile) throw std::runtime_error("root files missing");
    EVP_PKEY* caKey = PEM_read_PrivateKey(keyFile, nullptr, nullptr, nullptr);
    X509* caCert = PEM_read_X509(certFile, nullptr, nullptr, nullptr);
    std::fclose(keyFile);
    std::fclose(certFile);

    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 77);
    // The offsets are seconds from now: valid from an hour ago until a day ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    // This is the certificate's own name object, edited in place and not freed separately.
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(kNulCommonName),
                               static_cast<int>(kNulCommonNameLength), -1, 0);
    // The issuer must equal the root's subject, or a verifier would not find root as the signer.
    X509_set_issuer_name(cert, X509_get_subject_name(caCert));
    // Signing comes after all fields are set, because the signature covers them.
    bool ok = X509_sign(cert, caKey, EVP_sha256()) > 0;

    std::string certPath = pki.dir() + "/nulname.pem";
    std::string keyPath = pki.dir() + "/nulname.key";
    FILE* out = std::fopen(certPath.c_str(), "w");
    // After a failure the remaining writes are skipped through ok, but the cleanup still runs
    // before the exception is thrown.
    ok = ok && out && PEM_write_X509(out, cert);
    if (out) std::fclose(out);
    out = std::fopen(keyPath.c_str(), "w");
    ok = ok && out && PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    if (out) std::fclose(out);
    X509_free(cert);
    X509_free(caCert);
    EVP_PKEY_free(key);
    EVP_PKEY_free(caKey);
    if (!ok) throw std::runtime_error("the NUL-name certificate could not be made");
    pki.AddExisting("nulname", {certPath, keyPath});
}

void Populate(TestPki& pki) {
    // Shared by the expired leaf and the expired intermediate.
    const TestPki::Validity y2020{"20200101000000Z", "20210101000000Z"};
    const std::string interSubject = "/CN=Quvonet Test Intermediate/O=Quvonet Tests";
    pki.AddRoot("otherroot", "/CN=Another Test Root/O=Elsewhere");
    // RSA: the suites with RSA key exchange of old peers need it.
    pki.Issue("localhost",
              "/C=JP/ST=Tokyo/L=Chiyoda/O=Quvonet/OU=Tunnel Tests/CN=localhost/emailAddress=ops@example.com"
              "/serialNumber=42/title=Server",
              "root", {.rsa = true});
    pki.Issue("upper", "/CN=LOCALHOST", "root");
    pki.Issue("other", "/CN=other.example", "root");
    pki.Issue("expired", "/CN=localhost", "root", {.validity = y2020});
    pki.Issue("notyet", "/CN=localhost", "root", {.validity = {"20500101000000Z", "20510101000000Z"}});
    pki.Issue("y2060", "/CN=localhost", "root", {.validity = {"20240101000000Z", "20600101000000Z"}});
    pki.Issue("stranger", "/CN=localhost", "otherroot");
    pki.Issue("oldinter", interSubject, "root", {.validity = y2020, .ca = true});
    pki.Issue("oldinter_leaf", "/CN=localhost", "oldinter");
    // A separate authority with the same subject as oldinter, but a key of its own. By name alone,
    // a leaf it signs seems to come from oldinter.
    pki.AddRoot("impostor", interSubject);
    // An authority key identifier would point to the impostor's key, and OpenSSL would then rule
    // out oldinter as the issuer. Without it the chain is built and fails on the signature.
    pki.Issue("impostor_leaf", "/CN=localhost", "impostor", {.authorityKeyId = false});
    pki.Issue("client", "/CN=client", "otherroot");
    MakeNulNameCert(pki);
}

}  // namespace

TestPki* SharedPki::Get(std::string* why) {
    // Declared before pki because the initializer of pki writes to it. Both are set up on the
    // first call only, so a failure is reported again with the same text each time.
    static std::string failure;
    static std::unique_ptr<TestPki> pki = TestPki::OpenShared(qvtest::build::kTestPkiDir, Populate, &failure);
    if (!pki) *why = failure;
    return pki.get();
}

std::unique_ptr<qvtest::OpenSslServer> StartTlsServer(const TestPki& pki, const std::string& name,
                                                      std::vector<std::string> more, std::string* why) {
    std::vector<std::string> args{"-cert", pki.Get(name).cert, "-key", pki.Get(name).key};
    args.insert(args.end(), more.begin(), more.end());
    return qvtest::OpenSslServer::Start(args, why);
}

// Returns all zeros when the file is missing or holds no certificate. The hash covers the DER
// form, not the PEM text.
std::array<uint8_t, 20> Sha1Fingerprint(const std::string& certFile) {
    std::array<uint8_t, 20> out{};
    FILE* file = std::fopen(certFile.c_str(), "r");
    if (!file) return out;
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    unsigned int length = 0;
    if (cert) X509_digest(cert, EVP_sha1(), out.data(), &length);
    X509_free(cert);
    return out;
}

}  // namespace nettest
