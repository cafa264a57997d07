/*
 * Supplies the default texts of a check; a report that cannot be formatted comes out empty.
 */
#include "app/web/check_action.h"

#include "platform/base/format.h"

CheckAction::CheckAction(std::string name, std::string key)
    : m_key(std::move(key)), m_name(std::move(name)) {}

std::string CheckAction::Describe() const { return m_name; }

std::string CheckAction::Report() {
    m_report = qv::platform::Format("%s=%d", m_key, m_state).value_or("");
    return m_report;
}
