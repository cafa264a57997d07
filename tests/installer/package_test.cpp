// The installation package installed for real into a throwaway copy of the system:
// what it puts in place and registers, the installer layer's answers about it, its
// removal, and removal by product code through the uninstall helper.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/installer/product_table.h"
#include "platform/netdev/device_store.h"
#include "platform/registry/registry.h"
#include "platform/registry/registry_file.h"
#include "tests/installer/throwaway_system.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// Builds packages, installs them with a peer program inside a throwaway system, and compares what
// is then found there with what an installation must leave. Packages are made outside, in
// packages_, whose folder is handed to the system when it opens; commands run inside through
// system_. The peer prints its answers, so results such as "0" or "1638" are compared as text. The
// main test goes through installation, plain removal, a second installation and removal by product
// code, and each stage starts from the state the previous one left.
const std::string kFolder = "/opt/Quvo/Quvonet";
const std::string kPeer = qvtest::build::kInstallPeerPath;
const std::string kHardwareId = "QVLanAdapter";
const std::string kClientClassId = "{38406515-73e9-4889-9421-8d0ff9ea5062}";
const std::vector<std::string> kUnits = {"qvservice.service", "qvdrvhost.service"};
// Enabling a unit for multi-user.target leaves a symbolic link of the unit's name here, so the
// tests look for a link and not for a file.
const std::string kWantsFolder = "/etc/systemd/system/multi-user.target.wants/";

// Always built, so always in the package.
const std::vector<std::string> kCoreFiles = {
    "qvservice",  "qvdrvhost",          "qvhelper",       "Nicflip",        "netsh",
    "ipconfig",   "qvdhcpevent",        "qvpac",          "qvpackage",      "VersionInfo",
    "VersionNum", "qvupdateconfig.xml", "1033/qvres.dll", "1041/qvres.dll", "lib/libnode.so.108"};
// Written by the installation itself.
const std::vector<std::string> kDocuments = {"qvclient.dat", "connection.dat", "user.dat"};
// In the package whenever the build has made them.
const std::vector<std::string> kLaterDeliverables = {"qvapp",     "qvupdate", "qvsupport",  "Runwell",
                                                     "Setupwise", "qvsc.so",  "libqvcom.so"};

