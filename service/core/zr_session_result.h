#pragma once

#include <cstdint>
#include <span>

#include "common/hresult.h"

// A session's result code: group << 16 | index; 0 is an ordered end without error.
constexpr uint32_t ZRSessionResultCode(uint32_t group, uint32_t index) { return group << 16 | index; }

inline constexpr uint32_t ZRRESULT_OK = 0x00000;
inline constexpr uint32_t ZRRESULT_NETWORK = 0x10000;           // time-outs, sockets, a lost link
inline constexpr uint32_t ZRRESULT_TLS = 0x10001;               // TLS errors
inline constexpr uint32_t ZRRESULT_TLS_UNTRUSTED = 0x10002;     // an untrusted certificate, refused
inline constexpr uint32_t ZRRESULT_AUTH_PASSWORD = 0x20004;     // broker code 403
inline constexpr uint32_t ZRRESULT_BROKER_NOT_FOUND = 0x2000a;  // broker HTTP status 400 to 499
inline constexpr uint32_t ZRRESULT_SERVER_DISCONNECT = 0x30000;
inline constexpr uint32_t ZRRESULT_CONNECT = 0x30001;         // could not connect (proxy, broker, address)
inline constexpr uint32_t ZRRESULT_SERVER_AUTH = 0x30007;     // server code 402
inline constexpr uint32_t ZRRESULT_SETUP_REASON = 0x40000;    // setting up the network failed, with a reason
inline constexpr uint32_t ZRRESULT_ADAPTER_IN_USE = 0x40003;  // every adapter is taken
inline constexpr uint32_t ZRRESULT_ADAPTER = 0x40004;         // any other adapter failure
inline constexpr uint32_t ZRRESULT_NO_DRIVER = 0x40005;       // no adapter device
inline constexpr uint32_t ZRRESULT_ROUTE_MISMATCH = 0x40006;  // address and routes do not match
inline constexpr uint32_t ZRRESULT_INTERNAL = 0x50000;        // internal failures
inline constexpr uint32_t ZRRESULT_ALLOC = 0x50001;           // allocation failures

// The message that stands for a result code outside the table: an internal error.
inline constexpr uint32_t ZRRESULT_UNKNOWN_MESSAGE = 1014;

// One entry of the result table: what follows the session's end with and without its
// keep-connect flag (ZRSESSION_NEXT_...), and the number of the final INFORMATION.
struct ZRSessionResultEntry {
    uint32_t code;
    int nextKeepConnect;
    int nextOtherwise;
    uint32_t messageId;
};

// Every result code a session can end with, in code order.
std::span<const ZRSessionResultEntry> ZRSessionResultTable();
// The entry of a code; a code outside the table is an internal error (message 1014, no
// reconnect), so an unforeseen failure never starts a reconnect storm.
ZRSessionResultEntry LookupSessionResult(uint32_t code);
// The next action a session's end asks for.
int SessionNextAction(uint32_t code, bool keepConnect);
// The disconnect reason (ZRSESSION_REASON_...) of a result: the authentication failures,
// a server's disconnect and a taken adapter have their own; any other failure is a lost
// link when the session was connected, else a connect error.
uint32_t SessionReasonOf(uint32_t code, bool connected);
// "NORMAL_EXIT", "RETRY", "ERR_EXIT", "QUERY"; "UNKNOWN" for any other value.
const char* SessionNextActionName(int next);

// The result of an adapter object that could not be had (its adapter control error).
uint32_t SessionResultOfAdapterCreate(HRESULT adapterError);
// The result of an adapter that could not be connected.
uint32_t SessionResultOfAdapterConnect(HRESULT adapterError);
