#include "app/web/account_json.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

namespace {

// The parser descends once per level: deeper texts than any answer of the service are
// refused before they can use up the stack.
constexpr int MAX_JSON_DEPTH = 32;

bool NestsTooDeep(std::string_view json) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MAX_JSON_DEPTH) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> ReadAccountJsonText(std::string_view json, const std::string& key) {
    if (NestsTooDeep(json)) return std::nullopt;
    boost::property_tree::ptree tree;
    try {
        std::istringstream in{std::string(json)};
        boost::property_tree::read_json(in, tree);
    } catch (const boost::property_tree::ptree_error&) {
        return std::nullopt;
    }
    // Only a value directly in the object: a key with a dot is no path into it.
    auto found = tree.find(key);
    if (found == tree.not_found() || !found->second.empty()) return std::nullopt;
    return found->second.data();
}