// The language folders with their pages: every file of the resource folder.
std::vector<std::string> ResourceFiles() {
    std::vector<std::string> files;
    // Paths are kept relative to this folder, so res/x/y becomes x/y and can be put straight
    // behind kFolder.
    const std::filesystem::path root = std::string(qvtest::build::kSourceDir) + "/res";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root).string());
    return files;
}

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Each test gets a packages folder and a copy of the system of its own. packages_ is declared
// before system_, so it exists before the system opens with its path and is destroyed after the
// system.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = ThrowawayUnavailable(); !why.empty()) GTEST_SKIP() << why;
        // Open gives back a reason when it fails. The test is then skipped, since a machine that
        // cannot make the copy says nothing about the package.
        if (auto failed = system_.Open({qvtest::build::kBinaryDir, packages_.path()}))
            GTEST_SKIP() << *failed;
    }

    static std::string ThrowawayUnavailable() { return qvtest::ThrowawaySystem::Unavailable(); }

    // The product's package, made by CPack from this build.
    std::string BuildProductPackage() {
        std::string out;
        int status = qvtest::RunProgram(
            {"/usr/bin/cpack", "--config", std::string(qvtest::build::kBinaryDir) + "/CPackConfig.cmake",
             "-B", packages_.Sub("product")},
            &out);
        EXPECT_EQ(status, 0) << out;
        // The name follows the pointer size of this test program: 8 bytes gives QuvoPack64.deb,
        // any other size QuvoPack32.deb.
        return packages_.Sub("product/" +
                             std::string(sizeof(void*) == 8 ? "QuvoPack64.deb" : "QuvoPack32.deb"));
    }

    // A package of our own making: a name, an architecture and a postinst script.
    std::string BuildPackage(const std::string& name, const std::string& architecture,
                             const std::string& postinst = "") {
        std::string root = packages_.Sub(name);
        std::filesystem::create_directories(root + "/DEBIAN");
        qvtest::WriteFileBytes(root + "/DEBIAN/control", "Package: " + name +
                                                             "\nVersion: 1.0\nArchitecture: " + architecture +
                                                             "\nMaintainer: Test <test@example.com>\n"
                                                             "Description: a test package\n");
        if (!postinst.empty()) {
            qvtest::WriteFileBytes(root + "/DEBIAN/postinst", "#!/bin/sh\n" + postinst + "\n");
            // dpkg-deb refuses a maintainer script that is not executable, so the mode is set
            // before the package is built.
            std::filesystem::permissions(root + "/DEBIAN/postinst", std::filesystem::perms(0755));
        }
        std::string out;
        EXPECT_EQ(qvtest::RunProgram(
                      {"/usr/bin/dpkg-deb", "--root-owner-group", "--build", root, root + ".deb"}, &out),
                  0)
            << out;
        return root + ".deb";
    }

    // Runs the peer inside the copy and hands back its trimmed output. The exit status is dropped,
    // so a caller learns of a failure only through the text.
    std::string Peer(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kPeer};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        system_.Run(argv, &out);
        return Trim(out);
    }

    std::string PackageStatus(const std::string& package) {
        std::string out;
        system_.Run({"/usr/bin/dpkg-query", "--show", "--showformat=${db:Status-Status}", package}, &out);
        // For a package it has no record of, dpkg-query prints an error message instead of a
        // status. It is mapped to the status word for an absent package, so that callers compare a
        // single value.
        return out.find("no packages found") != std::string::npos ? "not-installed" : Trim(out);
    }

    // The registry store of the copy, read through a copy of its file.
    std::optional<RegTree> ReadRegistry() {
        auto bytes = system_.ReadFile("/var/lib/quvonet/registry");
        if (!bytes) return std::nullopt;
        RegTree tree;
        RegParseError error;
        if (!ParseRegistryFile(*bytes, tree, error)) return std::nullopt;
        return tree;
    }

    // Counts the devices that carry kHardwareId. The device store is opened on a file path, so the
    // bytes are first written to a file outside the copy. A missing registry or a failed listing
    // also counts as 0, so 0 alone does not prove that a registry was read.
    size_t AdapterNodes() {
        auto bytes = system_.ReadFile("/var/lib/quvonet/registry");
        if (!bytes) return 0;
        std::string copy = packages_.Sub("registry");
        qvtest::WriteFileBytes(copy, *bytes);
        auto devices = DeviceStore(qv::platform::Registry(copy)).List();
        if (!devices) return 0;
        return std::count_if(devices->begin(), devices->end(), [](const NetDevice& device) {
            return std::find(device.hardwareIds.begin(), device.hardwareIds.end(), kHardwareId) !=
                   device.hardwareIds.end();
        });
    }

    // Looks for a key whose last part is the class id; the backslash in the comparison keeps out a
    // longer name that merely ends in the same text. An unreadable registry counts as not
    // registered.
    bool ClientLibraryRegistered() {
        auto tree = ReadRegistry();
        if (!tree) return false;
        return std::any_of(tree->begin(), tree->end(),
                           [](const auto& entry) { return entry.first.ends_with("\\" + kClientClassId); });
    }

    // Asks the build's program folder, not the package itself, so a deliverable that the build has
    // not made is left out of the checks.
    bool InPackage(const std::string& name) {
        return std::filesystem::exists(std::string(qvtest::build::kProgramDir) + "/" + name);
    }

    // An ASSERT in here ends only this helper; the calling test goes on after the failure has been
    // recorded.
    void ExpectInstalled() {
        for (const std::string& file : kCoreFiles) EXPECT_TRUE(system_.Exists(kFolder + "/" + file)) << file;
        for (const std::string& file : kDocuments) EXPECT_TRUE(system_.Exists(kFolder + "/" + file)) << file;
        for (const std::string& file : ResourceFiles())
            EXPECT_TRUE(system_.Exists(kFolder + "/" + file)) << file;
        for (const std::string& file : kLaterDeliverables) {
            if (InPackage(file)) {
                EXPECT_TRUE(system_.Exists(kFolder + "/" + file)) << file;
            }
        }
        for (const std::string& unit : kUnits) {
            auto text = system_.ReadFile("/lib/systemd/system/" + unit);
            ASSERT_TRUE(text) << unit;
            EXPECT_NE(text->find("ExecStart=" + kFolder + "/"), std::string::npos) << unit;
            EXPECT_EQ(system_.Run({"/usr/bin/test", "-L", kWantsFolder + unit}), 0)
                << unit << " is not enabled";
        }
        EXPECT_EQ(system_.Run({"/usr/bin/getent", "group", "quvonet"}), 0);
        auto policy = system_.ReadFile("/usr/share/polkit-1/actions/net.quvonet.runwell.policy");
        ASSERT_TRUE(policy);
        EXPECT_NE(policy->find(kFolder + "/Runwell</annotate>"), std::string::npos);
        std::string mode;
        system_.Run({"/usr/bin/stat", "-c", "%a %G", kFolder + "/connection.dat"}, &mode);
        EXPECT_EQ(Trim(mode), "640 quvonet") << "account passwords are for root and the group only";
        auto version = system_.ReadFile(kFolder + "/VersionInfo");
        ASSERT_TRUE(version);
        // atoi gives 0 for text that does not begin with a number, so an empty or garbled file
        // fails here too.
        EXPECT_GT(std::atoi(version->c_str()), 0);
        EXPECT_EQ(AdapterNodes(), 1u);
        if (InPackage("qvsc.so")) {
            EXPECT_TRUE(ClientLibraryRegistered());
        }
    }

    qvtest::TempDir packages_;
    qvtest::ThrowawaySystem system_;
};

