/*
 * Reads and writes the section through one table that pairs each tag with a string member, so both
 * directions share the same tags and order. A new text element needs a member and a table row; the
 * two loops stay as they are.
 */
#include "common/config_zr_client_client_info.h"

// Defined here because only this file walks the table; the header needs no more than the name.
struct CConfigZRClientClientInfo::Element {
    const char* tag;
    std::string CConfigZRClientClientInfo::*member;
};

// In the order a new file gets them: "updater" comes before "driver".
const CConfigZRClientClientInfo::Element CConfigZRClientClientInfo::kElements[] = {
    {"product", &CConfigZRClientClientInfo::product_},
    {"version", &CConfigZRClientClientInfo::version_},
    {"service", &CConfigZRClientClientInfo::service_},
    {"scapp", &CConfigZRClientClientInfo::scapp_},
    {"uninstall", &CConfigZRClientClientInfo::uninstall_},
    {"updater", &CConfigZRClientClientInfo::updater_},
    {"driver", &CConfigZRClientClientInfo::driver_},
    {"inf", &CConfigZRClientClientInfo::inf_},
    {"name", &CConfigZRClientClientInfo::name_},
    {"hardwareid", &CConfigZRClientClientInfo::hardwareid_},
    {"registry", &CConfigZRClientClientInfo::registry_},
    {"pipesctosvc", &CConfigZRClientClientInfo::pipesctosvc_},
    {"pipesvctosc", &CConfigZRClientClientInfo::pipesvctosc_},
    {"installfolder", &CConfigZRClientClientInfo::installfolder_},
};

bool CConfigZRClientClientInfo::ToXML(CXMLElement& parent) {
    for (const auto& e : kElements)
        if (!WriteString(parent, e.tag, this->*e.member)) return false;
    return true;
}

bool CConfigZRClientClientInfo::FromXML(CXMLElement& parent) {
    // Stops at the first failure, leaving members from earlier rows as already read and later rows
    // untouched.
    for (const auto& e : kElements)
        if (!ReadString(parent, e.tag, this->*e.member)) return false;
    return true;
}
