/*
 * Exchanges the server section's texts and its startup flag with an XML element. Each chain stops
 * at the first failure, and a failed read may leave earlier members already replaced.
 */
#include "common/config_zr_client_server_info.h"

#include <optional>

// Written in the order latestlist, updatepage, envchecktool, ctrlserver, ctrlserverV6,
// startup; "startup" is a lower-case keyword, unlike the other files' "ON".
bool CConfigZRClientServerInfo::ToXML(CXMLElement& parent) {
    return WriteString(parent, "latestlist", latestlist_) && WriteString(parent, "updatepage", updatepage_) &&
           WriteString(parent, "envchecktool", envchecktool_) &&
           WriteString(parent, "ctrlserver", ctrlserver_) &&
           WriteString(parent, "ctrlserverV6", ctrlserverV6_) &&
           WriteString(parent, "startup", startup_ ? "true" : "false");
}

bool CConfigZRClientServerInfo::FromXML(CXMLElement& parent) {
    // Stays empty when no keyword is delivered, which is kept apart from a keyword that means off.
    std::optional<std::string> startup;
    if (!ReadString(parent, "latestlist", latestlist_) || !ReadString(parent, "updatepage", updatepage_) ||
        !ReadString(parent, "envchecktool", envchecktool_) ||
        !ReadString(parent, "ctrlserver", ctrlserver_) ||
        !ReadString(parent, "ctrlserverV6", ctrlserverV6_) || !ReadKeyword(parent, "startup", startup))
        return false;
    // Without a keyword the present value stands; one other than "true" turns the setting off.
    if (startup) startup_ = *startup == "true";
    return true;
}
