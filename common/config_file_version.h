#pragma once

#include <cstdint>

#include "common/xml_exchange_data.h"

class CXMLElement;

// The record of the "version" element that every configuration document carries first.
class CConfigFileVersion : public CXMLExchangeData {
public:
    void SetFileVersion(uint32_t version);
    uint32_t GetFileVersion() const { return version_; }

    bool ToXML(CXMLElement& parent);
    // An empty or missing element leaves the number as it was.
    bool FromXML(CXMLElement& parent);

private:
    uint32_t version_ = 0;
};
