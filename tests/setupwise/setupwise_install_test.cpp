// One real run of the wizard: the product's package made from this build and installed
// by Setupwise into a throwaway copy of the system, clicked through by a person in
// headless Chromium as the desktop user, who starts the program from the finish page.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/installer/throwaway_system.h"
#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

const std::string kUser = "qvwizard";
const std::string kFolder = "/opt/Quvo/Quvonet";

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

TEST(SetupwiseInstallTest, TheWizardInstallsThePackageAndStartsTheProgramAsTheUser) {
#ifdef QV_SETUPWISE_SANITIZED
    GTEST_SKIP()
        << "the real run is the default build's: a package of sanitized programs takes minutes to make "
           "and install, and the wizard's own code is checked by the sanitizers in its other tests";
#endif
    if (std::string why = qvtest::ThrowawaySystem::Unavailable(); !why.empty()) GTEST_SKIP() << why;
    qvtest::TempDir packages;
    qvtest::ThrowawaySystem system;
    if (auto failed = system.Open({qvtest::build::kBinaryDir, qvtest::build::kSourceDir, packages.path()}))
        GTEST_SKIP() << *failed;

    const std::string setup = packages.Sub("setup");
    std::string out;
    ASSERT_EQ(qvtest::RunProgram({"/usr/bin/cpack", "--config",
                                  std::string(qvtest::build::kBinaryDir) + "/CPackConfig.cmake", "-B",
                                  packages.Sub("product")},
                                 &out),
              0)
        << out;
    const std::string package = sizeof(void*) == 8 ? "QuvoPack64.deb" : "QuvoPack32.deb";
    std::filesystem::create_directories(setup);
    std::filesystem::copy_file(packages.Sub("product/" + package), setup + "/" + package);
    std::filesystem::permissions(packages.path(), std::filesystem::perms(0755));
    // The person's screenshots, taken as the user.
    const std::string taken = packages.Sub("shots");
    std::filesystem::create_directories(taken);
    std::filesystem::permissions(taken, std::filesystem::perms(0777));

    ASSERT_EQ(system.Run({"/usr/sbin/useradd", "--create-home", kUser}, &out), 0) << out;
    // A chrooted process may not make a user namespace, which Chromium's sandbox needs:
    // the person's browser in the copy runs without it (the copy's own flag file).
    ASSERT_EQ(
        system.Shell("echo 'CHROMIUM_FLAGS=\"$CHROMIUM_FLAGS --no-sandbox\"' > /etc/chromium.d/qv-throwaway",
                     &out),
        0)
        << out;
    const std::string shots = qvtest::build::kTestOutputDir;
    int person = system.Run({qvtest::build::kSetupwisePersonPath,
                             std::string(qvtest::build::kProgramDir) + "/Setupwise", setup, kUser, taken},
                            &out);
    std::cout << out << std::endl;
    for (const char* shot : {"real_agreement.png", "real_finish.png"})
        if (std::filesystem::exists(taken + "/" + shot))
            std::filesystem::copy_file(taken + "/" + shot, shots + "/" + shot,
                                       std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(person, 0) << out;
    EXPECT_NE(out.find("page: ownerfinish"), std::string::npos);
    EXPECT_NE(out.find("qvapp as user: yes"), std::string::npos);

    std::string status;
    system.Run({"/usr/bin/dpkg-query", "--show", "--showformat=${db:Status-Status}", "quvonet"}, &status);
    EXPECT_EQ(Trim(status), "installed");
    EXPECT_TRUE(system.Exists(kFolder + "/qvapp"));
    // The startup entry is the user's, made by the user.
    std::string owner;
    system.Run({"/usr/bin/stat", "--format=%U", "/home/" + kUser + "/.config/autostart/Quvo.desktop"},
               &owner);
    EXPECT_EQ(Trim(owner), kUser);
    auto entry = system.ReadFile("/home/" + kUser + "/.config/autostart/Quvo.desktop");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find("Exec=\"" + kFolder + "/qvapp\""), std::string::npos) << *entry;
    // The installer's log holds dpkg's account of the installation.
    auto log = system.ReadFile("/tmp/kelvo_inst_log.txt");
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("quvonet"), std::string::npos) << *log;
}

}  // namespace
