#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wait.h"
#include "service/core/event_name.h"

inline constexpr HRESULT THREADEVENT_E_ALLOC = 0x80000006;

// The named events of one thread (a session's answers to a certificate question). A
// name is the owner thread's id in lower-case hexadecimal, '_' and the short name;
// the events are found by their short name within the process.
class CThreadEvent : public CZRServiceError {
public:
    CThreadEvent();

    // A new auto-reset event, not set, kept under the short name; null on failure.
    const qv::platform::Event* CreateEvent(const std::string& name);
    const qv::platform::Event* GetEvent(const std::string& name) const;
    // The short name of the kept event that was set; empty on a time-out, when the
    // extra item was the one, on failure, or at once when no event is kept.
    std::string WaitEvents(uint32_t milliseconds);
    std::string MakeEventName(const std::string& name) const;
    void CloseEvents();

    // Takes part in every wait (a session's stop event), so a stop ends a question.
    void SetExtraHandle(std::optional<qv::platform::WaitItem> item) { m_extra = item; }
    void SetOwnerThreadId(uint32_t id) { m_ownerThreadId = id; }
    uint32_t GetOwnerThreadId() const { return m_ownerThreadId; }

private:
    std::vector<std::unique_ptr<CEventName>> m_events;
    std::optional<qv::platform::WaitItem> m_extra;
    uint32_t m_ownerThreadId;
};
