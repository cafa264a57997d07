#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/proxy/ntlm_crypto.h"

namespace Kvor::Net::Proxy::Ntlm {

// The NTLM messages of a proxy's connection-based authentication: negotiate (type 1),
// challenge (type 2, from the proxy) and authenticate (type 3). Integers are little-endian.

constexpr uint32_t NEGOTIATE_UNICODE = 0x00000001;
constexpr uint32_t NEGOTIATE_OEM = 0x00000002;
constexpr uint32_t REQUEST_TARGET = 0x00000004;
constexpr uint32_t NEGOTIATE_NTLM = 0x00000200;
constexpr uint32_t NEGOTIATE_ALWAYS_SIGN = 0x00008000;
constexpr uint32_t NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000;
constexpr uint32_t NEGOTIATE_TARGET_INFO = 0x00800000;
constexpr uint32_t NEGOTIATE_VERSION = 0x02000000;
constexpr uint32_t NEGOTIATE_128 = 0x20000000;
constexpr uint32_t NEGOTIATE_56 = 0x80000000;

constexpr uint32_t NEGOTIATE_MESSAGE_FLAGS =
    NEGOTIATE_56 | NEGOTIATE_128 | NEGOTIATE_VERSION | NEGOTIATE_EXTENDED_SESSIONSECURITY |
    NEGOTIATE_ALWAYS_SIGN | NEGOTIATE_NTLM | REQUEST_TARGET | NEGOTIATE_OEM | NEGOTIATE_UNICODE;
static_assert(NEGOTIATE_MESSAGE_FLAGS == 0xA2088207);

// The flags of the authenticate message for each kind of response.
constexpr uint32_t AUTHENTICATE_FLAGS_V1 = 0x0000B201;
constexpr uint32_t AUTHENTICATE_FLAGS_NTLM2_SESSION = 0x0288B201;
constexpr uint32_t AUTHENTICATE_FLAGS_V2 = 0x0280B205;

constexpr size_t NEGOTIATE_MESSAGE_SIZE = 52;
constexpr size_t AUTHENTICATE_HEADER_SIZE = 64;
constexpr uint32_t AUTHENTICATE_SESSION_KEY_OFFSET = 158;
// The NTLMv2 response is the target information plus this; both must fit a 16-bit length.
constexpr size_t V2_RESPONSE_OVERHEAD = 48;
constexpr size_t TARGET_INFO_MAX = 0xFFFF - V2_RESPONSE_OVERHEAD;

// What the authenticate message needs of the proxy's challenge.
struct NtlmChallenge {
    uint32_t flags = 0;
    Block8 serverChallenge{};
    // Only with NEGOTIATE_TARGET_INFO; empty otherwise.
    std::string targetInfo;
};

// Reads a challenge message; nullopt when it is no type 2 message, is too short for the
// fields it announces, or its target information lies outside it or is too long to be
// answered.
std::optional<NtlmChallenge> ParseNtlmChallenge(std::string_view message);

enum class NtlmResponseKind { kV1, kNtlm2Session, kV2 };
NtlmResponseKind ChooseNtlmResponse(uint32_t challengeFlags);

// Who answers; texts are UTF-8 and travel as UTF-16LE.
struct NtlmIdentity {
    std::string user;
    std::string password;
    std::string domain;
    std::string workstation;
};

std::string BuildNtlmNegotiate();

// The authenticate message for the challenge. fileTime is the time in 100-nanosecond
// units since 1601 (NTLMv2 only). nullopt when a text is too long for its 16-bit length.
std::optional<std::string> BuildNtlmAuthenticate(const NtlmChallenge& challenge, const NtlmIdentity& identity,
                                                 const Block8& clientChallenge, uint64_t fileTime);

}  // namespace Kvor::Net::Proxy::Ntlm
