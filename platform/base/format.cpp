/*
 * Fills printf-style texts from a list of typed arguments instead of C varargs, so a missing or
 * mismatched argument makes the whole call return nothing. Filler copies plain characters and, at
 * each percent sign, parses a Spec and hands it to the method for that conversion. Numbers are
 * printed by snprintf with a rebuilt specification, while strings and characters are padded here,
 * since their widths count UTF-16 units and not bytes. SubstituteStrings is a separate, simpler
 * pass that knows only %s and does not fail.
 */
#include "platform/base/format.h"

#include <cstdio>

#include "platform/base/text.h"

namespace qv::platform {

// Wide text is stored as UTF-8, so the string conversion needs no separate path for it.
FormatArg::FormatArg(std::u16string_view v) : value_(Utf16ToUtf8(v)) {}

namespace {

// A width or precision of -1 means that the format gave none.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    int bits = 32;  // width of the argument that the length modifier names
    char conversion = 0;
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Good for one Run: next_ is not set back, so a second one would go on with the arguments left
// over.
class Filler {
public:
    Filler(std::string_view format, std::span<const FormatArg> args) : format_(format), args_(args) {}

    std::optional<std::string> Run() {
        std::string out;
        for (size_t i = 0; i < format_.size();) {
            char c = format_[i++];
            if (c != '%') {
                out.push_back(c);
                continue;
            }
            // The parsing methods work on pos_, so the loop's index is handed over and taken back
            // around each conversion.
            pos_ = i;
            if (!Conversion(out)) return std::nullopt;
            i = pos_;
        }
        return out;
    }

private:
    bool More() const { return pos_ < format_.size(); }
    // The '\0' past the end matches no flag, digit or star, so the parsing loops stop there by
    // themselves.
    char Peek() const { return More() ? format_[pos_] : '\0'; }

    const FormatArg* NextArg() { return next_ < args_.size() ? &args_[next_++] : nullptr; }

    // An unsigned value keeps its bits in the signed result, and Integer turns them back. The
    // argument is used up even when its type does not fit.
    std::optional<int64_t> IntArg() {
        const FormatArg* arg = NextArg();
        if (!arg) return std::nullopt;
        if (auto* s = std::get_if<int64_t>(&arg->value())) return *s;
        if (auto* u = std::get_if<uint64_t>(&arg->value())) return static_cast<int64_t>(*u);
        return std::nullopt;
    }

    // Without digits the result is 0, which makes "%.f" a precision of 0. The limit is checked
    // after each digit, so n stays far below an int's overflow.
    std::optional<int> Number() {
        if (Peek() == '*') {
            ++pos_;
            auto v = IntArg();
            if (!v) return std::nullopt;
            return static_cast<int>(*v);
        }
        int n = 0;
        while (Peek() >= '0' && Peek() <= '9') {
            n = n * 10 + (format_[pos_++] - '0');
            if (n > 100000) return std::nullopt;
        }
        return n;
    }

    // The parts are read in their fixed order. Flags come first, so the 0 in "%08.3f" is a flag,
    // followed by width 8, precision 3 and conversion f.
    bool ParseSpec(Spec& spec) {
        while (IsFlag(Peek())) spec.flags.push_back(format_[pos_++]);
        if (Peek() == '*' || (Peek() >= '1' && Peek() <= '9')) {
            auto w = Number();
            if (!w) return false;
            // As in C, a negative width from '*' means left alignment: -6 becomes the flag '-' and
            // width 6.
            if (*w < 0) {
                spec.flags.push_back('-');
                *w = -*w;
            }
            spec.width = *w;
        }
        if (Peek() == '.') {
            ++pos_;
            auto p = Number();
            if (!p) return false;
            // A negative precision from '*' counts as none given.
            spec.precision = *p < 0 ? -1 : *p;
        }
        ParseLength(spec);
        if (!More()) return false;
        spec.conversion = format_[pos_++];
        return true;
    }

    void ParseLength(Spec& spec) {
        auto take = [&](std::string_view m) {
            if (format_.substr(pos_, m.size()) != m) return false;
            pos_ += m.size();
            return true;
        };
        // Longer modifiers must be tried before their own beginnings: I64 and I32 before I, ll
        // before l, hh before h. Otherwise the rest of the modifier would be taken for the
        // conversion character.
        if (take("I64") || take("ll") || take("j") || take("z") || take("t") || take("L")) {
            spec.bits = 64;
        } else if (take("I32")) {
            spec.bits = 32;
        } else if (take("I")) {
            spec.bits = 64;
        } else if (take("hh")) {
            spec.bits = 8;
        } else if (take("h")) {
            spec.bits = 16;
        } else if (take("l") || take("w")) {
            spec.bits = 32;  // long is 32 bits in the texts' home runtime; l and w also mark wide strings
        }
    }

    bool Conversion(std::string& out) {
        if (Peek() == '%') {
            ++pos_;
            out.push_back('%');
            return true;
        }
        Spec spec;
        if (!ParseSpec(spec)) return false;
        switch (spec.conversion) {
            case 'd':
            case 'i':
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                return Integer(spec, out);
            case 'c':
            case 'C':
                return Character(spec, out);
            case 's':
            case 'S':
                return String(spec, out);
            case 'p':
                return Pointer(spec, out);
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
                return Floating(spec, out);
            default:
                return false;
        }
    }

    // Rebuilds the specification with the length of the type that is really passed: "%hx" becomes
    // "%llx", because the value has been widened by then.
    static std::string CSpec(const Spec& spec, std::string_view length) {
        std::string s = "%" + spec.flags;
        if (spec.width >= 0) s += std::to_string(spec.width);
        if (spec.precision >= 0) s += "." + std::to_string(spec.precision);
        s += length;
        s.push_back(spec.conversion);
        return s;
    }

