// A proxy's 407 header: the challenge choice, the Digest challenge and the NTLM
// challenge carried in Base64, as the answer to it is built.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/proxy/digest_auth.h"
#include "net/proxy/ntlm_message.h"
#include "net/proxy/proxy_auth.h"
#include "net/socket/socket_exception.h"
#include "net/util/util.h"

using namespace Kvor::Net;
using namespace Kvor::Net::Proxy;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view header(reinterpret_cast<const char*>(data), size);
    // A CProxyConnectionException from the selection or from either parsing branch is an ordinary
    // refusal; another kind of exception would leave the function and end the run.
    try {
        std::optional<AuthChallenge> challenge = SelectAuthChallenge(header);
        if (!challenge) return 0;
        switch (challenge->scheme) {
            case AuthScheme::kDigest:
                BuildDigestLine(ParseDigestChallenge(challenge->line),
                                {"user", "pw", "h:1", 1, "0123456789abcdef"});
                break;
            case AuthScheme::kNtlm: {
                // Skips five characters, the scheme word and its separator. The clamp keeps substr
                // from throwing std::out_of_range, which the handler below does not catch: for a
                // bare "NTLM" the start is 4 and the text is empty.
                std::string_view text =
                    challenge->fromScheme.substr(std::min<size_t>(5, challenge->fromScheme.size()));
                Ntlm::ParseNtlmChallenge(Kvor::Util::CUtil::Base64Decode(text));
                break;
            }
            case AuthScheme::kBasic:
                break;
        }
    } catch (const CProxyConnectionException&) {
    }
    return 0;
}
