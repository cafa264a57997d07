/*
 * Runs a real squid for one test: it writes a configuration, starts the program on a free loopback
 * port and waits until that port accepts. The Require methods of SquidConfig only collect lines,
 * rules and files; Launch puts them into squid.conf in the order squid needs. Start makes a new
 * SquidProxy for each try, so a failed one takes its folder, port and process with it. pid_ is
 * above 0 only while there is a child still to be reaped, and Stop relies on that.
 */
#include "tests/peers/squid_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "tests/peers/scripted_server.h"

// POSIX leaves this declaration to the program; Launch passes it on so that squid inherits the
// test's environment.
extern char** environ;

namespace qvtest {
namespace {

constexpr const char* kSquidPaths[] = {"/usr/sbin/squid", "/usr/local/sbin/squid"};
constexpr const char* kSquidUser = "proxy";
constexpr const char* kHelperDir = "/usr/lib/squid";
constexpr auto kStartWait = std::chrono::seconds(10);
constexpr auto kStopGrace = std::chrono::milliseconds(300);
constexpr int kStartTries = 3;

std::string FindSquid() {
    for (const char* path : kSquidPaths)
        if (::access(path, X_OK) == 0) return path;
    return {};
}

std::string Substitute(std::string line, const std::string& dir) {
    // The search goes on behind the inserted folder, so the inserted text is not searched again
    // and the loop ends whatever dir contains. The 5 is the length of "%DIR%": with dir "/tmp/a",
    // "%DIR%/passwd" becomes "/tmp/a/passwd".
    for (size_t at = line.find("%DIR%"); at != std::string::npos; at = line.find("%DIR%", at + dir.size()))
        line.replace(at, 5, dir);
    return line;
}

bool PortAccepts(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

void SquidConfig::RequireAuthenticatedUsers() {
    // Each scheme's method calls this, but the acl and its rule may go in only once. With Basic
    // and then Digest required, the second call finds the deny rule and adds nothing.
    const std::string deny = "http_access deny !authed";
    for (const auto& rule : accessRules)
        if (rule == deny) return;
    // After every auth_param line: squid accepts the acl only once a scheme is configured.
    accessRules.push_back("acl authed proxy_auth REQUIRED");
    accessRules.push_back(deny);
}

SquidConfig& SquidConfig::RequireBasicAuth(const std::string& htpasswd) {
    // The name must match the path at the end of the helper's command line below. Launch writes
    // the file even when htpasswd is empty, so the helper has a file to open.
    files.emplace_back("passwd", htpasswd);
    extraLines.push_back("auth_param basic program " + std::string(kHelperDir) +
                         "/basic_ncsa_auth %DIR%/passwd");
    extraLines.push_back("auth_param basic children 1 startup=0 idle=1");
    extraLines.push_back("auth_param basic realm quvonet-test");
    RequireAuthenticatedUsers();
    return *this;
}

SquidConfig& SquidConfig::RequireDigestAuth(const std::string& passwords) {
    files.emplace_back("digest_passwd", passwords);
    extraLines.push_back("auth_param digest program " + std::string(kHelperDir) +
                         "/digest_file_auth %DIR%/digest_passwd");
    extraLines.push_back("auth_param digest children 1 startup=0 idle=1");
    extraLines.push_back("auth_param digest realm quvonet-test");
    RequireAuthenticatedUsers();
    return *this;
}

SquidConfig& SquidConfig::RequireNtlmAuth() {
    // Unlike Basic and Digest this needs no password file, since the fake helper does not check
    // passwords.
    extraLines.push_back("auth_param ntlm program " + std::string(kHelperDir) + "/ntlm_fake_auth");
    extraLines.push_back("auth_param ntlm children 1 startup=0 idle=1");
    RequireAuthenticatedUsers();
    return *this;
}

std::unique_ptr<SquidProxy> SquidProxy::Start(const SquidConfig& config, std::string* why) {
    if (FindSquid().empty()) {
        *why = "squid is not installed (scripts/packages/net.list)";
        return nullptr;
    }
    // The port is free when chosen but may be taken before squid binds it: try again then.
    for (int attempt = 0; attempt < kStartTries; ++attempt) {
        // A new object means a new port and folder for each try. Any failed launch is tried again,
        // not just a taken port, so why may hold an earlier try's message even when a later one
        // succeeds.
        std::unique_ptr<SquidProxy> proxy(new SquidProxy());
        if (proxy->Launch(config, why)) return proxy;
    }
    return nullptr;
}

bool SquidProxy::Launch(const SquidConfig& config, std::string* why) {
    const std::string& d = dir_.path();
    port_ = FreeLoopbackPort();
    // Run as root, squid drops to its own user, which must be able to write its folder.
    passwd* user = ::geteuid() == 0 ? ::getpwnam(kSquidUser) : nullptr;
    std::ostringstream conf;
    conf << "http_port 127.0.0.1:" << port_ << "\n"
         << "pid_filename " << d << "/squid.pid\n"
         << "cache_log " << d << "/cache.log\n"
         << "access_log stdio:" << d << "/access.log\n"
         << "cache_store_log none\n"
         << "cache deny all\n"
         << "cache_mem 0 MB\n"
         << "coredump_dir " << d << "\n"
         << "netdb_filename none\n"
         << "pinger_enable off\n"
         << "shutdown_lifetime 0 seconds\n"
         << "visible_hostname quvonet-test\n"
         << "dns_nameservers 127.0.0.1\n";
    if (user) conf << "cache_effective_user " << kSquidUser << "\n";
    // The first matching http_access line decides in squid, so order matters here: auth_param
    // lines first, then the test's access rules, then the allow for test_ports, and the general
    // deny last. A deny rule for users without credentials would have no effect on CONNECT if it
    // came after that allow.
    for (const auto& line : config.extraLines) conf << Substitute(line, d) << "\n";
    conf << "acl CONNECT method CONNECT\n";
    conf << "acl test_ports port";
    for (uint16_t p : config.connectPorts) conf << " " << p;
    // Keeps the acl from having no value when the test names no port. With ports 8080 and 9090 the
    // line reads "acl test_ports port 8080 9090"; with none it ends in "port 1".
    if (config.connectPorts.empty()) conf << " 1";
    conf << "\n";
    for (const auto& rule : config.accessRules) conf << Substitute(rule, d) << "\n";
    conf << "http_access allow CONNECT test_ports\n"
         << "http_access deny all\n";

    WriteFileBytes(dir_.Sub("squid.conf"), conf.str());
    for (const auto& [name, contents] : config.files) WriteFileBytes(dir_.Sub(name), contents);
    // Done after the files are written and before squid starts, so that squid and its helpers can
    // use them once root's rights are dropped.
    if (user) {
        ::chown(d.c_str(), user->pw_uid, user->pw_gid);
        for (const auto& [name, contents] : config.files)
            ::chown(dir_.Sub(name).c_str(), user->pw_uid, user->pw_gid);
    }

    std::string squid = FindSquid();
    std::string confPath = dir_.Sub("squid.conf");
    // With -N squid stays in the foreground as one process, so pid_ is squid itself; waitpid and
    // kill would otherwise reach only a parent that has already gone.
    const char* argv[] = {squid.c_str(), "-N", "-f", confPath.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::string out = dir_.Sub("squid.out");
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Errors join standard output in squid.out, which the message for an early exit quotes. This
    // action must follow the one that opens descriptor 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = ::posix_spawn(&pid_, squid.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        pid_ = -1;
        *why = "squid could not be started";
        return false;
    }

    auto deadline = std::chrono::steady_clock::now() + kStartWait;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // Comes before the port check, since another process that took the port could answer there
        // in squid's place. The exited child is reaped by this call, so pid_ is cleared to keep
        // Stop from signalling a number that may be reused.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            *why = "squid exited at start: " + ReadFileBytes(out) + CacheLog();
            return false;
        }
        if (PortAccepts(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *why = "squid did not accept connections in time: " + CacheLog();
    Stop();
    return false;
}

void SquidProxy::Stop() {
    if (pid_ <= 0) return;
    // squid's orderly shutdown takes seconds; after a short grace its process is ended.
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    int status = 0;
    // 0 means squid is still running; once it is reaped the loop ends. After the grace time
    // SIGKILL cannot be ignored, so the waitpid that follows may block without a limit.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

// Runs before the members are destroyed, so squid has ended by the time dir_ goes.
SquidProxy::~SquidProxy() { Stop(); }

std::string SquidProxy::CacheLog() const { return ReadFileBytes(dir_.Sub("cache.log")); }
std::string SquidProxy::AccessLog() const { return ReadFileBytes(dir_.Sub("access.log")); }

}  // namespace qvtest
