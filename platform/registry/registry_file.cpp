/*
 * Converts the key tree to and from its line-based text form and holds the checks for key paths,
 * value names and values that the parser applies. Reading goes through Parser, which splits each
 * line at tabs, undoes the escapes and files values under the key line before them. Writing walks
 * the map and emits each key line followed by its value lines. A parse builds a separate tree and
 * hands it over only when the whole text is accepted, so a refused file leaves the caller's tree
 * as it was.
 */
#include "platform/registry/registry_file.h"

#include <charconv>
#include <set>

#include "platform/base/text.h"

namespace qv::platform {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Decodes and encodes again, then compares: a sequence that does not come back byte for byte is
// refused. The loop relies on DecodeUtf8 moving pos forward. Empty text passes.
bool IsStrictUtf8(std::string_view text) {
    std::string again;
    again.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) AppendUtf8(again, DecodeUtf8(text, pos));
    return again == text;
}

// Percent escapes keep the lines readable: only '%', control characters and DEL are
// escaped, so key paths read as they are written.
std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The unsigned type matters: where char is signed, UTF-8 bytes from 0x80 up would pass the c <
    // 0x20 test and give a negative index into kHex. Tab and line feed become %09 and %0a, so an
    // escaped field never holds a separator.
    for (unsigned char c : text) {
        if (c == '%' || c < 0x20 || c == 0x7F) {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// Gives -1 for a non-digit, so callers test the sign. Capitals are accepted although the writer
// emits lower case.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Unescape(std::string_view field, std::string& out) {
    out.clear();
    for (size_t i = 0; i < field.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(field[i]);
        // Escape turns these bytes into escapes, so a raw one cannot come from it.
        if (c < 0x20 || c == 0x7F) return false;
        if (c != '%') {
            out.push_back(static_cast<char>(c));
            continue;
        }
        // Both digits must lie inside the field: in "a%41" i is 1 and i + 2 is 3, below the size
        // 4, while "a%4" is refused.
        if (i + 2 >= field.size()) return false;
        int hi = HexDigit(field[i + 1]);
        int lo = HexDigit(field[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Checked after decoding, so that escapes cannot put together invalid UTF-8 either.
    return IsStrictUtf8(out);
}

// Yields at least one field, even for an empty line, so fields[0] can be read without a check. A
// trailing tab gives an empty last field, which tells an empty string value from a missing one.
// The views point into the caller's text.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (;;) {
        auto tab = line.find('\t');
        fields.push_back(line.substr(0, tab));
        if (tab == std::string_view::npos) return fields;
        line.remove_prefix(tab + 1);
    }
}

bool ParseDword(std::string_view text, uint32_t& value) {
    // Ten digits hold the largest value, 4294967295; 4294967296 has ten as well and is refused by
    // from_chars as out of range. Refusing leading zeros leaves one spelling per number.
    if (text.empty() || text.size() > 10) return false;
    if (text.size() > 1 && text[0] == '0') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

bool ParseHex(std::string_view text, std::string& bytes) {
    if (text.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = HexDigit(text[i]);
        int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

std::string HexOf(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    return out;
}

// Text is measured as UTF-16 with its terminator, not by its UTF-8 length: "abc" counts (3 + 1) *
// 2 = 8 bytes.
size_t ValueBytes(const RegValue& value) {
    switch (value.type) {
        case RegType::kString:
            return (Utf16Length(value.text) + 1) * 2;
        case RegType::kBinary:
            return value.text.size();
        case RegType::kDword:
            return 4;
        case RegType::kMultiString: {
            // Starts at 1 for the terminator that closes the list: "a" and "bc" give 1 + 2 + 3 = 6
            // units, 12 bytes, and an empty list gives 2 bytes.
            size_t units = 1;
            for (const auto& s : value.strings) units += Utf16Length(s) + 1;
            return units * 2;
        }
    }
    return 0;
}

// Adds the key and every parent it lacks; the path is valid already.
void AddKey(RegTree& tree, std::string_view path) {
    for (size_t pos = 0;; ++pos) {
        // For "A\B\C" the prefixes are "A", "A\B" and the whole path. A key already there keeps
        // its spelling and values, since only an empty path is filled in.
        pos = path.find('\\', pos);
        std::string_view prefix = path.substr(0, pos);
        auto& key = tree[ToLowerAscii(prefix)];
        if (key.path.empty()) key.path = std::string(prefix);
        if (pos == std::string_view::npos) return;
    }
}

// Good for one run: current_ and seen_ carry over from line to line and are not reset. After a
// failure the tree holds the keys read so far, so the caller has to drop it.
class Parser {
public:
    Parser(RegTree& tree, RegParseError& error) : tree_(tree), error_(error) {}

    bool Run(std::string_view bytes) {
        if (bytes.size() > kRegistryFileMaxBytes) return Fail(0, "the store is larger than its limit");
        if (bytes.empty() || bytes.back() != '\n')
            return Fail(0, "the store does not end with a complete line");
        // With the last line end left in, the loop would see one more, empty line and refuse it as
        // unknown.
        bytes.remove_suffix(1);
        size_t number = 0;
        for (;;) {
            ++number;
            auto end = bytes.find('\n');
            std::string_view line = bytes.substr(0, end);
            if (!Line(number, line)) return false;
            if (end == std::string_view::npos) return true;
            bytes.remove_prefix(end + 1);
        }
    }

private:
    bool Fail(size_t line, std::string reason) {
        error_ = RegParseError{line, std::move(reason)};
        return false;
    }

    bool Line(size_t number, std::string_view line) {
        if (number == 1) {
            return line == kRegistryFileHeader ? true : Fail(1, "not a registry store (unknown header)");
        }
        auto fields = SplitTabs(line);
        if (fields[0] == "key") return Key(number, fields);
        if (fields[0] == "value") return Value(number, fields);
        return Fail(number, "unknown line");
    }

    bool Key(size_t number, const std::vector<std::string_view>& fields) {
        std::string path;
        if (fields.size() != 2 || !Unescape(fields[1], path)) return Fail(number, "malformed key line");
        std::string folded = FoldKeyPath(path);
        if (folded.empty()) return Fail(number, "invalid key path");
        // A separate set is needed because AddKey also creates parents: after "A\B", a later line
        // for "A" finds its key in the tree but is not a duplicate.
        if (!seen_.insert(folded).second) return Fail(number, "key listed twice");
        AddKey(tree_, path);
        // Map nodes do not move on insertion, so the pointer stays valid while later keys are
        // added. The spelling on the key's own line replaces one that AddKey took from a child.
        current_ = &tree_[folded];
        current_->path = path;
        return true;
    }

    bool Value(size_t number, const std::vector<std::string_view>& fields) {
        if (!current_) return Fail(number, "value before any key");
        // Guarantees the fields[2] that ValueData reads.
        if (fields.size() < 3) return Fail(number, "malformed value line");
        std::string name;
        if (!Unescape(fields[1], name) || !IsValidValueName(name)) return Fail(number, "invalid value name");
        for (const auto& [existing, _] : current_->values) {
            if (EqualsNoCase(existing, name)) return Fail(number, "value listed twice");
        }
        RegValue value;
        if (!ValueData(fields, value)) return Fail(number, "malformed value data");
        if (!IsValidValue(value)) return Fail(number, "value larger than its limit");
        current_->values.emplace_back(std::move(name), std::move(value));
        return true;
    }

    static bool ValueData(const std::vector<std::string_view>& fields, RegValue& value) {
        std::string_view type = fields[2];
        // Handled before the field count check because a list may have any number of items: three
        // fields mean an empty list, while a fourth, empty field means a list of one empty string.
        if (type == "multi") {
            value.type = RegType::kMultiString;
            for (size_t i = 3; i < fields.size(); ++i) {
                std::string item;
                if (!Unescape(fields[i], item)) return false;
                value.strings.push_back(std::move(item));
            }
            return true;
        }
        if (fields.size() != 4) return false;
        if (type == "string") {
            value.type = RegType::kString;
            return Unescape(fields[3], value.text);
        }
        if (type == "dword") {
            value.type = RegType::kDword;
            return ParseDword(fields[3], value.dword);
        }
        if (type == "binary") {
            value.type = RegType::kBinary;
            return ParseHex(fields[3], value.text);
        }
        return false;
    }

    RegTree& tree_;
    RegParseError& error_;
    RegKeyData* current_ = nullptr;
    std::set<std::string> seen_;
};

}  // namespace

std::string FoldKeyPath(std::string_view path) {
    if (path.empty() || Utf16Length(path) > kRegKeyPathMaxUnits || !IsStrictUtf8(path)) return {};
    for (size_t start = 0;;) {
        auto end = path.find('\\', start);
        std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
        // A leading, trailing or doubled separator shows up here as an empty name.
        if (name.empty() || Utf16Length(name) > kRegKeyNameMaxUnits) return {};
        for (unsigned char c : name) {
            if (c < 0x20 || c == 0x7F) return {};
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return ToLowerAscii(path);
}

bool IsValidValueName(std::string_view name) {
    return Utf16Length(name) <= kRegValueNameMaxUnits && IsStrictUtf8(name);
}

// Text must be strict UTF-8 because Unescape would refuse it on the next read, and with it the
// whole file. Binary data may hold any bytes, being written as hex.
bool IsValidValue(const RegValue& value) {
    if (ValueBytes(value) > kRegValueMaxBytes) return false;
    if (value.type == RegType::kString) return IsStrictUtf8(value.text);
    if (value.type == RegType::kMultiString) {
        for (const auto& s : value.strings) {
            if (!IsStrictUtf8(s)) return false;
        }
    }
    return true;
}

bool ParseRegistryFile(std::string_view bytes, RegTree& tree, RegParseError& error) {
    RegTree parsed;
    if (!Parser(parsed, error).Run(bytes)) return false;
    tree = std::move(parsed);
    return true;
}

// Map order puts a parent before its children, since "a" sorts before "a\b". The line carries
// key.path rather than the folded map key, to keep the case. An empty tree gives just the header
// line, which parses back to an empty tree.
std::string SerializeRegistryFile(const RegTree& tree) {
    std::string out(kRegistryFileHeader);
    out += '\n';
    for (const auto& [folded, key] : tree) {
        out += "key\t" + Escape(key.path) + '\n';
        for (const auto& [name, value] : key.values) {
            out += "value\t" + Escape(name);
            switch (value.type) {
                case RegType::kString:
                    out += "\tstring\t" + Escape(value.text);
                    break;
                case RegType::kDword:
                    out += "\tdword\t" + std::to_string(value.dword);
                    break;
                case RegType::kBinary:
                    out += "\tbinary\t" + HexOf(value.text);
                    break;
                case RegType::kMultiString:
                    out += "\tmulti";
                    for (const auto& s : value.strings) out += '\t' + Escape(s);
                    break;
            }
            out += '\n';
        }
    }
    return out;
}

}  // namespace qv::platform
