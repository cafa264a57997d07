// The product from the wizard to its removal, on a throwaway copy of the system that lives
// in the client namespace of the two-namespace fixture (the test peer in the server one):
// a person installs the package made from this build with Setupwise in headless Chromium;
// the package's own scripts enable and start the driver host and the service from their
// installed unit files (the copy's service manager is tests/e2e/unit_manager.py, since
// systemd cannot be the first process of the copy); the installed service connects to the
// peer at the next start of the machine's units and ping6 crosses the tunnel both ways;
// then qvhelper removes the product by its code, and no file, unit, interface, route,
// resolver entry or process of the product is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/installer/product_table.h"
#include "tests/installer/throwaway_system.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"
#include "tests/support/tunnel_netns.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace n = qvtest::tunnel_netns;

const std::string kFolder = "/opt/Quvo/Quvonet";
const std::string kUser = "qvwizard";
const std::string kUnitFolder = "/lib/systemd/system/";
const std::vector<std::string> kUnits = {"qvdrvhost.service", "qvservice.service"};
const std::string kManager = std::string(qvtest::build::kSourceDir) + "/tests/e2e/unit_manager.py";
// The copy's systemctl: the manager's client, in front of the real one.
const std::string kSystemctlShim = "#!/bin/sh\nexec /usr/bin/python3 -I " + kManager + " systemctl \"$@\"\n";
// The programs whose processes are the product's, besides anything run from its folder.
const std::set<std::string> kProductNames = {"qvservice", "qvdrvhost",  "qvapp",    "qvsupport",
                                             "qvupdate",  "Runwell",    "qvhelper", "qvpackage",
                                             "udhcpc",    "qvdhcpevent"};
// A step here takes up to 20 s on a loaded machine (a connection, a unit's start).
constexpr auto kWait = 200s;

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Each step's time, printed at the end.
class StepClock {
public:
    void Done(const std::string& step) {
        auto now = std::chrono::steady_clock::now();
        double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        std::ostringstream line;
        line.precision(1);
        line << std::fixed << "step time: " << step << ": " << seconds << " s";
        lines_.push_back(line.str());
        std::cout << line.str() << std::endl;
    }
    ~StepClock() {
        for (const auto& line : lines_) std::cout << line << "\n";
    }

private:
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::vector<std::string> lines_;
};

// What the machine's network and resolver look like, in the copy.
struct NetworkState {
    std::vector<std::string> links;
    std::string routes;
    std::string resolver;
};

class WizardInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef QV_E2E_SANITIZED
        GTEST_SKIP() << "the real package is the default build's: a package of sanitized programs takes "
                        "minutes to make and install, and the programs' code is checked by the sanitizers "
                        "in the other end-to-end tests";
