/*
 * Moves the proxy settings between the members and their XML elements, with the password sealed
 * for this machine on disk. The password has two fields: proxyPassword_ holds the usable text, and
 * unopenedPassword_ holds a sealed value that could not be opened here. Filling one on reading
 * clears the other, and WritePassword picks which of them goes back into the tree.
 */
#include "common/config_user_proxy_info.h"

#include <optional>

#include "common/log_output.h"
#include "common/xml_element.h"
#include "platform/protect/machine_protect.h"

bool CConfigUserProxyInfo::FromXML(CXMLElement& parent) {
    std::optional<std::string> keyword;
    ReadInt32(parent, "connselect", connselect_);
    ReadString(parent, "proxyhost", proxyHost_);
    uint32_t port = proxyPort_;
    // Only the low 16 bits are kept, so 65616 is stored as 80; a failed read keeps the old port.
    if (ReadUInt32(parent, "proxyport", port)) proxyPort_ = static_cast<uint16_t>(port & 0xFFFF);
    if (ReadKeyword(parent, "proxyauth", keyword) && keyword) proxyAuth_ = *keyword == "true";
    ReadString(parent, "proxyuser", proxyUser_);
    ReadPassword(parent);
    return true;
}

void CConfigUserProxyInfo::ReadPassword(CXMLElement& parent) {
    std::string text;
    // An empty or unread element leaves both password fields unchanged.
    if (!ReadString(parent, "proxypassword", text) || text.empty()) return;
    unopenedPassword_.clear();
    // The mark anywhere in the text, a hand-edited line break before it included, makes it
    // a protected value: what does not open is never taken as the password.
    if (text.find(PROXY_PASSWORD_MARK) == std::string::npos) {
        // Text without the mark is taken as a plain password, untrimmed; the next ToXML writes it
        // sealed.
        proxyPassword_ = std::move(text);
        return;
    }
    std::string_view value = TrimWhiteSpace(text);
    // This is the error logged when the mark is present but the trimmed text does not start with
    // the protected prefix, so that no opening is tried.
    uint32_t error = qv::platform::win32::kInvalidData;
    if (value.starts_with(PROXY_PASSWORD_PROTECTED)) {
        auto opened = qv::platform::UnprotectForMachine(value.substr(PROXY_PASSWORD_PROTECTED.size()),
                                                        PROXY_PASSWORD_PURPOSE);
        if (opened) {
            proxyPassword_ = std::move(opened).value();
            return;
        }
        error = opened.error().win32;
    }
    proxyPassword_.clear();
    // The sealed text is kept so that a later save writes it back instead of losing it, for
    // example when the file came from another machine.
    unopenedPassword_ = value;
    LogWarn(
        g_pConfLog, LOG_CAT_CONF,
        "LIB_CONF:{CConfigUserProxyInfo::FromXML} [W%08x]the protected proxypassword does not open on this "
        "machine; the proxy password is empty",
        qv::platform::FoldWin32(error));
}

bool CConfigUserProxyInfo::ToXML(CXMLElement& parent) {
    return WriteString(parent, "connselect", std::to_string(connselect_)) &&
           WriteString(parent, "proxyhost", proxyHost_) &&
           WriteString(parent, "proxyport", std::to_string(proxyPort_)) &&
           WriteString(parent, "proxyauth", proxyAuth_ ? "true" : "false") &&
           WriteString(parent, "proxyuser", proxyUser_) && WritePassword(parent);
}

bool CConfigUserProxyInfo::WritePassword(CXMLElement& parent) {
    // With no usable password, the kept sealed text is written, or an empty text if there is none.
    if (proxyPassword_.empty()) return WriteString(parent, "proxypassword", unopenedPassword_);
    auto sealed = qv::platform::ProtectForMachine(proxyPassword_, PROXY_PASSWORD_PURPOSE);
    if (!sealed) {
        LogWarn(
            g_pConfLog, LOG_CAT_CONF,
            "LIB_CONF:{CConfigUserProxyInfo::ToXML} [E%08x]the proxy password cannot be protected on this "
            "machine; it is not written",
            qv::platform::FoldWin32(sealed.error().win32));
        // Nothing has been written at this point, so the element keeps its previous text, and the
        // failure passes through ToXML to its caller.
        return false;
    }
    return WriteString(parent, "proxypassword", std::string(PROXY_PASSWORD_PROTECTED) + *sealed);
}

void CConfigUserProxyInfo::SetProxyPassword(std::string_view password) {
    proxyPassword_ = password;
    // Dropping the kept sealed text lets an empty password really clear the stored one; otherwise
    // WritePassword would write the old value back.
    unopenedPassword_.clear();
}
