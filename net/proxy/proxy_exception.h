#pragma once

#include <string>

#include "net/util/socket_lib_exception.h"

namespace Kvor::Net {

// The proxy's reply cannot be understood.
class CProxyConnectionException : public CSocketLibException {
public:
    using CSocketLibException::CSocketLibException;
};

// The proxy answered with an error status (the code), or could not be reached (499).
class CProxyReturnCodeException : public CProxyConnectionException {
public:
    using CProxyConnectionException::CProxyConnectionException;
};

// The proxy wants authentication that cannot be given (code 407 or -1).
class CProxyAuthException : public CProxyConnectionException {
public:
    using CProxyConnectionException::CProxyConnectionException;

    // A second text the callers may show; always empty.
    const std::string& GetAuthText() const { return authText_; }

private:
    std::string authText_;
};

}  // namespace Kvor::Net
