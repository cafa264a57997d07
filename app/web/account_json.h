#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reads one text value of the account service's JSON answers ("auth" of the account's
// properties, "account" of a refused sign-up): nothing when the text is no JSON object
// or the key is missing; a number or boolean comes back as its text.
std::optional<std::string> ReadAccountJsonText(std::string_view json, const std::string& key);
