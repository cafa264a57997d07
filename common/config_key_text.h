#pragma once

#include <string>
#include <string_view>

// The Blowfish key texts of the encrypted configuration documents are settings of the
// machine: REG_SZ values of the product key, read by every program that opens the files.
// A missing value means the built-in text, so files written before the setting existed
// stay readable. Changing a value makes the files written under the old text unreadable
// (they are moved aside as NAME.bad on the next load), so it belongs to a fresh
// installation only.
inline constexpr const char* CONF_KEY_REG_KEY = "SOFTWARE\\KES_TAM\\Quvonet";
inline constexpr const char* CONF_KEY_VALUE_CLIENT = "ClientFileKey";          // qvclient.dat
inline constexpr const char* CONF_KEY_VALUE_CONNECTION = "ConnectionFileKey";  // connection.dat
inline constexpr const char* CONF_KEY_DEFAULT_CLIENT = "Wxlorpadumbeqny";
inline constexpr const char* CONF_KEY_DEFAULT_CONNECTION = "Hrobtaquelzimvarek";

// The key text stored in the value, or defaultText when the value is missing. A value that
// is there but unusable (not a text, empty, or longer than a registry text may be) is
// logged and the default is used. Reading never creates the key. The text is never logged.
std::string GetConfigKeyText(std::string_view valueName, std::string_view defaultText);
