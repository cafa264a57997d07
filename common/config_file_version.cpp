/*
 * Carries a document's version number between a 32-bit field, 0 until set or read, and the decimal
 * text of a "version" child element.
 */
#include "common/config_file_version.h"

#include "common/log_output.h"
#include "common/xml_element.h"
#include "platform/base/format.h"

void CConfigFileVersion::SetFileVersion(uint32_t version) {
    version_ = version;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigFileVersion::SetFileVersion} version=%d",
                 version);
}

bool CConfigFileVersion::ToXML(CXMLElement& parent) {
    // An existing element is reused, so saving the same tree again does not leave two version
    // elements.
    auto child = parent.GetChild("version");
    if (!child) child = parent.AddChild("version");
    if (child) child->SetValue(qv::platform::Format("%lu", version_).value_or(std::string()));
    return true;
}

bool CConfigFileVersion::FromXML(CXMLElement& parent) {
    auto child = parent.GetChild("version");
    if (!child) return true;
    std::string text = child->GetValue();
    if (!text.empty()) version_ = ParseUInt32(text);
    return true;
}
