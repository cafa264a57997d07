/*
 * Moves the user settings between the XML tree and the version, log, window position and proxy
 * members. SetParam fills the members from the tree and GetParam writes them back, both in the
 * same order and both stopping at the first step that fails. The section elements must already be
 * in the tree, since only the version element is created when absent.
 */
#include "common/config_user.h"

#include "common/log_output.h"

// Both layers are on by default in CConfigFile, so they have to be switched off here.
CConfigUser::CConfigUser() {
    SetBase64(false);
    SetBlowFish(false);
    SetFileName(CONFIG_USER_FILE_NAME);
    // The proxy password is in it, sealed for this machine only.
    SetPrivateFile(true);
}

bool CConfigUser::SetParam() {
    auto fail = [](const char* text) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, text);
        return false;
    };
    CXMLElement& root = *GetRoot();
    if (!version_.FromXML(root)) return fail("LIB_CONF:{CConfigUser::SetParam} XML To version error");
    // Checked before any section is read, so a refused version leaves the three sections as they
    // were, although version_ already holds the number from the file.
    if (!CheckFileVersion(version_, CONFIG_USER_VERSION, "CConfigUser::SetParam")) return false;

    auto log = root.GetChild("log");
    if (!log) return fail("LIB_CONF:{CConfigUser::SetParam} Get Tag log error");
    if (!logInfo_.FromXML(*log)) return fail("LIB_CONF:{CConfigUser::SetParam} XML To log error");
    auto scPos = root.GetChild("sc_pos");
    if (!scPos) return fail("LIB_CONF:{CConfigUser::SetParam} Get Tag scpos error");
    if (!scInfo_.FromXML(*scPos)) return fail("LIB_CONF:{CConfigUser::SetParam} XML To sc_pos error");
    // A failure here does not undo the earlier steps: the log and window settings already have
    // their new values.
    auto proxy = root.GetChild("proxy");
    if (!proxy) return fail("LIB_CONF:{CConfigUser::SetParam} Get Tag Proxy error");
    if (!proxyInfo_.FromXML(*proxy)) return fail("LIB_CONF:{CConfigUser::SetParam} XML To Proxy error");
    return true;
}

bool CConfigUser::GetParam() {
    auto fail = [](const char* text) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, text);
        return false;
    };
    CXMLElement& root = *GetRoot();
    // The number is set before it is written, so a document read as version 1 is saved as version
    // 2.
    version_.SetFileVersion(CONFIG_USER_VERSION);
    if (!version_.ToXML(root)) return fail("LIB_CONF:{CConfigUser::GetParam} version To XML error");

    auto log = root.GetChild("log");
    if (!log) return fail("LIB_CONF:{CConfigUser::GetParam} Get Tag log error");
    if (!logInfo_.ToXML(*log)) return fail("LIB_CONF:{CConfigUser::GetParam} log To XML error");
    auto scPos = root.GetChild("sc_pos");
    if (!scPos) return fail("LIB_CONF:{CConfigUser::GetParam} Get Tag scpos error");
    if (!scInfo_.ToXML(*scPos)) return fail("LIB_CONF:{CConfigUser::GetParam} scpos To XML error");
    auto proxy = root.GetChild("proxy");
    if (!proxy) return fail("LIB_CONF:{CConfigUser::GetParam} Get Tag proxy error");
    if (!proxyInfo_.ToXML(*proxy)) return fail("LIB_CONF:{CConfigUser::GetParam} proxy To XML error");
    return true;
}
