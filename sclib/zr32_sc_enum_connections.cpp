/*
 * Keeps one connection object for each item of the connections document and steps through them
 * with a single position. Initialize loads a document, builds its objects and swaps both in;
 * adding and removing by name then change list and document together under m_listLock. A
 * connection points into the document, so it is detached before its item or the document is freed.
 * Without a document, as in a clone, adding fails with E_FAIL and removing reports an unknown
 * name.
 */
#include "sclib/zr32_sc_enum_connections.h"

#include <algorithm>

#include "common/config_connection_list.h"
#include "sclib/zr32_sc_connection.h"
#include "sclib/zr32sc_module.h"

using qv::platform::com::ComPtr;
using qv::platform::com::MakeObject;

namespace {

constexpr const char* kSource = "Zr32SCEnumConnections";

}  // namespace

CZr32SCEnumConnections::CZr32SCEnumConnections() : ComObject(&ScModule()) {}

// Clones hold the same objects but no document, so the m_document test keeps a dying clone from
// detaching connections that the original still uses.
CZr32SCEnumConnections::~CZr32SCEnumConnections() {
    // The items go with the document: nobody may reach them through an object that outlives it.
    if (m_document) DetachAll();
}

// Leaves the list itself filled. The caller holds m_listLock, or is the destructor, and frees the
// document afterwards.
void CZr32SCEnumConnections::DetachAll() {
    for (ConnectionPtr& connection : m_list) connection->Detach();
}

// Document and objects are built in local variables without m_listLock, so a failure at any step
// leaves the current list, document and position untouched.
HRESULT CZr32SCEnumConnections::Initialize(CZr32ClientSC* client) {
    auto document = std::make_unique<CConfigConnectionList>();
    if (!document->Load()) return document->GetErrorCode();
    std::vector<ConnectionPtr> list;
    for (int32_t i = 0; i < document->GetConnectionCount(); ++i) {
        CConfigConnectionConInfo* item = document->GetConnectionItem(i);
        if (!item) {
            LogFatal(ScLog(), LOG_CAT_CLIENT,
                     "LIB_SC:{CZr32SCEnumConnections::Initialize} CConfigConnectionConInfo pointer NULL");
            return E_OUTOFMEMORY;
        }
        if (HRESULT hr = AddConnection(item, list); FAILED(hr)) {
            LogFatal(ScLog(), LOG_CAT_CLIENT,
                     "LIB_SC:{CZr32SCEnumConnections::Initialize} CZr32SCConnection pointer NULL");
            // These objects point into the new document, which is freed on return.
            for (ConnectionPtr& made : list) made->Detach();
            return hr;
        }
        list.back()->SetClient(client);
    }
    // Declared outside the locked block, so the old objects and their document are released after
    // m_listLock is given up.
    std::vector<ConnectionPtr> old;
    std::unique_ptr<CConfigConnectionList> oldDocument;
    {
        std::lock_guard lock(m_listLock);
        // Callers may still hold counts of the old objects, so these must lose their items before
        // the old document goes.
        DetachAll();
        old.swap(m_list);
        oldDocument.swap(m_document);
        m_list = std::move(list);
        m_document = std::move(document);
        m_position = 0;
        // Kept for AddNewConnection, which passes it to connections made later.
        m_pClient = client;
    }
    return S_OK;
}

// Appends to the list it is given, Initialize's local one or m_list, and adds nothing when the
// object cannot be made. After success the new object is list.back(), which both callers rely on.
HRESULT CZr32SCEnumConnections::AddConnection(CConfigConnectionConInfo* item,
                                              std::vector<ConnectionPtr>& list) {
    ConnectionPtr connection;
    if (HRESULT hr = MakeObject(connection); FAILED(hr)) {
        LogFatal(ScLog(), LOG_CAT_CLIENT,
                 "LIB_SC:{CZr32SCEnumConnections::AddConnection} [E%08x]CreateInstance error", hr);
        return hr;
    }
    connection->Attach(item, this);
    list.push_back(std::move(connection));
    return S_OK;
}

// The name check and the insertion share one hold of the lock, so two callers cannot both add the
// same name. A failure after the item is made deletes it again, which keeps list and document in
// step.
HRESULT CZr32SCEnumConnections::AddNewConnection(std::string_view name, IZr32SCConnection** ppCon) {
    std::lock_guard lock(m_listLock);
    if (!m_document) return E_FAIL;
    for (ConnectionPtr& connection : m_list) {
        if (connection->EqualName(name)) {
            LogInfo(ScLog(), LOG_CAT_CLIENT, "LIB_SC:{CZr32SCEnumConnections::AddNewConnection} Same Name");
            return ScError(IID_IZr32SCEnumConnections, kSource, IDS_DUPLICATE_NAME, ZR32SC_E_DUPLICATE_NAME);
        }
    }
    CConfigConnectionConInfo* item = m_document->AddConnectionItem();
    if (!item) return E_OUTOFMEMORY;
    if (!item->SetName(name)) {
        m_document->DeleteConnectionItem(item);
        return E_INVALIDARG;
    }
    // When this fails nothing was appended, so the cleanup at the end has just the item to delete.
    HRESULT hr = AddConnection(item, m_list);
    if (SUCCEEDED(hr)) {
        m_list.back()->SetClient(m_pClient);
        hr = m_list.back()->QueryInterface(IID_IZr32SCConnection, reinterpret_cast<void**>(ppCon));
        if (FAILED(hr)) {
            // Detached and taken off the list first, because the item is deleted below.
            m_list.back()->Detach();
            m_list.pop_back();
        }
    }
    if (FAILED(hr)) m_document->DeleteConnectionItem(item);
    return hr;
}

