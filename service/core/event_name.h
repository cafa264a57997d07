#pragma once

#include <optional>
#include <string>

#include "platform/base/event.h"
#include "service/zr_service_error.h"

// One named event of a thread: its short name and the event, which it owns.
class CEventName : public CZRServiceError {
public:
    void SetName(const std::string& name);
    std::string GetName() const { return m_name; }
    void SetEvent(qv::platform::Event event);
    const qv::platform::Event* GetEvent() const { return m_hEvent ? &*m_hEvent : nullptr; }

private:
    std::string m_name;
    std::optional<qv::platform::Event> m_hEvent;
};