TEST_F(PackageTest, InstallsEverythingAndRemovalByProductCodeTakesItAllAway) {
    const std::string package = BuildProductPackage();
    ASSERT_TRUE(std::filesystem::exists(package));
    const std::string code(OwnProductCode());
    // The product's own code is known even before anything is installed, so the answer is "absent"
    // and not "unknown".
    EXPECT_EQ(Peer({"state", code}), "absent");

    std::string log = "/tmp/install.log";
    ASSERT_EQ(Peer({"install", package, log}), "0") << system_.ReadFile(log).value_or("");
    ExpectInstalled();
    EXPECT_EQ(Peer({"state", code}), "installed");
    EXPECT_NE(system_.ReadFile(log).value_or("").find("Setting up quvonet"), std::string::npos)
        << "dpkg's output goes to the log";

    // A second installation over the first is refused; Windows Installer uses 1638 when another
    // version is already installed.
    EXPECT_EQ(Peer({"install", package}), "1638");
    EXPECT_EQ(Peer({"remove", "{00000000-0000-0000-0000-000000000000}"}), "1605");
    EXPECT_EQ(Peer({"state", "{00000000-0000-0000-0000-000000000000}"}), "unknown");
    EXPECT_EQ(Peer({"state", code}), "installed") << "an unknown code removes nothing";

    // A plain removal undoes the registrations and keeps the configuration documents.
    std::string out;
    ASSERT_EQ(system_.Run({"/usr/bin/dpkg", "--remove", "quvonet"}, &out), 0) << out;
    EXPECT_FALSE(system_.Exists(kFolder + "/qvservice"));
    EXPECT_FALSE(system_.Exists("/lib/systemd/system/qvservice.service"));
    EXPECT_TRUE(system_.Exists(kFolder + "/connection.dat"));
    EXPECT_EQ(AdapterNodes(), 0u);
    EXPECT_FALSE(ClientLibraryRegistered());
    // The documents still lie in the folder, yet the state must be "absent": leftover
    // configuration alone does not count as an installation.
    EXPECT_EQ(Peer({"state", code}), "absent");

    // Installed again, then removed by its product code with everything it made.
    ASSERT_EQ(Peer({"install", package}), "0");
    ExpectInstalled();
    // The helper is started from the very folder it is to remove. It also exits with 0 for an
    // unknown code, when nothing is removed, so the message checked next, which says that the
    // uninstallation is complete, is the real evidence.
    ASSERT_EQ(system_.Run({kFolder + "/qvhelper", code}, &out), 0);
    EXPECT_NE(out.find("卸载完成"), std::string::npos) << out;
    // Stricter than after the plain removal: dpkg reports "config-files" while it still keeps
    // configuration, so this status shows a purge.
    EXPECT_EQ(PackageStatus("quvonet"), "not-installed");
    EXPECT_EQ(Peer({"state", code}), "absent");
    EXPECT_FALSE(system_.Exists("/opt/Quvo"));
    EXPECT_FALSE(system_.Exists("/var/lib/quvonet"));
    EXPECT_FALSE(system_.Exists("/usr/share/polkit-1/actions/net.quvonet.runwell.policy"));
    for (const std::string& unit : kUnits) {
        EXPECT_FALSE(system_.Exists("/lib/systemd/system/" + unit));
        // test -L looks at the link itself, so a link left behind after its unit file has gone is
        // still noticed.
        EXPECT_NE(system_.Run({"/usr/bin/test", "-L", kWantsFolder + unit}), 0) << unit;
        EXPECT_NE(system_.Run({"/usr/bin/test", "-L", "/etc/systemd/system/" + unit}), 0) << unit;
    }
    EXPECT_NE(system_.Run({"/usr/bin/getent", "group", "quvonet"}), 0);
}

