#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "net/util/util_exception.h"

namespace Kvor::Util {

// Helpers of the network library; failures are thrown as the Kvor::Util exceptions.
class CUtil {
public:
    // Splits "scheme://host[:port][/path]" (a bracketed IPv6 host allowed). The port is the
    // given one or the scheme's service port; isHttps is set for the scheme "https" in any
    // case. Nothing is percent-decoded. Throws CUriAnalysisFailedException.
    static void AnalyzeURI(const std::string& uri, std::string& host, uint16_t& port, bool& isHttps,
                           std::string& path);

    // MD5 of the bytes as 32 lower-case hexadecimal digits.
    static std::string MD5Hex(std::string_view bytes);
    // 16 bytes (a digest) as 32 lower-case hexadecimal digits, high nibble first.
    static std::string ToHex(std::span<const uint8_t, 16> bytes);

    // Standard Base64, padded with "=".
    static std::string Base64Encode(std::string_view bytes);
    // Decodes until the first "=" or the first character outside the alphabet.
    static std::string Base64Decode(std::string_view text);

    // The operating system's name, free of "/", CR and LF (it travels in "/"-separated lines).
    static std::string GetOSName();

    // -1 when the text is longer than 260 characters or names nothing that exists,
    // 1 for an existing directory, 0 for any other existing file system object.
    static int GetPathKind(const std::string& text);

    // One to sixteen hexadecimal digits and nothing else (an HTTP chunk size);
    // anything else throws CUtilException "bad lexical cast".
    static uint64_t ReadHexNumber(std::string_view text);
};

}  // namespace Kvor::Util
