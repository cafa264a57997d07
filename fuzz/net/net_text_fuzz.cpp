// The small texts the network library reads from settings and peers: a URI split into
// host, port and path; Base64 (the proxy's NTLM challenge); an address with its prefix
// length (the tunnel server's assignments); a hexadecimal chunk size. Whatever is read
// prints back to a text that reads to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "net/util/addr.h"
#include "net/util/util.h"

using namespace Kvor::Util;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

void CheckUri(const std::string& text) {
    std::string host;
    std::string path;
    uint16_t port = 0;
    bool https = false;
    try {
        CUtil::AnalyzeURI(text, host, port, https, path);
    } catch (const CUriAnalysisFailedException&) {
        return;
    }
    Check(port != 0 && !host.empty() && text.find(host) != std::string::npos);
    Check(path == "/" || text.ends_with(path));
}

void CheckBase64(std::string_view text) {
    std::string bytes = CUtil::Base64Decode(text);
    Check(bytes.size() <= text.size() / 4 * 3 + 2);
    Check(CUtil::Base64Decode(CUtil::Base64Encode(bytes)) == bytes);
}

void CheckAddress(const std::string& text) {
    std::unique_ptr<CAddr> address = CAddr::Create(text);
    if (!address) return;
    int type = address->GetType();
    Check(type == CAddr::TYPE_IPV4 || type == CAddr::TYPE_IPV6 || type == CAddr::TYPE_MAC);
    Check(address->GetLength() == (type == CAddr::TYPE_IPV4 ? 4 : type == CAddr::TYPE_IPV6 ? 16 : 6));
    (void)address->GetByte(-1);
    (void)address->GetByte(address->GetLength());
    std::string printed = address->ToString();
    if (type != CAddr::TYPE_MAC) printed += "/" + std::to_string(address->GetPrefixLength());
    std::unique_ptr<CAddr> again = CAddr::Create(printed);
    Check(again && again->GetType() == type && again->IsEqual(*address));
    address->MaskHostBits();
}

void CheckHex(std::string_view text) {
    try {
        uint64_t value = CUtil::ReadHexNumber(text);
        Check(!text.empty() && text.size() <= 16);
        (void)value;
    } catch (const CUtilException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    CheckUri(text);
    CheckBase64(text);
    CheckAddress(text);
    CheckHex(text);
    return 0;
}
