/*
 * Builds and reads the binary NTLM messages, without doing any I/O or keeping state between calls.
 * A challenge is parsed into flags, server nonce and target information; its flags then select the
 * kind of response, and with it both the hashing and the flags sent back. The authenticate message
 * is a fixed header of length and offset fields followed by the data they point to, so offsets and
 * append order must agree. Random bytes and time come in as arguments, which makes the output
 * depend on the input alone.
 */
#include "net/proxy/ntlm_message.h"

#include <cstring>

#include "platform/base/text.h"

namespace Kvor::Net::Proxy::Ntlm {
namespace {

// The explicit length keeps the NUL, which is the eighth byte of the signature.
constexpr std::string_view kSignature{"NTLMSSP\0", 8};
constexpr uint32_t kNegotiateType = 1;
constexpr uint32_t kChallengeType = 2;
constexpr uint32_t kAuthenticateType = 3;

// Challenge message fields.
constexpr size_t kChallengeTypeAt = 8;
constexpr size_t kChallengeFlagsAt = 20;
constexpr size_t kServerChallengeAt = 24;
constexpr size_t kChallengeMin = 32;
constexpr size_t kTargetInfoLengthAt = 40;
constexpr size_t kTargetInfoOffsetAt = 44;
// The offset field takes 4 bytes from 44, so the message must reach 48 before it is read.
constexpr size_t kChallengeWithTargetInfoMin = 48;

constexpr size_t kFieldMax = 0xFFFF;

// Goes from the last byte to the first, so bytes 01 02 give 0x0201. There is no bounds check:
// callers must first make sure that at + size lies inside the message. The cast to uint8_t keeps
// bytes above 0x7F from being sign-extended.
uint32_t ReadLe(std::string_view bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = size; i > 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i - 1]);
    return value;
}

