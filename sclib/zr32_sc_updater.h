#pragma once

#include <atomic>

#include "platform/com/com_object.h"
#include "sclib/dual_interface.h"
#include "sclib/support_error_info.h"
#include "sclib/zr32sc.h"

class CZr32SCSystem;

// The update settings of the client file: where the update list is and how often the
// user interface looks. Aggregated in the system object; checking and updating are the
// user interface's and the updater program's work, not this object's.
class CZr32SCUpdater
    : public qv::platform::com::ComObject<DualInterface<IZr32SCUpdater>, SupportErrorInfo<IZr32SCUpdater>> {
public:
    static constexpr bool kAggregatable = true;

    CZr32SCUpdater();

    // IZr32SCUpdater
    HRESULT get_UpdateListUrl(BSTR* pVal) override;
    HRESULT get_UpdateInterval(uint32_t* pVal) override;
    HRESULT put_UpdateInterval(uint32_t newVal) override;
    HRESULT CheckUpdate() override;
    HRESULT Update() override;

    // The system object that aggregates it (none when made on its own).
    void SetSystem(CZr32SCSystem* system) { m_pSCSystem = system; }

protected:
    std::span<const DispEntry<IZr32SCUpdater>> DispatchTable() const override;

private:
    std::atomic<CZr32SCSystem*> m_pSCSystem{nullptr};
};
