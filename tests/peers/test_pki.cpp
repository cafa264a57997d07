/*
 * Builds test certificates by running the openssl command: self-signed roots, and server or
 * authority certificates signed by them. Every certificate lies in the folder as NAME.pem and
 * NAME.key, and issued_ maps the name to both paths. Each authority also has a folder ca-NAME with
 * the state that "openssl ca" needs, so an issuer must have gone through PrepareAuthority before
 * Issue can name it. Create works in a temporary folder for one test, while OpenShared keeps a set
 * on disk that several processes may use.
 */
#include "tests/peers/test_pki.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tests/peers/child_process.h"

namespace qvtest {
namespace {

// Counted from the writing of the mark; reusing the set does not extend it. Seven days stay well
// within the 365 days that issued certificates last by default.
constexpr auto kSharedLifetime = std::chrono::hours(24 * 7);
constexpr const char* kCompleteMark = "complete";

std::vector<std::string> KeyArgs(bool rsa) {
    if (rsa) return {"-newkey", "rsa:2048"};
    return {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
}

// The authority's own openssl ca settings; the extensions are chosen per certificate.
std::string AuthorityConfig(const std::string& dir, const TestPki::Issued& self) {
    // Issue picks one of the last four sections by name, so those names must stay in step with it.
    // With copy_extensions set to none, extensions in a request are ignored and the section alone
    // decides. unique_subject = no lets one authority sign the same subject twice.
    return "[ ca ]\n"
           "default_ca = authority\n"
           "[ authority ]\n"
           "dir = " +
           dir +
           "\n"
           "database = $dir/index.txt\n"
           "serial = $dir/serial\n"
           "new_certs_dir = $dir\n"
           "certificate = " +
           self.cert +
           "\n"
           "private_key = " +
           self.key +
           "\n"
           "default_md = sha256\n"
           "default_days = 365\n"
           "policy = any\n"
           "unique_subject = no\n"
           "copy_extensions = none\n"
           "email_in_dn = yes\n"
           "[ any ]\n"
           "commonName = optional\n"
           "[ server ]\n"
           "basicConstraints = CA:FALSE\n"
           "[ server_noakid ]\n"
           "basicConstraints = CA:FALSE\n"
           "authorityKeyIdentifier = none\n"
           "[ authority_ext ]\n"
           "basicConstraints = critical,CA:TRUE\n"
           "keyUsage = critical,keyCertSign,cRLSign\n"
           "[ authority_noakid ]\n"
           "basicConstraints = critical,CA:TRUE\n"
           "keyUsage = critical,keyCertSign,cRLSign\n"
           "authorityKeyIdentifier = none\n";
}

}  // namespace

std::string TestPki::Issued::CertPem() const { return ReadFileBytes(cert); }
std::string TestPki::Issued::KeyPem() const { return ReadFileBytes(key); }

bool TestPki::FindOpenssl(std::string* why) {
    openssl_ = FindProgram("openssl", {"/usr/bin/openssl"});
    if (openssl_.empty()) *why = "the openssl command is not installed";
    return !openssl_.empty();
}

std::unique_ptr<TestPki> TestPki::Create(std::string* why) {
    std::unique_ptr<TestPki> pki(new TestPki());
    if (!pki->FindOpenssl(why)) return nullptr;
    // The object owns this folder; OpenShared leaves temp_ unset, as its folder must outlive the
    // object.
    pki->temp_ = std::make_unique<TempDir>();
    pki->dir_ = pki->temp_->path();
    try {
        pki->AddRoot("root", "/CN=Quvonet Test Root/O=Quvonet Tests");
    } catch (const std::exception& e) {
        *why = e.what();
        return nullptr;
    }
    return pki;
}

std::unique_ptr<TestPki> TestPki::OpenShared(const std::string& dir,
                                             const std::function<void(TestPki&)>& populate,
                                             std::string* why) {
    std::unique_ptr<TestPki> pki(new TestPki());
    if (!pki->FindOpenssl(why)) return nullptr;
    pki->dir_ = dir;
    namespace fs = std::filesystem;
    fs::create_directories(fs::path(dir).parent_path());
    // The lock file lies beside the folder, not in it, because the folder may be removed below
    // while the lock is held. O_CLOEXEC keeps the openssl children from inheriting the descriptor,
    // and with it the lock.
    int lock = ::open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) ::close(lock);
        *why = "cannot lock " + dir;
        return nullptr;
    }
    // Closing the descriptor gives up the flock, so each return from here on, and an exception
    // too, lets the next process in.
    struct Unlock {
        int fd;
        ~Unlock() { ::close(fd); }
    } unlock{lock};

