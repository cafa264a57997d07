#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Kvor::Net {

// The names of a certificate's subject or issuer. Each known field holds the value of the
// last entry of its kind; every other entry is appended to others as "name=value;".
struct SSLCertName {
    std::string organization;        // O
    std::string organizationalUnit;  // OU
    std::string commonName;          // CN
    std::string emailAddress;
    std::string country;          // C
    std::string stateOrProvince;  // ST
    std::string locality;         // L
    std::string others;
};

// A time as written in the certificate (UTC): year, month, day, hour, minute, second.
using SSLCertTime = std::array<int32_t, 6>;

// The peer certificate as the user is shown it when asked whether to trust it.
struct SSLCertData {
    SSLCertName subject;
    SSLCertName issuer;
    SSLCertTime notBefore{};
    SSLCertTime notAfter{};
    // SHA-1 (20 bytes) or MD5 (the first 16) after the negotiated suite's MAC; all zero
    // when that MAC is neither.
    std::array<uint8_t, 20> fingerprint{};
};

}  // namespace Kvor::Net
