/*
 * Translates between the JSON texts of a page's bridge and the program's own types.
 * ParsePageMessage checks the size and the syntax, then reads the fields that the "t" entry calls
 * for; a required field that is missing or of the wrong type rejects the whole message, so a
 * caller gets a complete PageMessage or nothing. The Encode functions go the other way and all
 * write through Dump. No state is kept between calls.
 */
#include "platform/html/bridge_message.h"

#include <nlohmann/json.hpp>

namespace qv::platform {

namespace {

using Json = nlohmann::json;

// Indent -1 keeps the text on one line. Without the replace handler, dump throws on a string that
// is not valid UTF-8.
std::string Dump(const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Element values: strings, or booleans for check boxes that a page sends as such.
bool ReadValues(const Json& json, PageValues* values) {
    if (!json.is_object()) return false;
    for (const auto& [id, value] : json.items()) {
        if (value.is_string()) {
            (*values)[id] = value.get<std::string>();
        } else if (value.is_boolean()) {
            (*values)[id].assign(1, value.get<bool>() ? '1' : '0');
        } else {
            // Numbers, nulls and nested values fail the read. Entries stored before the bad one
            // stay in the map, so callers discard the whole message.
            return false;
        }
    }
    return true;
}

bool ReadSeq(const Json& json, uint64_t* seq) {
    auto it = json.find("seq");
    // The parser stores 7 as unsigned, but -7 as signed and 7.0 as floating point, so the last two
    // are refused.
    if (it == json.end() || !it->is_number_unsigned()) return false;
    *seq = it->get<uint64_t>();
    return true;
}

std::optional<PageMessage> ReadReturn(const Json& json) {
    PageMessage message;
    message.kind = PageMessage::Kind::kReturn;
    auto ok = json.find("ok");
    if (!ReadSeq(json, &message.seq) || ok == json.end() || !ok->is_boolean()) return std::nullopt;
    message.ok = ok->get<bool>();
    // A missing or null value leaves result unset, which keeps it distinct from an empty string.
    if (auto value = json.find("value"); value != json.end() && !value->is_null()) {
        if (!value->is_string()) return std::nullopt;
        message.result = value->get<std::string>();
    }
    // Both fields may be absent, but unlike "value" a null here is not a string and rejects the
    // message.
    for (auto [key, field] : {std::pair{"error", &message.error}, std::pair{"detail", &message.detail}}) {
        auto it = json.find(key);
        if (it == json.end()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return message;
}

}  // namespace

std::optional<PageMessage> ParsePageMessage(std::string_view text) {
    if (text.size() > kMaxPageMessageBytes) return std::nullopt;
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // tests.
    Json json = Json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    auto kind = json.find("t");
    if (kind == json.end() || !kind->is_string()) return std::nullopt;
    const std::string& name = kind->get_ref<const std::string&>();
    PageMessage message;
    if (name == "hello") {
        message.kind = PageMessage::Kind::kHello;
        return message;
    }
    if (name == "click") {
        message.kind = PageMessage::Kind::kClick;
        auto id = json.find("id");
        if (id == json.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        message.id = id->get<std::string>();
        // A click without values is accepted with an empty map; values that are present but
        // malformed reject it.
        if (auto values = json.find("values");
            values != json.end() && !ReadValues(*values, &message.values)) {
            return std::nullopt;
        }
        return message;
    }
    if (name == "values") {
        message.kind = PageMessage::Kind::kValues;
        auto values = json.find("values");
        if (!ReadSeq(json, &message.seq) || values == json.end() || !ReadValues(*values, &message.values)) {
            return std::nullopt;
        }
        return message;
    }
    if (name == "ret") return ReadReturn(json);
    return std::nullopt;
}

std::string EncodeInitMessage(const std::vector<std::string>& clicks, const std::vector<std::string>& bound,
                              const PageValues& values) {
    return Dump(Json{{"t", "init"}, {"clicks", clicks}, {"bind", bound}, {"values", values}});
}

std::string EncodeSetMessage(const PageValues& values) {
    // Each inner pair starts with a string, so the library builds an object: a map of name to Ann
    // gives {"t":"set","values":{"name":"Ann"}}.
    return Dump(Json{{"t", "set"}, {"values", values}});
}

std::string EncodeReadMessage(uint64_t seq, const std::vector<std::string>& ids) {
    return Dump(Json{{"t", "get"}, {"seq", seq}, {"ids", ids}});
}

std::string EncodeCallMessage(uint64_t seq, std::string_view function, const std::vector<std::string>& args) {
    return Dump(Json{{"t", "call"}, {"seq", seq}, {"fn", function}, {"args", args}});
}

std::string EncodeTitleMessage(std::string_view title) { return Dump(Json{{"t", "title"}, {"text", title}}); }

std::string EncodeCloseMessage() { return Dump(Json{{"t", "close"}}); }

}  // namespace qv::platform
