// The installer layer's answers that need no installation: files that are no package,
// unknown products, and the log it writes. Installing and removing for real is in
// package_test.cpp, inside a throwaway copy of the system.
#include "platform/installer/package_installer.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_env.h"

using namespace qv::platform;

namespace {

// Calls the installer layer directly with input it must refuse and compares the codes it returns.
// The interface level and the log are settings made through free functions, so they outlive a
// single test and have to be put back. The log test makes failing installations on purpose,
// because even those write to the log.
const std::string kUnknownCode = "{00000000-0000-0000-0000-000000000000}";

class PackageInstallerTest : public ::testing::Test {
protected:
    // The log setting would otherwise still name a file in dir_, which is destroyed after this
    // call, when the next test runs.
    void TearDown() override { EnableInstallLog(0, "", false); }
    qvtest::TempDir dir_;
};

TEST_F(PackageInstallerTest, AMissingFileOrOneThatIsNoPackageCannotBeOpened) {
    EXPECT_EQ(InstallProduct(dir_.Sub("QuvoPack64.deb")), msi::kFileNotFound);
    EXPECT_EQ(InstallProduct(""), msi::kFileNotFound);
    qvtest::WriteFileBytes(dir_.Sub("garbage.deb"), "this is not a package\n");
    EXPECT_EQ(InstallProduct(dir_.Sub("garbage.deb")), msi::kPackageOpenFailed);
    EXPECT_EQ(InstallProduct(dir_.path()), msi::kPackageOpenFailed);
}

TEST_F(PackageInstallerTest, AnUnknownProductCodeIsRefusedWithoutAsking) {
    EXPECT_EQ(RemoveProduct(kUnknownCode), msi::kUnknownProduct);
    // Text that looks like a command-line option is treated as a product code like any other, and
    // so is unknown.
    EXPECT_EQ(RemoveProduct("/uninstall"), msi::kUnknownProduct);
    EXPECT_EQ(RemoveProduct("--purge"), msi::kUnknownProduct);
    EXPECT_EQ(QueryProductState(kUnknownCode), ProductState::kUnknown);
}

TEST_F(PackageInstallerTest, TheUserInterfaceLevelIsRecorded) {
    uint32_t before = SetInstallUiLevel(kInstallUiBasic | kInstallUiHideCancel);
    EXPECT_EQ(InstallUiLevel(), 0x23u);
    // Setting a level returns the one it replaces, so this line checks 0x23 and restores the
    // earlier level in one step.
    EXPECT_EQ(SetInstallUiLevel(before), 0x23u);
}

TEST_F(PackageInstallerTest, TheLogIsReplacedOrAppendedToAndNeverFollowsALink) {
    const std::string log = dir_.Sub("install.log");
    EnableInstallLog(kInstallLogError | kInstallLogWarning, log, true);
    InstallProduct(dir_.Sub("one.deb"));
    InstallProduct(dir_.Sub("two.deb"));
    std::string text = qvtest::ReadFileBytes(log);
    EXPECT_NE(text.find("Installing " + dir_.Sub("one.deb")), std::string::npos) << text;
    EXPECT_NE(text.find("Installing " + dir_.Sub("two.deb")), std::string::npos) << text;
    // Neither package file exists, and 2 is the Windows code for a file that was not found.
    EXPECT_NE(text.find("Result: 2\n"), std::string::npos) << text;

    EnableInstallLog(kInstallLogError, log, false);
    InstallProduct(dir_.Sub("three.deb"));
    text = qvtest::ReadFileBytes(log);
    EXPECT_EQ(text.find("one.deb"), std::string::npos) << "replaced";
    EXPECT_NE(text.find("three.deb"), std::string::npos);

    const std::string target = dir_.Sub("target");
    qvtest::WriteFileBytes(target, "precious\n");
    std::filesystem::create_symlink(target, dir_.Sub("link.log"));
    // Append mode is the harder case: following the link would add lines after the existing text
    // of the target.
    EnableInstallLog(kInstallLogError, dir_.Sub("link.log"), true);
    InstallProduct(dir_.Sub("four.deb"));
    EXPECT_EQ(qvtest::ReadFileBytes(target), "precious\n");
}

}  // namespace
