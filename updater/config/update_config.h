#pragma once

#include <string>

#include "updater/config/xml_parser_base_impl.h"

namespace Kvor::ZR::UpDate {

class CUpdaterPrompt;

inline constexpr const char* UPDATE_CONFIG_FILE = "qvupdateconfig.xml";
inline constexpr const char* DEFAULT_USER_AGENT = "UserAgent";
// The most of the file that is read: it holds three short values.
inline constexpr size_t UPDATE_CONFIG_LIMIT = size_t{1} << 20;

struct UpdateConfig {
    std::string msi32bitUrl;
    std::string msi64bitUrl;
    std::string userAgent;
};

// Reads folder + "qvupdateconfig.xml" (folder ends with a separator). A failure is told
// to the user (messages 109 to 111) and thrown as ConfigReadException or
// ConfigFormatException.
void ReadUpdateConfig(const std::string& folder, UpdateConfig& config, CUpdaterPrompt& prompt);

// The element's text, or the default when the root has no such child.
std::string GetConfigValue(Kvor::Util::CXMLParserBaseImpl& reader, const std::string& name,
                           const std::string& defaultValue);

}  // namespace Kvor::ZR::UpDate
