/*
 * Wraps elements of the XML library's tree in small caller-owned objects, through which
 * configuration records read and change the document. GetChild falls back to AddChild when nothing
 * matches, so even a read can grow the tree. Failures come back as null, false, 0 or an empty
 * text, and a failed allocation of a wrapper is caught here, not passed on as an exception.
 */
#include "common/xml_element.h"

#include <new>

#include "common/log_output.h"

namespace {

// Turns a failed allocation into null, so that callers only have to test the pointer.
std::unique_ptr<CXMLElement> Wrap(qv::platform::xml::Element element) {
    try {
        return std::make_unique<CXMLElement>(std::move(element));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

std::unique_ptr<CXMLElement> CXMLElement::AddChild(std::string_view tag) {
    if (element_.IsNull()) return nullptr;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::AddChild} get_ownerDocument OK");
    auto child = element_.AppendChild(tag);
    if (!child) return nullptr;
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::AddChild} createNode OK");
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::AddChild} appendChild OK");
    // The element is already part of the tree here. If only the wrapper fails, the caller gets
    // null but the new child stays, and a second call would append another one.
    auto wrapper = Wrap(std::move(child).value());
    if (!wrapper)
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::AddChild} new CXMLElement error");
    return wrapper;
}

std::unique_ptr<CXMLElement> CXMLElement::GetChild(std::string_view tag) {
    if (element_.IsNull()) return nullptr;
    if (auto found = element_.FirstChild(tag)) {
        if (auto wrapper = Wrap(std::move(found))) return wrapper;
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CXMLElement::GetChild} new CXMLElement Error TagName=%s", tag);
    }
    // Asking for an element makes it: such empty elements reach the disk only with a save.
    return AddChild(tag);
}

size_t CXMLElement::GetChildren(std::string_view tag, std::vector<std::unique_ptr<CXMLElement>>& list) {
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::GetChildren} get_childNodes OK");
    // The count takes no tag, so a nonzero count does not promise a match: the loop below may
    // still append nothing.
    size_t nodes = element_.ChildNodeCount();
    if (nodes == 0) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CXMLElement::GetChildren} get_length error length=0");
        return 0;
    }
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::GetChildren} get_length OK length=%d",
                 nodes);
    int index = 0;
    for (auto& child : element_.Children(tag)) {
        auto wrapper = Wrap(std::move(child));
        if (!wrapper) {
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                         "LIB_CONF:{CXMLElement::GetChildren} new CXMLElement error idx=%d", index);
            return 0;
        }
        try {
            list.push_back(std::move(wrapper));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        ++index;
    }
    // The size includes what the list held before the call: 2 old entries and 3 matches return 5.
    // Pass an empty list to get the number of matches.
    return list.size();
}

bool CXMLElement::ClearAll(std::string_view tag) {
    if (element_.IsNull()) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::ClearAll} get_childNodes error");
        return false;
    }
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::ClearAll} childNodes cnt=%d",
                 element_.ChildNodeCount());
    auto removed = element_.RemoveChildren(tag);
    if (!removed) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::ClearAll} removeChild error idx=%d",
                     0);
        return false;
    }
    return true;
}

// An empty result can mean a null element or an element without text; only the first case is
// logged.
std::string CXMLElement::GetValue() const {
    if (element_.IsNull()) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CXMLElement::GetValue} Get Error");
        return {};
    }
    return element_.Text();
}

bool CXMLElement::SetValue(std::string_view text) { return element_.SetText(text).ok(); }

std::string CXMLElement::GetXML() const { return element_.Serialize(); }
