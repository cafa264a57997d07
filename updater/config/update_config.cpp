/*
 * Loads the two package URLs and the user agent from an XML file in the given folder. The file's
 * text is parsed as one document, then the values are fetched one by one by element name. A
 * failure to open or parse is shown to the user before it is thrown, so the caller need not show
 * it again.
 */
#include "updater/config/update_config.h"

#include "platform/base/file.h"
#include "updater/config/config_exception.h"
#include "updater/ui/update_messages.h"
#include "updater/ui/updater_prompt.h"

namespace Kvor::ZR::UpDate {

std::string GetConfigValue(Kvor::Util::CXMLParserBaseImpl& reader, const std::string& name,
                           const std::string& defaultValue) {
    try {
        return reader.getValue(name);
    } catch (const Kvor::Util::TagNotFoundXMLException&) {
        // A missing element alone gives the default. An element that is present but empty gives an
        // empty string, and other XML failures pass on to the caller.
        return defaultValue;
    }
}

void ReadUpdateConfig(const std::string& folder, UpdateConfig& config, CUpdaterPrompt& prompt) {
    auto bytes = qv::platform::ReadWholeFile(folder + UPDATE_CONFIG_FILE, UPDATE_CONFIG_LIMIT);
    if (!bytes) {
        prompt.ShowMessage(UpdaterMessage(IDS_CONFIG_OPEN_FAILED));
        throw ConfigReadException("Config File Open Failed.");
    }
    // The document is the text up to its first zero byte.
    std::string text = bytes->substr(0, bytes->find('\0'));
    try {
        Kvor::Util::CXMLParserBaseImpl reader;
        if (!reader.setDocument(text.data(), text.size())) {
            prompt.ShowMessage(UpdaterMessage(IDS_CONFIG_READ_FAILED));
            // This type is not a CXMLParseException, so the handler below lets it through and the
            // user sees one message.
            throw ConfigFormatException("XmlParserSetDocument Failed");
        }
        config.msi32bitUrl = GetConfigValue(reader, "Msi32bitURL", "");
        config.msi64bitUrl = GetConfigValue(reader, "Msi64bitURL", "");
        config.userAgent = GetConfigValue(reader, "UserAgent", DEFAULT_USER_AGENT);
    } catch (const Kvor::Util::CXMLParseException& e) {
        std::string error = "Config File Error : " + e.GetMessage();
        prompt.ShowMessage(UpdaterMessage(IDS_CONFIG_ERROR) + error);
        throw ConfigFormatException(error);
    }
}

}  // namespace Kvor::ZR::UpDate
