#pragma once

#include "net/protocol/zr_protocol_exception.h"

namespace Kvor::ZR::Protocol {

// The broker exchange failed.
class CBrokerException : public CZRProtocolException {
public:
    using CZRProtocolException::CZRProtocolException;
};

// The reply's body cannot be read, or it reports an error (its number is the code).
class CBrokerResponseErrorException : public CBrokerException {
public:
    using CBrokerException::CBrokerException;
};

// The broker sent nothing for too long.
class CBrokerTimeoutException : public CBrokerException {
public:
    using CBrokerException::CBrokerException;
};

// The reply has no status, a status other than 200 (the code), or no readable HTTP form.
class CBrokerHTTPResponseErrorException : public CBrokerException {
public:
    using CBrokerException::CBrokerException;
};

}  // namespace Kvor::ZR::Protocol
