#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct bf_key_st;

// The two transforms of the configuration files: Blowfish in 64-bit cipher feedback mode
// with an initial vector of eight zero bytes, and standard Base64 without line breaks.
class CEncrypt {
public:
    CEncrypt();
    ~CEncrypt();
    CEncrypt(const CEncrypt&) = delete;
    CEncrypt& operator=(const CEncrypt&) = delete;

    // Builds the key schedule from the key text's bytes in the ANSI code page, as many
    // bytes as the text has characters.
    bool Init(std::string_view keyText);

    // Encrypts length bytes; returns length, or 0 without a key schedule.
    int32_t EncodeBlowFish(const uint8_t* in, uint8_t* out, int32_t length);
    // Decrypts length bytes (in and out may be the same buffer); returns the length of the
    // output up to its first zero byte, or 0 without a key schedule.
    int32_t DecodeBlowFish(const uint8_t* in, uint8_t* out, int32_t length);

    std::string EncodeBase64(const uint8_t* data, size_t length);
    // Decodes from the start of the text up to the first character outside the alphabet;
    // a final group of two or three characters gives one or two bytes. Returns the number
    // of bytes written, or -1 when the text is longer than the capacity.
    int32_t DecodeBase64(std::string_view text, uint8_t* out, int32_t capacity);

private:
    std::unique_ptr<bf_key_st> key_;
};
