#pragma once

#include <array>

#include "net/util/addr.h"

namespace Kvor::Util {

// An IPv4 address with its prefix length (32 when none was given).
class CIpAddrV4 : public CAddr {
public:
    CIpAddrV4(const std::array<uint8_t, 4>& bytes, int prefix) : CAddr(prefix), bytes_(bytes) {}

    uint8_t GetByte(int index) const override;
    bool IsEqual(const CAddr& other) const override;
    int GetType() const override { return TYPE_IPV4; }
    std::string ToString() const override;
    const uint8_t* GetBytes() const override { return bytes_.data(); }
    int GetLength() const override { return 4; }
    void MaskHostBits() override;

private:
    std::array<uint8_t, 4> bytes_;
};

}  // namespace Kvor::Util