void AppendLe(std::string& out, uint64_t value, size_t size) {
    for (size_t i = 0; i < size; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// length, the same length again, offset
void AppendField(std::string& out, size_t length, size_t offset) {
    // Only the low 16 bits are written, so lengths have to be checked against 0xFFFF beforehand.
    AppendLe(out, length, 2);
    AppendLe(out, length, 2);
    AppendLe(out, offset, 4);
}

struct Responses {
    std::string lm;
    std::string nt;
};

// Both parts are raw bytes. The lm part is 24 bytes for each kind; the nt part is 24 too, except
// for kV2, where it grows with the target information. The file time is used by kV2 only.
Responses ComputeResponses(NtlmResponseKind kind, const NtlmChallenge& challenge,
                           const NtlmIdentity& identity, const Block8& clientChallenge, uint64_t fileTime) {
    std::string_view server = AsBytes(challenge.serverChallenge);
    std::string_view client = AsBytes(clientChallenge);
    Hash16 ntHash = NtHash(identity.password);
    switch (kind) {
        case NtlmResponseKind::kV1:
            return {
                std::string(AsBytes(DesLongResponse(LmHash(identity.password), challenge.serverChallenge))),
                std::string(AsBytes(DesLongResponse(ntHash, challenge.serverChallenge)))};
        case NtlmResponseKind::kNtlm2Session: {
            // Server nonce first, then client nonce; the first 8 bytes of the hash replace the
            // server nonce as the block to encrypt. The client nonce travels in the lm part,
            // padded with 16 zeros to 24 bytes, so that the proxy can repeat the step.
            Hash16 sessionHash = Md5(std::string(server) + std::string(client));
            Block8 sessionNonce;
            std::memcpy(sessionNonce.data(), sessionHash.data(), sessionNonce.size());
            return {std::string(client) + std::string(16, '\0'),
                    std::string(AsBytes(DesLongResponse(ntHash, sessionNonce)))};
        }
        case NtlmResponseKind::kV2:
            break;
    }
    Hash16 key = NtlmV2Key(ntHash, identity.user, identity.domain);
    // The blob has 32 bytes besides the target information (2 + 6 + 8 + 8 + 4 + 4). With the
    // 16-byte proof in front, that makes the 48 of V2_RESPONSE_OVERHEAD.
    std::string blob("\x01\x01", 2);
    blob.append(6, '\0');
    AppendLe(blob, fileTime, 8);
    blob += client;
    blob.append(4, '\0');
    blob += challenge.targetInfo;
    blob.append(4, '\0');
    // The proof covers the server nonce and the whole blob, so the blob must be complete here and
    // be sent unchanged.
    Hash16 proof = HmacMd5(key, std::string(server) + blob);
    Hash16 lmProof = HmacMd5(key, std::string(server) + std::string(client));
    return {std::string(AsBytes(lmProof)) + std::string(client), std::string(AsBytes(proof)) + blob};
}

uint32_t AuthenticateFlags(NtlmResponseKind kind) {
    switch (kind) {
        case NtlmResponseKind::kV1:
            return AUTHENTICATE_FLAGS_V1;
        case NtlmResponseKind::kNtlm2Session:
            return AUTHENTICATE_FLAGS_NTLM2_SESSION;
        case NtlmResponseKind::kV2:
            break;
    }
    return AUTHENTICATE_FLAGS_V2;
}

}  // namespace

std::optional<NtlmChallenge> ParseNtlmChallenge(std::string_view message) {
    // The size test comes first because the reads after it rely on it: 32 bytes cover everything
    // up to the end of the server nonce at 24.
    if (message.size() < kChallengeMin || message.substr(0, kSignature.size()) != kSignature ||
        ReadLe(message, kChallengeTypeAt, 4) != kChallengeType)
        return std::nullopt;
    NtlmChallenge challenge;
    challenge.flags = ReadLe(message, kChallengeFlagsAt, 4);
    std::memcpy(challenge.serverChallenge.data(), message.data() + kServerChallengeAt,
                challenge.serverChallenge.size());
    if (!(challenge.flags & NEGOTIATE_TARGET_INFO)) return challenge;

    if (message.size() < kChallengeWithTargetInfoMin) return std::nullopt;
    size_t length = ReadLe(message, kTargetInfoLengthAt, 2);
    size_t offset = ReadLe(message, kTargetInfoOffsetAt, 4);
    // The offset is tested before the subtraction so that it cannot wrap. In a message of 60 bytes
    // with offset 48, a length of 12 passes and 13 fails.
    if (length > TARGET_INFO_MAX || offset > message.size() || length > message.size() - offset)
        return std::nullopt;
    challenge.targetInfo = message.substr(offset, length);
    return challenge;
}

// The target information flag is tested first, so extended session security without it still gives
// kV1. With both flags the result is kNtlm2Session, and target information alone gives kV2.
NtlmResponseKind ChooseNtlmResponse(uint32_t challengeFlags) {
    if (!(challengeFlags & NEGOTIATE_TARGET_INFO)) return NtlmResponseKind::kV1;
    if (challengeFlags & NEGOTIATE_EXTENDED_SESSIONSECURITY) return NtlmResponseKind::kNtlm2Session;
    return NtlmResponseKind::kV2;
}

std::string BuildNtlmNegotiate() {
    std::string message(kSignature);
    AppendLe(message, kNegotiateType, 4);
    AppendLe(message, NEGOTIATE_MESSAGE_FLAGS, 4);
    // Signature, type and flags take 16 bytes; the remaining 36 are zeros.
    message.resize(NEGOTIATE_MESSAGE_SIZE, '\0');
    return message;
}

std::optional<std::string> BuildNtlmAuthenticate(const NtlmChallenge& challenge, const NtlmIdentity& identity,
                                                 const Block8& clientChallenge, uint64_t fileTime) {
    // Repeats the parser's limit for a challenge filled in by other means, as the kV2 response
    // would otherwise outgrow its 16-bit length.
    if (challenge.targetInfo.size() > TARGET_INFO_MAX) return std::nullopt;
    std::string domain = qv::platform::Utf8ToUtf16Le(identity.domain);
    std::string user = qv::platform::Utf8ToUtf16Le(identity.user);
    std::string workstation = qv::platform::Utf8ToUtf16Le(identity.workstation);
    if (domain.size() > kFieldMax || user.size() > kFieldMax || workstation.size() > kFieldMax)
        return std::nullopt;

    NtlmResponseKind kind = ChooseNtlmResponse(challenge.flags);
    Responses responses = ComputeResponses(kind, challenge, identity, clientChallenge, fileTime);

    // The data follows the header without gaps, each offset being the previous one plus the
    // previous size. A two-letter ASCII domain takes 4 bytes in UTF-16LE, so the user starts at
    // 68.
    size_t domainAt = AUTHENTICATE_HEADER_SIZE;
    size_t userAt = domainAt + domain.size();
    size_t workstationAt = userAt + user.size();
    size_t lmAt = workstationAt + workstation.size();
    size_t ntAt = lmAt + responses.lm.size();

    std::string message(kSignature);
    AppendLe(message, kAuthenticateType, 4);
    // The fields have a fixed order that differs from the order of the data. Signature and type
    // (12 bytes), six fields of 8 and the flags add up to the 64 of AUTHENTICATE_HEADER_SIZE.
    AppendField(message, responses.lm.size(), lmAt);
    AppendField(message, responses.nt.size(), ntAt);
    AppendField(message, domain.size(), domainAt);
    AppendField(message, user.size(), userAt);
    AppendField(message, workstation.size(), workstationAt);
    // No session key is sent: the length is 0, and the offset is a constant that does not depend
    // on the data.
    AppendField(message, 0, AUTHENTICATE_SESSION_KEY_OFFSET);
    AppendLe(message, AuthenticateFlags(kind), 4);
    // This order must match the offsets computed above.
    message += domain;
    message += user;
    message += workstation;
    message += responses.lm;
    message += responses.nt;
    return message;
}

}  // namespace Kvor::Net::Proxy::Ntlm
