#pragma once

#include <cstdint>
#include <limits>

#include "common/xml_exchange_data.h"

class CXMLElement;

// The window has no remembered position.
inline constexpr int32_t USER_SC_POS_NONE = std::numeric_limits<int32_t>::max();

// The "sc_pos" element of user.dat: where the user interface's window was.
class CConfigUserSCInfo : public CXMLExchangeData {
public:
    bool ToXML(CXMLElement& parent);
    // False when x or y cannot be got.
    bool FromXML(CXMLElement& parent);

    int32_t GetX() const { return x_; }
    int32_t GetY() const { return y_; }
    void SetX(int32_t x);
    void SetY(int32_t y);

private:
    int32_t x_ = USER_SC_POS_NONE;
    int32_t y_ = USER_SC_POS_NONE;
};