TEST_F(PackageTest, APackageForAnotherArchitectureIsRefused) {
    std::string native, foreign;
    qvtest::RunProgram({"/usr/bin/dpkg", "--print-architecture"}, &native);
    qvtest::RunProgram({"/usr/bin/dpkg", "--print-foreign-architectures"}, &foreign);
    std::string other;
    // The loop does not stop at a match, so the last candidate missing from both lists wins:
    // riscv64 on an amd64 machine without foreign architectures, mips64el on a riscv64 machine.
    for (const char* candidate : {"s390x", "mips64el", "riscv64"})
        if ((native + "\n" + foreign).find(candidate) == std::string::npos) other = candidate;
    ASSERT_FALSE(other.empty());
    std::string package = BuildPackage("qvtest-foreign", other);
    EXPECT_EQ(Peer({"install", package}), "1633");
    EXPECT_EQ(PackageStatus("qvtest-foreign"), "not-installed");
}

TEST_F(PackageTest, AFailedInstallationLeavesNothingBehind) {
    std::string package = BuildPackage("qvtest-failing", "all", "echo the step fails >&2; exit 1");
    EXPECT_EQ(Peer({"install", package, "/tmp/install.log"}), "1603");
    // dpkg by itself leaves a package half-configured when its postinst fails, so this status
    // shows that the failed installation was also undone.
    EXPECT_EQ(PackageStatus("qvtest-failing"), "not-installed");
    EXPECT_NE(system_.ReadFile("/tmp/install.log").value_or("").find("the step fails"), std::string::npos);
}

TEST_F(PackageTest, AnInstallationEndedBySignalCountsAsCancelledAndLeavesNothingBehind) {
    // The script's parent is dpkg, which takes the signal once the script has ended.
    std::string package = BuildPackage("qvtest-cancelled", "all", "kill -TERM $PPID; sleep 1");
    EXPECT_EQ(Peer({"install", package}), "1602");
    EXPECT_EQ(PackageStatus("qvtest-cancelled"), "not-installed");
}

TEST_F(PackageTest, APackageForEveryArchitectureInstalls) {
    std::string package = BuildPackage("qvtest-plain", "all");
    EXPECT_EQ(Peer({"install", package}), "0");
    EXPECT_EQ(PackageStatus("qvtest-plain"), "installed");
}

}  // namespace
