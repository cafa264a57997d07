/*
 * Formats a check as text: "os" with result 16 gives "os=16".
 */
#include "installer/check_action.h"

namespace Setupwise {

std::string CheckAction::ToString() {
    m_text = m_name + "=" + std::to_string(m_result);
    return m_text;
}

}  // namespace Setupwise
