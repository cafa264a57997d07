#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/hresult.h"

// Error codes of the adapter control that the service core tells apart.
inline constexpr HRESULT ZRDRIVER_E_NOT_FOUND = 0x87030001;  // no adapter device with the hardware id

// What the service core asks of the adapter control: preparing the adapters when the
// service thread starts, and removing the surplus ones when the service object goes.
// The service thread calls both; an implementation keeps its own process-wide state.
class CZRAdapterControl {
public:
    virtual ~CZRAdapterControl() = default;

    // Removes every adapter device of the hardware id but the first, names each remaining
    // adapter after name (with its number) and restarts it, and installs count further
    // adapters. 0, or an error code: ZRDRIVER_E_NOT_FOUND while no adapter device exists
    // (the service waits and asks again).
    virtual HRESULT AddDevices(const std::string& name, const std::string& hardwareId, uint32_t count) = 0;
    // Every adapter device of the hardware id but the first one found is removed. 0, or
    // ZRDRIVER_E_NOT_FOUND when there is none at all.
    virtual HRESULT RemoveSurplusDevices(const std::string& hardwareId) = 0;
};

// The real adapters through CZRDriver: the service's default.
class CZRDriverAdapterControl : public CZRAdapterControl {
public:
    HRESULT AddDevices(const std::string& name, const std::string& hardwareId, uint32_t count) override;
    HRESULT RemoveSurplusDevices(const std::string& hardwareId) override;
};

// For tests and runs without a driver host: one adapter is always there, and nothing is
// installed or removed.
class CZRAdapterControlStandIn : public CZRAdapterControl {
public:
    HRESULT AddDevices(const std::string& name, const std::string& hardwareId, uint32_t count) override;
    HRESULT RemoveSurplusDevices(const std::string& hardwareId) override;
};
