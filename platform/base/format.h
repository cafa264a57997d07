#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace qv::platform {

// One argument of a printf-style format, with its kind, so that a format and its
// arguments are checked against each other when the text is filled.
class FormatArg {
public:
    template <std::signed_integral T>
    FormatArg(T v) : value_(static_cast<int64_t>(v)) {}
    template <std::unsigned_integral T>
    FormatArg(T v) : value_(static_cast<uint64_t>(v)) {}
    FormatArg(bool v) : value_(static_cast<int64_t>(v)) {}
    FormatArg(double v) : value_(v) {}
    FormatArg(const char* v) : value_(v ? std::string_view(v) : std::string_view("(null)")) {}
    FormatArg(std::string_view v) : value_(v) {}
    FormatArg(const std::string& v) : value_(std::string_view(v)) {}
    FormatArg(std::u16string_view v);
    FormatArg(const std::u16string& v) : FormatArg(std::u16string_view(v)) {}
    FormatArg(const void* v) : value_(v) {}

    using Value = std::variant<int64_t, uint64_t, double, std::string_view, std::string, const void*>;
    const Value& value() const { return value_; }

private:
    Value value_;
};

// Fills a printf-style format (flags, width, precision, the length modifiers of the
// Windows runtime, conversions d i u x X o c s S p f e g E G %). A conversion that does
// not match its argument, a missing argument or an unknown conversion gives nothing.
std::optional<std::string> FormatPrintf(std::string_view format, std::span<const FormatArg> args);

template <class... Args>
std::optional<std::string> Format(std::string_view format, const Args&... args) {
    const std::array<FormatArg, sizeof...(Args)> list{FormatArg(args)...};
    return FormatPrintf(format, std::span<const FormatArg>(list.data(), list.size()));
}

// For texts whose choice comes from outside: only "%s" is replaced, in order (an
// argument short gives an empty text); every other conversion stays as it is.
std::string SubstituteStrings(std::string_view format, std::span<const std::string> args);

}  // namespace qv::platform
