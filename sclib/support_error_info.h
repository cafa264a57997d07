#pragma once

#include "platform/com/unknown.h"

// A class whose own interface I reports rich errors (sets the error information).
template <class I>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    HRESULT InterfaceSupportsErrorInfo(REFIID iid) override { return iid == I::kIid ? S_OK : S_FALSE; }
};
