/*
 * Converts text between UTF-8, UTF-16 and one process-wide ANSI code page, and changes or compares
 * case. DecodeUtf8 and AppendUtf8 carry the Unicode side: loops walk the text one code point at a
 * time, and malformed input becomes kReplacementChar instead of ending the conversion. The code
 * page side runs iconv through Converter and steps over what iconv cannot convert. The code page
 * name is shared state under a mutex; a conversion copies it at its start, so a later change does
 * not touch it.
 */
#include "platform/base/text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>
#include <mutex>

namespace qv::platform {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsSurrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

std::mutex g_codePageMutex;
std::string g_codePage = "WINDOWS-1252";

class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    // A copy would close the same iconv descriptor twice.
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much as it can; returns false at the first byte it cannot convert,
    // leaving in/inLeft there.
    bool Run(const char*& in, size_t& inLeft, std::string& out) {
        char buffer[1024];
        while (inLeft > 0) {
            char* dst = buffer;
            size_t dstLeft = sizeof(buffer);
            char* src = const_cast<char*>(in);
            size_t r = iconv(cd_, &src, &inLeft, &dst, &dstLeft);
            // Appended before the result is looked at, because iconv may have converted a good
            // part before it stopped.
            out.append(buffer, dst - buffer);
            in = src;
            if (r != static_cast<size_t>(-1)) continue;
            // A full buffer is no failure: it has just been emptied into out, so the next round
            // goes on from the same input.
            if (errno == E2BIG) continue;
            return false;
        }
        return true;
    }

private:
    iconv_t cd_;
};

}  // namespace

// Needs pos < text.size() and moves pos on by at least one byte, so loops over it end. A malformed
// sequence costs only its first byte and the rest is looked at again: C3 41 gives
// kReplacementChar, then "A". For E2 82 AC the payload bits 2, 02 and 2C join to U+20AC.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
    auto c0 = static_cast<unsigned char>(text[pos]);
    if (c0 < 0x80) {
        ++pos;
        return c0;
    }
    int extra = 0;
    char32_t cp = 0;
    // The smallest code point that needs this length; it rejects overlong forms such as C0 80,
    // which would decode to 0.
    char32_t min = 0;
    if ((c0 & 0xE0) == 0xC0) {
        extra = 1, cp = c0 & 0x1F, min = 0x80;
    } else if ((c0 & 0xF0) == 0xE0) {
        extra = 2, cp = c0 & 0x0F, min = 0x800;
    } else if ((c0 & 0xF8) == 0xF0) {
        extra = 3, cp = c0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kReplacementChar;
    }
    // The difference counts the lead byte too, so it must exceed extra for the reads below to stay
    // inside the text.
    if (text.size() - pos <= static_cast<size_t>(extra)) {
        ++pos;
        return kReplacementChar;
    }
    for (int i = 1; i <= extra; ++i) {
        auto c = static_cast<unsigned char>(text[pos + i]);
        if (!IsContinuation(c)) {
            ++pos;
            return kReplacementChar;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || IsSurrogate(cp)) {
        ++pos;
        return kReplacementChar;
    }
    pos += extra + 1;
    return cp;
}

// Surrogates and values past 0x10FFFF are replaced first, so what is appended is well-formed
// UTF-8.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || IsSurrogate(cp)) cp = kReplacementChar;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for any input: no byte yields more than one unit, and four bytes yield at most two.
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = DecodeUtf8(utf8, pos);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper bits 0x3D give D83D and whose lower ten bits
            // 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Only a high surrogate followed at once by a low one makes a pair; a lone one becomes
        // kReplacementChar.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (IsSurrogate(cp)) {
            cp = kReplacementChar;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
    std::u16string units = Utf8ToUtf16(utf8);
    std::string out(units.size() * 2, '\0');
    for (size_t i = 0; i < units.size(); ++i) {
        // Low byte first whatever the byte order of the machine: U+20AC is written as AC 20.
        out[2 * i] = static_cast<char>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<char>(units[i] >> 8);
    }
    return out;
}

std::optional<std::string> Utf16LeToUtf8(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        // Without the unsigned casts a byte from 0x80 up could be sign-extended and spoil the
        // other half of the unit.
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                         (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    }
    return Utf16ToUtf8(units);
}

// Counts as Utf8ToUtf16 writes, with one unit for each malformed byte, but builds no string.
size_t Utf16Length(std::string_view utf8) {
    size_t units = 0;
    for (size_t pos = 0; pos < utf8.size();) units += DecodeUtf8(utf8, pos) >= 0x10000 ? 2 : 1;
    return units;
}

bool SetAnsiCodePage(const std::string& iconvName) {
    // Opening a converter tests the name, so an unknown one returns false and leaves the current
    // code page in force.
    Converter probe(iconvName, "UTF-8");
    if (!probe.valid()) return false;
    std::lock_guard lock(g_codePageMutex);
    g_codePage = iconvName;
    return true;
}

std::string AnsiCodePage() {
    std::lock_guard lock(g_codePageMutex);
    return g_codePage;
}

std::string Utf8ToAnsi(std::string_view utf8, const AnsiFallback& fallback) {
    Converter conv(AnsiCodePage(), "UTF-8");
    std::string out;
    if (!conv.valid()) return out;
    // Malformed UTF-8 is made well-formed first, so iconv only stops at unmappable characters.
    std::string clean;
    clean.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) AppendUtf8(clean, DecodeUtf8(utf8, pos));
    const char* in = clean.data();
    size_t left = clean.size();
    while (!conv.Run(in, left, out)) {
        size_t pos = in - clean.data();
        char32_t cp = DecodeUtf8(clean, pos);
        // The fallback's text goes out as it is, without conversion, so it must already be in the
        // code page.
        out += fallback ? fallback(cp) : std::string("?");
        // Must come before in moves on, since the length of the skipped character is taken from
        // the old position.
        left -= pos - (in - clean.data());
        in = clean.data() + pos;
    }
    return out;
}

std::string AnsiToUtf8(std::string_view ansi) {
    Converter conv("UTF-8", AnsiCodePage());
    std::string out;
    if (!conv.valid()) return out;
    const char* in = ansi.data();
    size_t left = ansi.size();
    // A byte the code page leaves undefined keeps its value as a code point, as Windows does.
    while (!conv.Run(in, left, out)) {
        // In WINDOWS-1252, for example, byte 81 has no character and becomes U+0081.
        AppendUtf8(out, static_cast<unsigned char>(*in));
        ++in;
        --left;
    }
    return out;
}

// Bytes from 0x80 up stay untouched, so UTF-8 text remains valid and keeps its length.
std::string ToLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string ToUpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

std::string ToUpperBmp(std::string_view utf8) {
    // The built-in C.UTF-8 locale carries the Unicode case mappings and needs no
    // generated locale files; it is made once and kept for the process.
    static const locale_t kUtf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (kUtf8 == locale_t{}) return ToUpperAscii(utf8);
    std::string out;
    out.reserve(utf8.size());
    for (size_t pos = 0; pos < utf8.size();) {
        char32_t cp = DecodeUtf8(utf8, pos);
        if (cp <= 0xFFFF) {
            auto upper = static_cast<char32_t>(::towupper_l(static_cast<wint_t>(cp), kUtf8));
            // An upper case form outside the 16-bit range is ignored and the character kept; code
            // points above 0xFFFF are not mapped at all.
            if (upper <= 0xFFFF) cp = upper;
        }
        AppendUtf8(out, cp);
    }
    return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Lowering ASCII never changes the length, so unequal sizes settle it without making copies.
    // Letters outside ASCII must match exactly.
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

}  // namespace qv::platform
