// The system libraries' versions: named by the file each was loaded from, with the text of
// its own version call.
#include "platform/version/library_version.h"

#include <gtest/gtest.h>

#include <regex>

using namespace qv::platform;

TEST(LibraryVersionTest, NamesEachLibraryByItsFileWithItsVersion) {
    struct Case {
        SystemLibrary library;
        const char* name;     // a pattern for the file name
        const char* version;  // a pattern for the version text
    } cases[] = {
        {SystemLibrary::kC, R"(libc\.so\.6)", R"(\d+\.\d+)"},
        {SystemLibrary::kSsl, R"(libssl\.so\.\d+)", R"(OpenSSL \d+\.\d+\.\d+.*)"},
        {SystemLibrary::kCrypto, R"(libcrypto\.so\.\d+)", R"(OpenSSL \d+\.\d+\.\d+.*)"},
        {SystemLibrary::kCurl, R"(libcurl\.so\.\d+)", R"(\d+\.\d+\.\d+)"},
        {SystemLibrary::kXercesC, R"(libxerces-c-\d+\.\d+\.so)", R"(\d+\.\d+\.\d+)"},
        {SystemLibrary::kZlib, R"(libz\.so\.\d+)", R"(\d+\.\d+\.\d+.*)"},
    };
    for (const Case& c : cases) {
        LibraryVersion version = GetLibraryVersion(c.library);
        EXPECT_TRUE(std::regex_match(version.name, std::regex(c.name))) << version.name;
        EXPECT_TRUE(std::regex_match(version.version, std::regex(c.version))) << version.version;
    }
}
