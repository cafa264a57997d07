/*
 * Keeps the user's connections and converts them between the list and the XML tree of the
 * configuration file. SetParam goes from tree to list and GetParam from list to tree, and both
 * deal with the file version before the connections. The list owns its items one by one on the
 * heap, so a pointer to an item stays good while others are added or deleted, until that item is
 * deleted or a successful SetParam replaces the list.
 */
#include "common/config_connection_list.h"

#include <new>

#include "common/config_key_text.h"
#include "common/log_output.h"

CConfigConnectionList::CConfigConnectionList() {
    // Key, name and private flag belong to the object from the start, because opening, decoding
    // and writing in CConfigFile depend on them.
    SetKeyText(GetConfigKeyText(CONF_KEY_VALUE_CONNECTION, CONF_KEY_DEFAULT_CONNECTION));
    SetFileName(CONNECTION_FILE_NAME);
    SetPrivateFile(true);
}

CConfigConnectionList::~CConfigConnectionList() = default;

CConfigConnectionConInfo* CConfigConnectionList::GetConnectionItem(int32_t index) {
    // The negative test has to come before the cast to size_t below, where -1 would become a huge
    // index. With three items, 0 to 2 are valid.
    if (index < 0 || index >= GetConnectionCount()) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CConfigConnectionList::GetConnectionItem} index error listcnt=%d idx=%d",
                     GetConnectionCount(), index);
        return nullptr;
    }
    DebugLogInfo(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionList::GetConnectionItem} idx=%d",
                 index);
    return list_[static_cast<size_t>(index)].get();
}

CConfigConnectionConInfo* CConfigConnectionList::AddConnectionItem() {
    try {
        // When the vector grows it moves the owning pointers, not the items, so addresses returned
        // earlier stay valid. If memory runs out, the list keeps its former content.
        list_.push_back(std::make_unique<CConfigConnectionConInfo>());
    } catch (const std::bad_alloc&) {
        DebugLogWarn(
            g_pConfLog, LOG_CAT_CONF,
            "LIB_CONF:{CConfigConnectionList::AddConnectionItem} CConfigConnectionConInfo create error");
        return nullptr;
    }
    return list_.back().get();
}

// Looks for the same object, not for equal content. On success the caller's pointer is dead, and
// the items behind it move down by one index.
bool CConfigConnectionList::DeleteConnectionItem(const CConfigConnectionConInfo* item) {
    for (size_t i = 0; i < list_.size(); ++i) {
        if (list_[i].get() != item) continue;
        DebugLogInfo(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CConfigConnectionList::DeleteConnectionItem} delete idx=%d", i);
        list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
    }
    return false;
}

// The new list is built beside the old one and replaces it only when every connection
// converted, so a failure leaves the items (and pointers to them) as they were.
bool CConfigConnectionList::SetParam() {
    CXMLElement& root = *GetRoot();
    // The version goes straight into the member, ahead of the check, so version_ is not covered by
    // the promise that a failure changes nothing.
    version_.FromXML(root);
    if (!CheckFileVersion(version_, CONNECTION_FILE_VERSION, "CConfigConnectionList::SetParam")) return false;

    std::vector<std::unique_ptr<CXMLElement>> elements;
    std::vector<std::unique_ptr<CConfigConnectionConInfo>> list;
    try {
        root.GetChildren("connection", elements);
        // With the room reserved here, push_back in the loop below does not reallocate; what can
        // still run out of memory there is the creation of an item.
        list.reserve(elements.size());
    } catch (const std::bad_alloc&) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CConfigConnectionList::SetParam} new CConfigConnectionConInfo error idx=%d",
                     0);
        return false;
    }
    for (size_t i = 0; i < elements.size(); ++i) {
        try {
            list.push_back(std::make_unique<CConfigConnectionConInfo>());
        } catch (const std::bad_alloc&) {
            DebugLogWarn(
                g_pConfLog, LOG_CAT_CONF,
                "LIB_CONF:{CConfigConnectionList::SetParam} new CConfigConnectionConInfo error idx=%d", i);
            return false;
        }
        if (!list.back()->FromXML(*elements[i])) {
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                         "LIB_CONF:{CConfigConnectionList::SetParam} XML To connection error idx=%d", i);
            return false;
        }
    }
    // Destroys the former items, so pointers from GetConnectionItem or AddConnectionItem end here.
    list_ = std::move(list);
    return true;
}

bool CConfigConnectionList::GetParam() {
    CXMLElement& root = *GetRoot();
    // The file is written in the current format, whatever version was loaded before.
    version_.SetFileVersion(CONNECTION_FILE_VERSION);
    if (!version_.ToXML(root)) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                     "LIB_CONF:{CConfigConnectionList::GetParam} version To XML error");
        return false;
    }
    // The tree may still hold the connections of an earlier load or save. Without clearing them,
    // saving two connections twice would leave four elements.
    if (!root.ClearAll("connection")) {
        DebugLogWarn(g_pConfLog, LOG_CAT_CONF, "LIB_CONF:{CConfigConnectionList::GetParam} Clear All error");
        return false;
    }
    for (size_t i = 0; i < list_.size(); ++i) {
        auto element = root.AddChild("connection");
        if (!element) {
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                         "LIB_CONF:{CConfigConnectionList::GetParam} Add Child error idx=%d", i);
            return false;
        }
        // A failure here leaves the tree with part of the connections, while the list itself is
        // unchanged.
        if (!list_[i]->ToXML(*element)) {
            DebugLogWarn(g_pConfLog, LOG_CAT_CONF,
                         "LIB_CONF:{CConfigConnectionList::GetParam} connection To XML error");
            return false;
        }
    }
    return true;
}
