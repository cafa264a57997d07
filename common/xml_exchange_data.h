#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class CXMLElement;

// Base of every record of a configuration document. A record converts itself to and from
// one element with its own ToXML(parent) and FromXML(parent); the helpers here carry the
// value conventions that every record shares:
// - a value is read from GetChild(tag); an empty text leaves the member as it is, so a
//   missing element keeps the record's default;
// - numbers and keywords are trimmed of white space first; keywords compare exactly;
// - a value is written with GetChild(tag) and SetValue;
// - only an element that cannot be got fails the record.
class CXMLExchangeData {
public:
    virtual ~CXMLExchangeData() = default;

protected:
    static bool ReadString(CXMLElement& parent, std::string_view tag, std::string& value);
    static bool ReadInt32(CXMLElement& parent, std::string_view tag, int32_t& value);
    static bool ReadUInt32(CXMLElement& parent, std::string_view tag, uint32_t& value);
    // The trimmed keyword, or nothing when the element's text is empty.
    static bool ReadKeyword(CXMLElement& parent, std::string_view tag, std::optional<std::string>& keyword);
    static bool WriteString(CXMLElement& parent, std::string_view tag, std::string_view value);
};

// The number conversion of every record: white space trimmed at both ends, decimal, an
// optional sign, stopping at the first character that is not a digit; no digits give 0.
// Out-of-range values saturate, and a negative text read as unsigned wraps ("-1" is
// 4294967295), as the C library's conversions do with 32-bit longs.
std::string_view TrimWhiteSpace(std::string_view text);
int32_t ParseInt32(std::string_view text);
uint32_t ParseUInt32(std::string_view text);
