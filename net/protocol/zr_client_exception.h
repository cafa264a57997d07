#pragma once

#include "net/protocol/zr_protocol_exception.h"

namespace Kvor::ZR::Protocol {

// The tunnel server's side of the dialogue failed.
class CZRServerException : public CZRProtocolException {
public:
    using CZRProtocolException::CZRProtocolException;
};

// A reply that breaks the line protocol; the code is the server's reply code where it sent one.
class CZRServerMessageProtocolException : public CZRServerException {
public:
    using CZRServerException::CZRServerException;
};

// The server sent nothing for too long.
class CZRServerTimeoutException : public CZRServerException {
public:
    using CZRServerException::CZRServerException;
};

// disconnect was called while connect ran.
class CZRConnectingDisconnect : public CZRServerException {
public:
    using CZRServerException::CZRServerException;
};

// A setter refused its value.
class CInputValueException : public CZRProtocolException {
public:
    using CZRProtocolException::CZRProtocolException;
};

// The proxy auto-config script gave no usable proxy: code 1 no entry, 2 the script could not
// be fetched.
class CIllegalPacScriptException : public CZRProtocolException {
public:
    using CZRProtocolException::CZRProtocolException;
};

}  // namespace Kvor::ZR::Protocol
