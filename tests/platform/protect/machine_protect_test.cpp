/*
 * Checks that a secret sealed by ProtectForMachine opens again only with the same machine id and
 * the same purpose. Each test puts an id into a temporary file named by an environment variable,
 * and rewriting that file between two calls plays the move to another machine. The error codes
 * keep the causes apart: a text that does not open is kInvalidData, a missing or malformed machine
 * id is kNotFound, and a secret that is too long is kInvalidParameter. A Python script that seals
 * and opens by itself checks the format in both directions.
 */
#include "platform/protect/machine_protect.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/build_paths.h"
#include "tests/support/test_env.h"

namespace {

using qv::platform::ProtectForMachine;
using qv::platform::UnprotectForMachine;
namespace win32 = qv::platform::win32;

// A usable id is 32 lowercase hexadecimal digits, with or without a newline at the end.
constexpr const char* kMachineA = "3f1c0a9be27d4c55a8e6b0d2c7f91e44";
constexpr const char* kMachineB = "9d02e7c4a1b84f6e83c5d9a07b2e1f60";
constexpr const char* kPurpose = "test secret";
const std::string kScript = std::string(qvtest::build::kTestSourceDir) + "/machine_protect.py";

// This process's machine id, from a file of the test's own.
class MachineIdFile {
public:
    explicit MachineIdFile(const std::string& content)
        : env_("QUVONET_MACHINE_ID_FILE", dir_.Sub("machine-id")) {
        Set(content);
    }
    void Set(const std::string& content) { qvtest::WriteFileBytes(dir_.Sub("machine-id"), content); }
    std::string Path() const { return dir_.Sub("machine-id"); }

private:
    // dir_ has to stay declared before env_: members are built in this order, and the value of
    // env_ comes from dir_. On the way out the variable is restored before the folder goes.
    qvtest::TempDir dir_;
    qvtest::ScopedEnv env_;
};

TEST(MachineProtectTest, ASecretComesBackOnlyOnItsMachineAndForItsPurpose) {
    MachineIdFile id(std::string(kMachineA) + "\n");
    // The empty secret is valid too. The last one gives its length, 3 + 1 + 6 = 10, because the
    // text would otherwise end at the NUL.
    const std::string secrets[] = {"", "p", "pass word \xE6\x97\xA5\xE6\x9C\xAC", std::string(3000, 'x'),
                                   std::string("nul\0inside", 10)};
    for (const auto& secret : secrets) {
        auto sealed = ProtectForMachine(secret, kPurpose);
        ASSERT_TRUE(sealed);
        auto opened = UnprotectForMachine(*sealed, kPurpose);
        ASSERT_TRUE(opened);
        EXPECT_EQ(*opened, secret);

        auto other = UnprotectForMachine(*sealed, "another purpose");
        EXPECT_EQ(other.error().win32, win32::kInvalidData);
        // Only the id changes here while text and purpose stay the same, so the refusal comes from
        // the id alone. The first id is put back for the next round.
        id.Set(kMachineB);
        EXPECT_EQ(UnprotectForMachine(*sealed, kPurpose).error().win32, win32::kInvalidData);
        id.Set(kMachineA);
    }
    // A fresh nonce every time: the same secret never seals to the same text.
    EXPECT_NE(*ProtectForMachine("same", kPurpose), *ProtectForMachine("same", kPurpose));
}

TEST(MachineProtectTest, DamagedOrForeignTextsAreRefused) {
    MachineIdFile id(kMachineA);
    std::string sealed = *ProtectForMachine("secret", kPurpose);
    std::string flipped = sealed;
    // Either letter keeps the text well formed, and choosing by what stands there makes sure that
    // it really changes.
    flipped[20] = flipped[20] == 'A' ? 'B' : 'A';
    const std::string texts[] = {
        "",
        "secret",
        "AAAA",                               // too short for a nonce and a tag
        sealed.substr(0, sealed.size() - 4),  // the tag cut off
        sealed + "AAAA",                      // longer
        flipped,                              // one character changed
        sealed.substr(0, 8) + " " + sealed.substr(9),
        sealed.substr(0, sealed.size() - 1) + "\n",
        "A=AA" + sealed.substr(4),  // padding inside
        std::string(200000, 'A'),   // above the size bound
    };
    for (const auto& text : texts) {
        auto opened = UnprotectForMachine(text, kPurpose);
        EXPECT_FALSE(opened) << text;
        EXPECT_EQ(opened.error().win32, win32::kInvalidData) << text;
    }
    // One byte above the limit is refused when sealing, as a wrong parameter and not as bad data.
    EXPECT_EQ(
        ProtectForMachine(std::string(qv::platform::kMaxProtectedSecret + 1, 's'), kPurpose).error().win32,
        win32::kInvalidParameter);
}

TEST(MachineProtectTest, NoUsableMachineIdProtectsNothing) {
    MachineIdFile id(kMachineA);
    // Sealed while the id is still good, so the failures below come from the id and not from the
    // text.
    std::string sealed = *ProtectForMachine("secret", kPurpose);
    // The last entry is a blank and 31 digits, 32 characters in all, so checking the length alone
    // would let it through.
    const std::string ids[] = {
        "",
        "uninitialized\n",
        "3F1C0A9BE27D4C55A8E6B0D2C7F91E44",
        "3f1c0a9be27d4c55a8e6b0d2c7f91e4",
        "3f1c0a9be27d4c55a8e6b0d2c7f91e44a",
        "3f1c0a9b-e27d-4c55-a8e6-b0d2c7f91e44",
        " 3f1c0a9be27d4c55a8e6b0d2c7f91e4",
    };
    for (const auto& bad : ids) {
        id.Set(bad);
        EXPECT_EQ(ProtectForMachine("secret", kPurpose).error().win32, win32::kNotFound) << bad;
        EXPECT_EQ(UnprotectForMachine(sealed, kPurpose).error().win32, win32::kNotFound) << bad;
    }
    qvtest::ScopedEnv missing("QUVONET_MACHINE_ID_FILE", id.Path() + ".missing");
    EXPECT_EQ(ProtectForMachine("secret", kPurpose).error().win32, win32::kNotFound);
}

// The independent implementation opens what this one seals, and the other way round.
TEST(MachineProtectTest, AgreesWithAnIndependentImplementation) {
    // The file ends in a newline but the script gets the bare digits, so the two agree only if the
    // newline is no part of the id.
    MachineIdFile id(std::string(kMachineA) + "\n");
    qvtest::TempDir dir;
    std::string secret = "Pr\xC3\xB6xy pass;word";
    qvtest::WriteFileBytes(dir.Sub("sealed"), *ProtectForMachine(secret, kPurpose));
    // The script takes the direction, the id, the purpose, the file to read and the file to write.
    ASSERT_EQ(qvtest::RunProgram({"/usr/bin/python3", kScript, "open", kMachineA, kPurpose, dir.Sub("sealed"),
                                  dir.Sub("opened")}),
              0);
    EXPECT_EQ(qvtest::ReadFileBytes(dir.Sub("opened")), secret);

    qvtest::WriteFileBytes(dir.Sub("secret"), secret);
    ASSERT_EQ(qvtest::RunProgram({"/usr/bin/python3", kScript, "seal", kMachineA, kPurpose, dir.Sub("secret"),
                                  dir.Sub("sealed2")}),
              0);
    auto opened = UnprotectForMachine(qvtest::ReadFileBytes(dir.Sub("sealed2")), kPurpose);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, secret);
}

}  // namespace