    std::error_code ec;
    fs::path mark = fs::path(dir) / kCompleteMark;
    // A missing mark sets ec and leads to a rebuild, as does one that is seven days old or more.
    auto written = fs::last_write_time(mark, ec);
    if (!ec && fs::file_time_type::clock::now() - written < kSharedLifetime) {
        pki->LoadExisting();
        return pki;
    }
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    try {
        pki->AddRoot("root", "/CN=Quvonet Test Root/O=Quvonet Tests");
        populate(*pki);
    } catch (const std::exception& e) {
        *why = e.what();
        return nullptr;
    }
    // Written last, so a set whose making failed or was interrupted has no mark and is made anew
    // by the next call.
    WriteFileBytes(mark.string(), "");
    return pki;
}

void TestPki::LoadExisting() {
    // Only the top level is searched, which leaves out the copies that "openssl ca" stores in the
    // ca-NAME folders. A certificate without its key file is passed over.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        if (entry.path().extension() != ".pem") continue;
        std::string name = entry.path().stem().string();
        if (std::filesystem::exists(Sub(name + ".key")))
            issued_[name] = {Sub(name + ".pem"), Sub(name + ".key")};
    }
}

std::string TestPki::Openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{openssl_};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    // Any exit code but 0 becomes an exception, which Create and OpenShared turn into why. args
    // must begin with the subcommand, since the message names it.
    if (RunProgramWithErrors(argv, &output) != 0)
        throw std::runtime_error("openssl " + args[0] + " failed: " + output);
    return output;
}

std::string TestPki::WriteFile(const std::string& name, const std::string& contents) const {
    std::string path = Sub(name);
    WriteFileBytes(path, contents);
    return path;
}

void TestPki::PrepareAuthority(const std::string& name) {
    std::string caDir = Sub("ca-" + name);
    std::filesystem::create_directories(caDir);
    // "openssl ca" expects both files to exist: an empty database and the next serial in
    // hexadecimal. The first certificate gets 1000, the next 1001. Preparing a name again starts
    // its serials over.
    WriteFileBytes(caDir + "/index.txt", "");
    WriteFileBytes(caDir + "/serial", "1000\n");
    WriteFileBytes(caDir + "/ca.cnf", AuthorityConfig(caDir, issued_.at(name)));
}

const TestPki::Issued& TestPki::AddRoot(const std::string& name, const std::string& subject, bool rsa) {
    Issued root{Sub(name + ".pem"), Sub(name + ".key")};
    std::vector<std::string> args{"req", "-x509", "-new"};
    for (std::string& a : KeyArgs(rsa)) args.push_back(std::move(a));
    for (const char* a : {"-nodes", "-keyout"}) args.emplace_back(a);
    args.insert(args.end(),
                {root.key, "-out", root.cert, "-subj", subject, "-days", "3650", "-addext",
                 "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Openssl(args);
    // Must come before PrepareAuthority, which looks the paths up with at() and would throw for an
    // unknown name.
    issued_[name] = root;
    PrepareAuthority(name);
    return issued_[name];
}

const TestPki::Issued& TestPki::Issue(const std::string& name, const std::string& subject,
                                      const std::string& issuer, const Options& options) {
    Issued out{Sub(name + ".pem"), Sub(name + ".key")};
    std::string request = Sub(name + ".csr");
    std::vector<std::string> req{"req", "-new"};
    for (std::string& a : KeyArgs(options.rsa)) req.push_back(std::move(a));
    req.insert(req.end(), {"-nodes", "-keyout", out.key, "-out", request, "-subj", subject});
    Openssl(req);
    // Gives "server" or "server_noakid", and for an authority "authority_ext" or
    // "authority_noakid". The _ext is needed because plain "authority" is the section with the
    // settings of the authority itself.
    std::string extensions = options.ca ? "authority" : "server";
    extensions += options.authorityKeyId ? (options.ca ? "_ext" : "") : "_noakid";
    std::vector<std::string> args{
        "ca",          "-batch",   "-notext", "-preserveDN", "-config", Sub("ca-" + issuer + "/ca.cnf"),
        "-extensions", extensions, "-in",     request,       "-out",    out.cert};
    // Passed on as they stand, so they must be in the time format of openssl, such as
    // 20300101000000Z. With both empty the certificate is valid from now for default_days.
    if (!options.validity.notBefore.empty()) {
        args.push_back("-startdate");
        args.push_back(options.validity.notBefore);
    }
    if (!options.validity.notAfter.empty()) {
        args.push_back("-enddate");
        args.push_back(options.validity.notAfter);
    }
    Openssl(args);
    issued_[name] = out;
    // Lets the new certificate act as issuer in a later call, so a chain is built from the root
    // downwards.
    if (options.ca) PrepareAuthority(name);
    return issued_[name];
}

}  // namespace qvtest