#endif
        if (std::string why = qvtest::ThrowawaySystem::Unavailable(); !why.empty()) GTEST_SKIP() << why;
        if (auto why = qvtest::TunnelNetns::Unavailable()) GTEST_SKIP() << *why;
        for (const char* tool : {"/usr/bin/systemctl", "/usr/bin/python3", "/usr/bin/cpack"})
            if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
        std::string why;
        net_ = qvtest::TunnelNetns::Create(qvtest::TunnelNetns::DefaultPeerConfig(), &why);
        ASSERT_TRUE(net_) << why;
        if (auto failed =
                system_.Open({qvtest::build::kBinaryDir, qvtest::build::kSourceDir, packages_.path()},
                             net_->clientNamespace()))
            GTEST_SKIP() << *failed;
    }

    // A shell command line in the copy; its output.
    std::string In(const std::string& command, int* status = nullptr) const {
        std::string out;
        int code = system_.Shell(command, &out);
        if (status) *status = code;
        return out;
    }
    std::string Systemctl(const std::string& arguments, int* status = nullptr) const {
        return Trim(In("systemctl " + arguments + " 2>&1", status));
    }

    template <class Check>
    static bool WaitUntil(Check check) {
        for (auto deadline = std::chrono::steady_clock::now() + kWait;; std::this_thread::sleep_for(100ms)) {
            if (check()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

    NetworkState Network() const {
        NetworkState state;
        for (const auto& line : Lines(In("ip -o link show"))) {
            // "2: qvc0@if3: <...": the name without the peer's index.
            std::string name = line.substr(line.find(": ") + 2);
            name = name.substr(0, name.find_first_of(":@"));
            state.links.push_back(name);
        }
        state.routes = In("ip -4 route show table all; ip -6 route show table all");
        state.resolver = In("cat /etc/resolv.conf 2>&1");
        return state;
    }

    // "pid name exe command line", one a line, of every process in the copy but the lister.
    std::vector<std::string> Processes() const {
        return Lines(
            In("for p in /proc/[0-9]*; do [ \"${p#/proc/}\" = $$ ] && continue; "
               "c=$(cat $p/comm 2>/dev/null) || continue; "
               "echo \"${p#/proc/} $c $(readlink $p/exe) $(tr '\\0' ' ' < $p/cmdline)\"; done"));
    }
    std::vector<std::string> ProductProcesses() const {
        std::vector<std::string> found;
        for (const auto& line : Processes()) {
            std::istringstream fields(line);
            std::string pid, name;
            fields >> pid >> name;
            if (kProductNames.count(name) || line.find(kFolder) != std::string::npos ||
                line.find("/opt/Quvo") != std::string::npos)
                found.push_back(line);
        }
        return found;
    }

    // Which of the paths listed in a file (one a line) are there in the copy.
    std::string Existing(const std::string& list) const {
        return In("while read -r p; do if [ -e \"$p\" ] || [ -L \"$p\" ]; then echo \"$p\"; fi; done < " +
                  list);
    }

    std::string Connection(const std::string& adapter) const {
        return In("ip -o -6 address show dev " + adapter + " scope global; ip -6 route show dev " + adapter +
                  "; cat /etc/resolv.conf");
    }
    bool Connected(const std::string& adapter) const {
        std::string text = Connection(adapter);
        return text.find(std::string(n::kClientAddress) + "/") != std::string::npos &&
               text.find(n::kRoute) != std::string::npos && text.find(n::kDns) != std::string::npos;
    }

    // The manager's account, the units' output and the peer's transcript.
    std::string Diagnostics() const {
        return "\nthe service manager's log:\n" + In("cat /run/qvunits/manager.log") +
               "\nthe units' output:\n" + In("tail -n 40 /run/qvunits/*.out") + "\nthe service's log:\n" +
               In("iconv -f UTF-16LE -t UTF-8 /var/lib/quvonet/Documents/Quvo/quvonet.log | tail -n 80") +
               "\nthe peer's transcript:\n" + (net_ ? net_->peer().RawTranscript() : "");
    }

    qvtest::TempDir packages_;
    std::unique_ptr<qvtest::TunnelNetns> net_;
    // Declared after the namespaces, so ended first: the copy lives in the client one.
    qvtest::ThrowawaySystem system_;
};

TEST_F(WizardInstallTest, TheWizardsInstallationRunsFromItsUnitsConnectsAndGoesWithoutATrace) {
    StepClock clock;
    const std::string package = sizeof(void*) == 8 ? "QuvoPack64.deb" : "QuvoPack32.deb";
    const std::string setup = packages_.Sub("setup");
    std::string out;
    ASSERT_EQ(qvtest::RunProgram({"/usr/bin/cpack", "--config",
                                  std::string(qvtest::build::kBinaryDir) + "/CPackConfig.cmake", "-B",
                                  packages_.Sub("product")},
                                 &out),
              0)
        << out;
    fs::create_directories(setup);
    fs::copy_file(packages_.Sub("product/" + package), setup + "/" + package);
    fs::permissions(packages_.path(), fs::perms(0755));
    const std::string taken = packages_.Sub("shots");
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms(0777));
    clock.Done("the package made from the build (cpack)");

    // The copy: the person's user, a browser without the sandbox a chroot cannot give it,
    // and the service manager with the copy's systemctl in front of it.
    ASSERT_EQ(system_.Run({"/usr/sbin/useradd", "--create-home", kUser}, &out), 0) << out;
    ASSERT_EQ(
        system_.Shell("echo 'CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --no-sandbox\"' > /etc/chromium.d/qv-throwaway",
                      &out),
        0)
        << out;
    qvtest::WriteFileBytes(packages_.Sub("systemctl"), kSystemctlShim);
    ASSERT_EQ(
        system_.Shell("mkdir -p /usr/lib/qvunits && mv /usr/bin/systemctl /usr/lib/qvunits/systemctl && "
                      "install -m 0755 " +
                          packages_.Sub("systemctl") + " /usr/bin/systemctl",
                      &out),
        0)
        << out;
    ASSERT_EQ(system_.Shell("setsid /usr/bin/python3 -I " + kManager +
                                " manager </dev/null >/run/unit-manager.out 2>&1 &",
                            &out),
              0)
        << out;
    ASSERT_TRUE(WaitUntil([&] { return system_.Exists("/run/qvunits/control"); }))
        << In("cat /run/unit-manager.out");
    // The paths the package holds, and which of them (folders) were there before it.
    std::string packaged;
    for (const auto& line : Lines(In("dpkg-deb --fsys-tarfile " + setup + "/" + package + " | tar -t"))) {
        std::string path = line.substr(line.find('/'));
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        if (path != "/") packaged += path + "\n";
    }
    ASSERT_NE(packaged.find(kFolder + "/qvservice\n"), std::string::npos) << packaged;
    qvtest::WriteFileBytes(packages_.Sub("packaged.txt"), packaged);
    const std::string packagedBefore = Existing(packages_.Sub("packaged.txt"));
    const NetworkState before = Network();
    const std::string groupsBefore = In("cat /etc/group /etc/gshadow");
    const std::set<std::string> changesBefore = [&] {
        auto lines = Lines(system_.ChangedPaths());
        return std::set<std::string>(lines.begin(), lines.end());
    }();
    ASSERT_TRUE(ProductProcesses().empty());
    clock.Done("the throwaway system with its service manager");

    // The person installs with the wizard and starts the program from its finish page.
    int person = system_.Run({qvtest::build::kSetupwisePersonPath,
                              std::string(qvtest::build::kProgramDir) + "/Setupwise", setup, kUser, taken},
                             &out);
    std::cout << out << std::endl;
    for (const char* shot : {"real_agreement.png", "real_running.png", "real_finish.png"})
        if (fs::exists(taken + "/" + shot))
            fs::copy_file(taken + "/" + shot, std::string(qvtest::build::kTestOutputDir) + "/wizard_" + shot,
                          fs::copy_options::overwrite_existing);
    ASSERT_EQ(person, 0) << out << Diagnostics();
    ASSERT_NE(out.find("page: ownerfinish"), std::string::npos) << out;
    EXPECT_NE(out.find("qvapp as user: yes"), std::string::npos) << out;
    clock.Done("the wizard's installation in the browser");

    // The package's scripts enabled the units and started them through the service
    // manager, from the installed unit files.
    for (const auto& unit : kUnits) {
        EXPECT_TRUE(system_.Exists(kUnitFolder + unit)) << unit;
        EXPECT_EQ(Systemctl("is-enabled " + unit), "enabled") << unit;
        EXPECT_EQ(Systemctl("show --property=FragmentPath --value " + unit), kUnitFolder + unit);
        EXPECT_EQ(Systemctl("is-active " + unit), "active") << unit << Diagnostics();
    }
    const std::string log = In("cat /run/qvunits/manager.log");
    for (const char* line :
         {"qvdrvhost.service: started /opt/Quvo/Quvonet/qvdrvhost",
          "qvservice.service: started /opt/Quvo/Quvonet/qvservice", "qvdrvhost.service: READY=1",
          "qvservice.service: READY=1", "systemctl restart qvservice.service qvdrvhost.service"})
        EXPECT_NE(log.find(line), std::string::npos) << line << Diagnostics();
    EXPECT_LT(log.find("qvdrvhost.service: READY=1"), log.find("qvservice.service: started"))
        << "the driver host comes before the service" << Diagnostics();
    for (const auto& unit : kUnits) {
        std::string pid = Systemctl("show --property=MainPID --value " + unit);
        std::string program = unit.substr(0, unit.find('.'));
        EXPECT_EQ(Trim(In("readlink /proc/" + pid + "/exe")), kFolder + "/" + program) << unit;
    }
    // The driver host made the installation's adapter.
    std::string adapter;
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& link : Network().links)
            if (std::find(before.links.begin(), before.links.end(), link) == before.links.end())
                adapter = link;
        return !adapter.empty();
    })) << Diagnostics();
    clock.Done("the units active and the adapter there");

    // The installation's connection names the test peer's broker and is kept connected;
    // the next start of the units (as at boot, where multi-user.target wants both) connects
    // it.
    const std::string sample = "/tmp/qv-sample";
    ASSERT_EQ(system_.Shell("mkdir -p " + sample, &out), 0) << out;
    ASSERT_EQ(system_.Run({qvtest::build::kSampleConfigPath, sample, "keepconnect", "--broker",
                           net_->BrokerUri(), "--plain"},
                          &out),
              0)
        << out;
    ASSERT_EQ(system_.Shell("install -m 0640 -o root -g quvonet " + sample + "/connection.dat " + kFolder +
                                "/connection.dat && rm -r " + sample,
                            &out),
              0)
        << out;
    ASSERT_EQ(system_.Shell("systemctl stop qvservice.service qvdrvhost.service", &out), 0)
        << out << Diagnostics();
    for (const auto& unit : kUnits)
        EXPECT_TRUE(system_.Exists("/etc/systemd/system/multi-user.target.wants/" + unit)) << unit;
    // The service wants the driver host, which comes first.
    ASSERT_EQ(system_.Shell("systemctl start qvservice.service", &out), 0) << out << Diagnostics();
    for (const auto& unit : kUnits) EXPECT_EQ(Systemctl("is-active " + unit), "active") << unit;
    ASSERT_TRUE(WaitUntil([&] { return Connected(adapter); })) << Connection(adapter) << Diagnostics();
    clock.Done("the units started again and the tunnel up");

    ASSERT_EQ(
        system_.Run(
            {"/usr/bin/ping", "-6", "-n", "-c", "3", "-i", "0.2", "-w", "20", n::kServerTunnelAddress}, &out),
        0)
        << out << Diagnostics();
    ASSERT_EQ(
        net_->RunInServer({"ping", "-6", "-n", "-c", "3", "-i", "0.2", "-w", "20", n::kClientAddress}, &out),
        0)
        << out << Diagnostics();
    clock.Done("ping6 across the tunnel both ways");

    // The person removes the product by its code while it is connected (through sudo, as
    // the wizard was started).
    const size_t managerLogBefore = In("cat /run/qvunits/manager.log").size();
    int helper = system_.Run({"/usr/bin/env", "SUDO_USER=" + kUser, "SUDO_UID=" + Trim(In("id -u " + kUser)),
                              "SUDO_GID=" + Trim(In("id -g " + kUser)), kFolder + "/qvhelper",
                              std::string(qv::platform::OwnProductCode())},
                             &out);
    EXPECT_EQ(helper, 0) << out;
    EXPECT_NE(out.find("卸载完成"), std::string::npos) << out << Diagnostics();
    clock.Done("qvhelper's removal");

    // No process of the product.
    bool ended = WaitUntil([&] { return ProductProcesses().empty(); });
    std::vector<std::string> left = ProductProcesses();
    std::string leftText;
    for (const auto& line : left) leftText += line + "\n";
    EXPECT_TRUE(ended) << "processes of the product left:\n" << leftText << Diagnostics();
    // No unit: stopped, and no unit file, link or mask.
    for (const auto& unit : kUnits) {
        EXPECT_EQ(Systemctl("is-active " + unit), "inactive") << unit;
        EXPECT_EQ(Systemctl("show --property=LoadState --value " + unit), "not-found") << unit;
    }
    EXPECT_EQ(In("find /etc/systemd /lib/systemd /usr/lib/systemd /run/systemd /var/lib/systemd -name 'qv*'"),
              "");
    const std::string removal = In("cat /run/qvunits/manager.log").substr(managerLogBefore);
    for (const char* line : {"systemctl stop qvservice.service qvdrvhost.service",
                             "qvservice.service: stopping", "qvdrvhost.service: stopping"})
        EXPECT_NE(removal.find(line), std::string::npos) << line << Diagnostics();
    EXPECT_EQ(removal.find("restarting"), std::string::npos) << Diagnostics();
    // No interface, route or resolver entry: the network is as it was before.
    const NetworkState after = Network();
    EXPECT_EQ(after.links, before.links);
    EXPECT_EQ(after.routes, before.routes);
    EXPECT_EQ(after.resolver, before.resolver);
    // No file: nothing of the package, of what the installation and the programs wrote,
    // nor of the group.
    EXPECT_NE(system_.Run({"/usr/bin/dpkg", "--status", "quvonet"}, &out), 0) << out;
    EXPECT_EQ(Existing(packages_.Sub("packaged.txt")), packagedBefore);
    for (const std::string& path :
         std::vector<std::string>{"/opt/Quvo", "/var/lib/quvonet", "/run/quvonet",
                                  "/home/" + kUser + "/.config/autostart/Quvo.desktop"})
        EXPECT_FALSE(system_.Exists(path)) << path;
    EXPECT_EQ(In("cat /etc/group /etc/gshadow"), groupsBefore);
    // Whatever the copy holds now that it did not before is not the product's: the
    // installer's log stays in the temporary folder (as the wizard leaves it), the rest
    // is the package manager's records, the person's browser and the test's own.
    std::string written;
    for (const auto& line : Lines(system_.ChangedPaths())) {
        if (changesBefore.count(line) || line.rfind("c ", 0) == 0) continue;
        // (The person's home is named like the product.)
        std::string lower = line;
        if (size_t home = lower.find("/home/" + kUser); home != std::string::npos)
            lower.erase(home, 6 + kUser.size());
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.find("quvo") == std::string::npos && lower.find("/qv") == std::string::npos) continue;
        if (line == "f /tmp/kelvo_inst_log.txt" || line.find("/tmp/qvperson-bin") != std::string::npos ||
            line.find("/run/qvunits") != std::string::npos)
            continue;
        written += line + "\n";
    }
    EXPECT_EQ(written, "") << "files of the product left in the copy";
    clock.Done("the checks that nothing is left");
}

}  // namespace
