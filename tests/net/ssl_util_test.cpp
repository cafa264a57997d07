// The certificate time reader.

#include "net/socket/ssl_util.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Kvor::Net;

namespace {

// An empty expected value means that the text must be refused; generalized selects the form with a
// four-digit year.
struct TimeCase {
    const char* text;
    bool generalized;
    std::optional<SSLCertTime> expected;
};

// Two-digit years turn over between 49 and 50: "49..." is 2049 and "50..." is 1950. Seconds may be
// left out and then read as 0, so the short form needs at least 10 digits and the long one 12; the
// rows with 9 and 11 are refused.
TEST(CertTime, ReadsBothFormsAndRefusesBrokenOnes) {
    const TimeCase cases[] = {
        {"250102030405Z", false, SSLCertTime{2025, 1, 2, 3, 4, 5}},
        {"491231235959Z", false, SSLCertTime{2049, 12, 31, 23, 59, 59}},
        {"500101000000Z", false, SSLCertTime{1950, 1, 1, 0, 0, 0}},
        {"9912312359Z", false, SSLCertTime{1999, 12, 31, 23, 59, 0}},  // no seconds
        {"9912312359", false, SSLCertTime{1999, 12, 31, 23, 59, 0}},
        {"991231235", false, std::nullopt},      // too short
        {"99123123a9Z", false, std::nullopt},    // not digits
        {"991331235959Z", false, std::nullopt},  // month 13
        {"990031235959Z", false, std::nullopt},  // month 0
        {"20600101000000Z", true, SSLCertTime{2060, 1, 1, 0, 0, 0}},
        {"20501231235958Z", true, SSLCertTime{2050, 12, 31, 23, 59, 58}},
        {"205012312359Z", true, SSLCertTime{2050, 12, 31, 23, 59, 0}},
        {"20501231235", true, std::nullopt},
        {"20601301000000Z", true, std::nullopt},
        {"", false, std::nullopt},
        {"", true, std::nullopt},
    };
    for (const TimeCase& c : cases) {
        EXPECT_EQ(ParseCertTime(c.text, c.generalized), c.expected) << c.text;
    }
}

}  // namespace
