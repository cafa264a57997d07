// The NTLM challenge message from a proxy: parsed, and when accepted answered, reading
// nothing outside the message.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/proxy/ntlm_message.h"

using namespace Kvor::Net::Proxy::Ntlm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view message(reinterpret_cast<const char*>(data), size);
    std::optional<NtlmChallenge> challenge = ParseNtlmChallenge(message);
    if (!challenge) return 0;
    if (challenge->targetInfo.size() > size) std::abort();
    static const NtlmIdentity identity{"User", "Password", "Domain", "COMPUTER"};
    std::optional<std::string> answer = BuildNtlmAuthenticate(*challenge, identity, Block8{}, 0);
    if (!answer || answer->size() < AUTHENTICATE_HEADER_SIZE) std::abort();
    return 0;
}
