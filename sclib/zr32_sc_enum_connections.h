#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

class CConfigConnectionConInfo;
class CConfigConnectionList;
class CZr32ClientSC;
class CZr32SCConnection;

// The connection objects of the connections document, in document order. Aggregated in
// the client object, which initializes it; its clones stand alone, without document or
// client, holding their own counts of the same objects.
class CZr32SCEnumConnections : public qv::platform::com::ComObject<DualInterface<IZr32SCEnumConnections>,
                                                                   SupportErrorInfo<IZr32SCEnumConnections>> {
public:
    static constexpr bool kAggregatable = true;
    using ConnectionPtr = qv::platform::com::ComPtr<CZr32SCConnection>;

    CZr32SCEnumConnections();
    ~CZr32SCEnumConnections() override;

    // IZr32SCEnumConnections
    HRESULT Next(uint32_t NumOfConn, IZr32SCConnection** ppConnections, uint32_t* pFetched) override;
    HRESULT Skip(uint32_t NumOfConn) override;
    HRESULT Reset() override;
    HRESULT Clone(IZr32SCEnumConnections** ppEnum) override;

    // Reads "connection.dat" from the configuration folder and makes one object per item.
    // A file that cannot be read leaves the objects as they were and returns its code;
    // otherwise every old object is detached from the old document and let go first.
    HRESULT Initialize(CZr32ClientSC* client);
    HRESULT AddNewConnection(std::string_view name, IZr32SCConnection** ppCon);
    HRESULT RemoveConnection(std::string_view name, IZr32SCConnection** ppCon);
    // The first object whose name equals the text exactly, counted; none when there is none.
    ConnectionPtr FindConnection(std::string_view name);
    // Another object of this enumerator than self has the name.
    bool HasOtherNamed(const CZr32SCConnection* self, std::string_view name);
    // The objects in list order, counted (for a walk that must not hold the list).
    std::vector<ConnectionPtr> Connections();

protected:
    std::span<const DispEntry<IZr32SCEnumConnections>> DispatchTable() const override;

private:
    HRESULT AddConnection(CConfigConnectionConInfo* item, std::vector<ConnectionPtr>& list);
    void DetachAll();

    std::mutex m_listLock;
    std::unique_ptr<CConfigConnectionList> m_document;
    std::vector<ConnectionPtr> m_list;
    size_t m_position = 0;
    CZr32ClientSC* m_pClient = nullptr;
};