    template <class T>
    static void Print(std::string& out, const std::string& cspec, T value) {
        char buffer[128];
        int n = std::snprintf(buffer, sizeof(buffer), cspec.c_str(), value);
        if (n < 0) return;
        // snprintf's count leaves out the terminator, so a result of exactly 128 characters does
        // not fit and is printed again into a string of the right size.
        if (static_cast<size_t>(n) < sizeof(buffer)) {
            out.append(buffer, n);
            return;
        }
        std::string big(n + 1, '\0');
        std::snprintf(big.data(), big.size(), cspec.c_str(), value);
        out.append(big.data(), n);
    }

    bool Integer(const Spec& spec, std::string& out) {
        auto v = IntArg();
        if (!v) return false;
        uint64_t raw = static_cast<uint64_t>(*v);
        // Cuts the value to the width the format names; 64 is left out because a shift by the full
        // width is undefined.
        if (spec.bits < 64) raw &= (uint64_t{1} << spec.bits) - 1;
        bool isSigned = spec.conversion == 'd' || spec.conversion == 'i';
        if (isSigned) {
            int64_t value = static_cast<int64_t>(raw);
            // Restores the sign after the cut: 40000 under "%hd" has bit 15 set and becomes 40000
            // - 65536 = -25536.
            if (spec.bits < 64 && (raw >> (spec.bits - 1)) != 0) value -= int64_t{1} << spec.bits;
            Print(out, CSpec(spec, "ll"), static_cast<long long>(value));
        } else {
            Print(out, CSpec(spec, "ll"), static_cast<unsigned long long>(raw));
        }
        return true;
    }

    bool Character(const Spec& spec, std::string& out) {
        auto v = IntArg();
        if (!v) return false;
        std::string ch;
        AppendUtf8(ch, static_cast<char32_t>(*v & 0xFFFF));
        // The UTF-8 form may take several bytes, but it counts as one unit for the padding.
        Pad(spec, ch, 1, out);
        return true;
    }

    bool String(const Spec& spec, std::string& out) {
        const FormatArg* arg = NextArg();
        if (!arg) return false;
        std::string_view text;
        if (auto* sv = std::get_if<std::string_view>(&arg->value())) {
            text = *sv;
        } else if (auto* s = std::get_if<std::string>(&arg->value())) {
            text = *s;
        } else {
            return false;
        }
        // Width and precision count characters (UTF-16 units), never cutting one in half.
        size_t end = 0;
        size_t units = 0;
        while (end < text.size()) {
            size_t next = end;
            size_t add = DecodeUtf8(text, next) >= 0x10000 ? 2 : 1;
            // A character above U+FFFF takes two units and is dropped whole if only one is left:
            // with precision 3, two letters followed by such a character give just the two
            // letters.
            if (spec.precision >= 0 && units + add > static_cast<size_t>(spec.precision)) break;
            units += add;
            end = next;
        }
        Pad(spec, text.substr(0, end), units, out);
        return true;
    }

    // Only the '-' flag matters here, and the filling is spaces. Width 6 with 4 units adds 2; text
    // wider than the width stays whole.
    static void Pad(const Spec& spec, std::string_view text, size_t units, std::string& out) {
        size_t fill = spec.width > 0 && static_cast<size_t>(spec.width) > units ? spec.width - units : 0;
        bool left = spec.flags.find('-') != std::string::npos;
        if (!left) out.append(fill, ' ');
        out.append(text);
        if (left) out.append(fill, ' ');
    }

    bool Pointer(const Spec& spec, std::string& out) {
        const FormatArg* arg = NextArg();
        if (!arg) return false;
        uint64_t raw;
        if (auto* p = std::get_if<const void*>(&arg->value())) {
            raw = reinterpret_cast<uintptr_t>(*p);
        } else if (auto* u = std::get_if<uint64_t>(&arg->value())) {
            raw = *u;
        } else if (auto* s = std::get_if<int64_t>(&arg->value())) {
            raw = static_cast<uint64_t>(*s);
        } else {
            return false;
        }
        // The format's own flags, width and precision are replaced: 0x12AB prints as
        // 00000000000012AB, in capitals and without a prefix.
        Spec hex = spec;
        hex.conversion = 'X';
        hex.flags.clear();
        hex.width = 16;
        hex.precision = 16;
        Print(out, CSpec(hex, "ll"), static_cast<unsigned long long>(raw));
        return true;
    }

    bool Floating(const Spec& spec, std::string& out) {
        const FormatArg* arg = NextArg();
        if (!arg) return false;
        // Integers are not converted; an argument that is not a double makes the format fail.
        auto* d = std::get_if<double>(&arg->value());
        if (!d) return false;
        Print(out, CSpec(spec, ""), *d);
        return true;
    }

    std::string_view format_;
    std::span<const FormatArg> args_;
    size_t pos_ = 0;
    size_t next_ = 0;
};

}  // namespace

// Arguments left over after the last conversion are ignored.
std::optional<std::string> FormatPrintf(std::string_view format, std::span<const FormatArg> args) {
    return Filler(format, args).Run();
}

std::string SubstituteStrings(std::string_view format, std::span<const std::string> args) {
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
            // A %s beyond the last argument disappears from the text. Inserted text is not
            // searched again, so a %s inside an argument stays as it is.
            if (next < args.size()) out += args[next];
            ++next;
            ++i;
            continue;
        }
        out.push_back(format[i]);
    }
    return out;
}

}  // namespace qv::platform
