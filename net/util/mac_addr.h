#pragma once

#include <array>

#include "net/util/addr.h"

namespace Kvor::Util {

// An Ethernet MAC address; its prefix length is always 48.
class CMacAddr : public CAddr {
public:
    explicit CMacAddr(const std::array<uint8_t, 6>& bytes) : CAddr(48), bytes_(bytes) {}

    uint8_t GetByte(int index) const override;
    // The six bytes alone decide.
    bool IsEqual(const CAddr& other) const override;
    int GetType() const override { return TYPE_MAC; }
    // "00:11:22:33:44:55", lower case.
    std::string ToString() const override;
    const uint8_t* GetBytes() const override { return bytes_.data(); }
    int GetLength() const override { return 6; }
    void MaskHostBits() override {}

private:
    std::array<uint8_t, 6> bytes_;
};

}  // namespace Kvor::Util
