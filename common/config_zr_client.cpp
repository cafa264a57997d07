/*
 * Carries the settings of the client file between the XML tree and the section objects. SetParam
 * fills the objects from the tree and GetParam fills the tree from the objects, both in the order
 * version, network, client, server, time. Each section object reads or writes only its own child
 * element, while the version works on the root itself. Both methods dereference GetRoot()
 * unchecked, so a root must exist before they run.
 */
#include "common/config_zr_client.h"

#include "common/config_key_text.h"
#include "common/log_output.h"

namespace {

// Logs the text and returns false, so that a failing step can report and leave in a single return
// statement.
bool Failed(const char* text) {
    DebugLogWarn(g_pConfLog, LOG_CAT_CONF, text);
    return false;
}

}  // namespace

CConfigZRClient::CConfigZRClient() {
    // The key text and the file name are set at construction, so they are in place before a load
    // or save can be asked for.
    SetKeyText(GetConfigKeyText(CONF_KEY_VALUE_CLIENT, CONF_KEY_DEFAULT_CLIENT));
    SetFileName(CLIENT_FILE_NAME);
}

// Sections are read in the order they are written, so that elements a file lacks are
// added in the order of a new file.
bool CConfigZRClient::SetParam() {
    CXMLElement& root = *GetRoot();
    if (!version_.FromXML(root))
        return Failed("LIB_CONF:{CConfigZRClient::SetParam} XML To fileversion error");
    // Checked before the sections, so a refused version leaves all four section objects as they
    // were. A later failure doesn't undo anything: the sections read before it keep their new
    // values.
    if (!CheckFileVersion(version_, CLIENT_FILE_VERSION, "CConfigZRClient::SetParam")) return false;

    auto network = root.GetChild("network");
    if (!network) return Failed("LIB_CONF:{CConfigZRClient::SetParam} Get Tag network error");
    if (!network_.FromXML(*network))
        return Failed("LIB_CONF:{CConfigZRClient::SetParam} XML To network error");
    auto client = root.GetChild("client");
    if (!client) return Failed("LIB_CONF:{CConfigZRClient::SetParam} Get Tag client error");
    if (!client_.FromXML(*client)) return Failed("LIB_CONF:{CConfigZRClient::SetParam} XML To client error");
    auto server = root.GetChild("server");
    if (!server) return Failed("LIB_CONF:{CConfigZRClient::SetParam} Get Tag server error");
    if (!server_.FromXML(*server)) return Failed("LIB_CONF:{CConfigZRClient::SetParam} XML To setver error");
    auto time = root.GetChild("time");
    if (!time) return Failed("LIB_CONF:{CConfigZRClient::SetParam} Get Tag time error");
    if (!time_.FromXML(*time)) return Failed("LIB_CONF:{CConfigZRClient::SetParam} XML To time error");
    return true;
}

bool CConfigZRClient::GetParam() {
    CXMLElement& root = *GetRoot();
    // Replaces whatever version was read, because the tree is about to be written in the current
    // layout.
    version_.SetFileVersion(CLIENT_FILE_VERSION);
    if (!version_.ToXML(root)) return Failed("LIB_CONF:{CConfigZRClient::GetParam} fileversion To XML error");

    // Keep this sequence in step with SetParam, which relies on it for the element order of a new
    // file.
    auto network = root.GetChild("network");
    if (!network) return Failed("LIB_CONF:{CConfigZRClient::GetParam} Get Tag network error");
    if (!network_.ToXML(*network)) return Failed("LIB_CONF:{CConfigZRClient::GetParam} network To XML error");
    auto client = root.GetChild("client");
    if (!client) return Failed("LIB_CONF:{CConfigZRClient::GetParam} Get Tag client error");
    if (!client_.ToXML(*client)) return Failed("LIB_CONF:{CConfigZRClient::GetParam} client To XML error");
    auto server = root.GetChild("server");
    if (!server) return Failed("LIB_CONF:{CConfigZRClient::GetParam} Get Tag server error");
    if (!server_.ToXML(*server)) return Failed("LIB_CONF:{CConfigZRClient::GetParam} server To XML error");
    auto time = root.GetChild("time");
    if (!time) return Failed("LIB_CONF:{CConfigZRClient::GetParam} Get Tag time error");
    if (!time_.ToXML(*time)) return Failed("LIB_CONF:{CConfigZRClient::GetParam} time To XML error");
    return true;
}