// The caller receives the removed object itself, which keeps its name but no longer has a settings
// item.
HRESULT CZr32SCEnumConnections::RemoveConnection(std::string_view name, IZr32SCConnection** ppCon) {
    // This count keeps the object alive past the erase and lets it go after the lock is released.
    ConnectionPtr removed;
    {
        std::lock_guard lock(m_listLock);
        auto it = std::find_if(m_list.begin(), m_list.end(),
                               [&](const ConnectionPtr& connection) { return connection->EqualName(name); });
        if (it == m_list.end() || !m_document)
            return ScError(IID_IZr32SCEnumConnections, kSource, IDS_NO_SUCH_NAME, ZR32SC_E_NO_SUCH_NAME);
        auto index = static_cast<size_t>(it - m_list.begin());
        removed = *it;
        m_list.erase(it);
        // Keeps the enumeration on the same next object. With position 3, removing index 1 moves
        // the rest down and the position becomes 2; removing index 3 leaves it at 3, where the
        // following object now stands.
        if (m_position > index) --m_position;
        // Detached before its item goes, so that it never sees the item freed.
        if (CConfigConnectionConInfo* item = removed->Detach()) m_document->DeleteConnectionItem(item);
    }
    return removed->QueryInterface(IID_IZr32SCConnection, reinterpret_cast<void**>(ppCon));
}

CZr32SCEnumConnections::ConnectionPtr CZr32SCEnumConnections::FindConnection(std::string_view name) {
    std::lock_guard lock(m_listLock);
    for (ConnectionPtr& connection : m_list) {
        if (connection->EqualName(name)) return connection;
    }
    return nullptr;
}

// Leaves self out by pointer, so a connection that is given the name it already has does not clash
// with itself.
bool CZr32SCEnumConnections::HasOtherNamed(const CZr32SCConnection* self, std::string_view name) {
    std::lock_guard lock(m_listLock);
    for (ConnectionPtr& connection : m_list) {
        if (connection.Get() != self && connection->EqualName(name)) return true;
    }
    return false;
}

std::vector<CZr32SCEnumConnections::ConnectionPtr> CZr32SCEnumConnections::Connections() {
    std::lock_guard lock(m_listLock);
    return m_list;
}

HRESULT CZr32SCEnumConnections::Next(uint32_t NumOfConn, IZr32SCConnection** ppConnections,
                                     uint32_t* pFetched) {
    if (pFetched) *pFetched = 0;
    if (NumOfConn == 0) return S_OK;
    // Without pFetched the caller could not tell how many of several entries were filled, so it
    // may be null for a single one only.
    if (!ppConnections || (NumOfConn > 1 && !pFetched)) return E_POINTER;
    std::lock_guard lock(m_listLock);
    uint32_t fetched = 0;
    while (fetched < NumOfConn && m_position < m_list.size()) {
        HRESULT hr = m_list[m_position]->QueryInterface(IID_IZr32SCConnection,
                                                        reinterpret_cast<void**>(&ppConnections[fetched]));
        if (FAILED(hr)) {
            // Takes back the counts already handed out, so the caller has nothing to release after
            // a failure.
            for (uint32_t i = 0; i < fetched; ++i) {
                ppConnections[i]->Release();
                ppConnections[i] = nullptr;
            }
            return hr;
        }
        ++fetched;
        ++m_position;
    }
    if (pFetched) *pFetched = fetched;
    // With five objects and position 3, a request for four fetches two, leaves the position at 5
    // and returns S_FALSE.
    return fetched == NumOfConn ? S_OK : S_FALSE;
}

// Stops at the end of the list: with five objects and position 4, skipping three moves to 5 and
// returns S_FALSE.
HRESULT CZr32SCEnumConnections::Skip(uint32_t NumOfConn) {
    std::lock_guard lock(m_listLock);
    for (uint32_t i = 0; i < NumOfConn; ++i) {
        if (m_position >= m_list.size()) return S_FALSE;
        ++m_position;
    }
    return S_OK;
}

HRESULT CZr32SCEnumConnections::Reset() {
    std::lock_guard lock(m_listLock);
    m_position = 0;
    return S_OK;
}

HRESULT CZr32SCEnumConnections::Clone(IZr32SCEnumConnections** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    ComPtr<CZr32SCEnumConnections> clone;
    if (HRESULT hr = MakeObject(clone); FAILED(hr)) return hr;
    // Connections copies the list under the lock, so later additions and removals here do not
    // change the clone's list.
    clone->m_list = Connections();
    return clone->QueryInterface(IID_IZr32SCEnumConnections, reinterpret_cast<void**>(ppEnum));
}

std::span<const DispEntry<IZr32SCEnumConnections>> CZr32SCEnumConnections::DispatchTable() const {
    using I = IZr32SCEnumConnections;
    // Static, because the returned span refers to the table after the call.
    static const DispEntry<I> kTable[] = {
        // An array of interfaces cannot come from a late-bound caller.
        DispRefused<I>(1, "Next"),
        DispMethod<&I::Skip>(2, "Skip"),
        DispMethod<&I::Reset>(3, "Reset"),
        DispMethod<&I::Clone>(4, "Clone"),
    };
    return kTable;
}
