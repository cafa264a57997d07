#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Kvor::Util {

// One network or hardware address with a prefix length. The bytes are kept in
// network order; objects come only from Create and belong to its caller.
class CAddr {
public:
    // Kind codes returned by GetType.
    static constexpr int TYPE_IPV4 = 4;
    static constexpr int TYPE_MAC = 5;
    static constexpr int TYPE_IPV6 = 6;

    virtual ~CAddr() = default;
    CAddr(const CAddr&) = delete;
    CAddr& operator=(const CAddr&) = delete;

    // Byte at index (0 is the first on the wire); 0 for an index outside the address.
    virtual uint8_t GetByte(int index) const = 0;
    // True when other is of the same class and equal (see each class for what counts).
    virtual bool IsEqual(const CAddr& other) const = 0;
    virtual int GetType() const = 0;
    virtual std::string ToString() const = 0;
    virtual const uint8_t* GetBytes() const = 0;
    virtual int GetLength() const = 0;
    // Clears every bit after the first prefix-length bits.
    virtual void MaskHostBits() = 0;

    int GetPrefixLength() const { return prefix_; }

    // An address text, optionally followed by "/" and a decimal prefix length: a numeric
    // IPv4 or IPv6 address, or a MAC address. Null for anything else; no name is looked up.
    static std::unique_ptr<CAddr> Create(const std::string& text);

protected:
    explicit CAddr(int prefix) : prefix_(prefix) {}

    int prefix_;
};

}  // namespace Kvor::Util
