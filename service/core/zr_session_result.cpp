/*
 * Maps a session's result code to what follows the session's end. A constant table, sorted by
 * code, holds two next actions and a message number for a code; LookupSessionResult searches it
 * and SessionNextAction picks one of the two actions. SessionReasonOf works from code ranges
 * instead of the table, so a new code may need a change in both places. The two adapter functions
 * come earlier in the path: they turn an adapter control error into one of these result codes.
 */
#include "service/core/zr_session_result.h"

#include <algorithm>
#include <array>

#include "service/adapter_control/zr_driver_error.h"
#include "service/core/zr_session_interface.h"

namespace {

constexpr int N = ZRSESSION_NEXT_NORMAL_EXIT;
constexpr int R = ZRSESSION_NEXT_RETRY;
constexpr int E = ZRSESSION_NEXT_ERR_EXIT;
constexpr int Q = ZRSESSION_NEXT_QUERY;

// For 0x10000 the row reads: RETRY with keep-connect, ERR_EXIT without it, message 1011. The size
// is written out, so a new row means raising 44 as well.
constexpr std::array<ZRSessionResultEntry, 44> kResultTable = {{
    {0x00000, N, N, 1005}, {0x10000, R, E, 1011}, {0x10001, R, E, 1012}, {0x10002, E, E, 1012},
    {0x20000, R, E, 1030}, {0x20001, E, E, 1015}, {0x20002, E, E, 1015}, {0x20003, E, E, 1015},
    {0x20004, E, E, 1023}, {0x20005, E, E, 1022}, {0x20006, R, E, 1015}, {0x20007, E, E, 1015},
    {0x20008, R, E, 1016}, {0x20009, R, E, 1016}, {0x2000a, E, E, 1024}, {0x2000b, E, E, 1028},
    {0x30000, R, E, 1019}, {0x30001, R, E, 1016}, {0x30002, R, E, 1016}, {0x30003, R, E, 1016},
    {0x30004, E, E, 1016}, {0x30005, E, E, 1016}, {0x30006, E, E, 1016}, {0x30007, E, E, 1015},
    {0x30008, R, E, 1017}, {0x30009, E, E, 1016}, {0x3000a, E, E, 1016}, {0x3000b, E, E, 1016},
    {0x3000c, R, E, 1016}, {0x40000, E, E, 1018}, {0x40001, E, E, 1018}, {0x40002, E, E, 1018},
    {0x40003, Q, Q, 1020}, {0x40004, E, E, 1013}, {0x40005, E, E, 1026}, {0x40006, E, E, 1031},
    {0x40007, E, E, 305},  {0x40008, E, E, 301},  {0x40009, E, E, 300},  {0x50000, E, E, 1014},
    {0x50001, E, E, 1014}, {0x50002, E, E, 1014}, {0x60000, E, E, 1035}, {0x60001, E, E, 1036},
}};

// The binary search in LookupSessionResult needs this order, so a misplaced row stops the build.
static_assert(std::is_sorted(kResultTable.begin(), kResultTable.end(),
                             [](const auto& a, const auto& b) { return a.code < b.code; }));

}  // namespace

std::span<const ZRSessionResultEntry> ZRSessionResultTable() { return kResultTable; }

ZRSessionResultEntry LookupSessionResult(uint32_t code) {
    auto it = std::lower_bound(kResultTable.begin(), kResultTable.end(), code,
                               [](const ZRSessionResultEntry& entry, uint32_t c) { return entry.code < c; });
    // lower_bound finds the first entry not below the code, which may be another one: 0x20010
    // lands on 0x30000, and a code above 0x60001 lands on the end.
    if (it != kResultTable.end() && it->code == code) return *it;
    return {code, E, E, ZRRESULT_UNKNOWN_MESSAGE};
}

int SessionNextAction(uint32_t code, bool keepConnect) {
    ZRSessionResultEntry entry = LookupSessionResult(code);
    return keepConnect ? entry.nextKeepConnect : entry.nextOtherwise;
}

uint32_t SessionReasonOf(uint32_t code, bool connected) {
    // The range takes in 0x20005 to 0x20007, which have no names of their own; 0x20008 is already
    // outside and falls to the last line.
    if ((code >= 0x20004 && code <= 0x20007) || code == ZRRESULT_SERVER_AUTH)
        return ZRSESSION_REASON_AUTHERROR;
    if (code == ZRRESULT_SERVER_DISCONNECT) return ZRSESSION_REASON_SERVER;
    if (code == ZRRESULT_ADAPTER_IN_USE) return ZRSESSION_REASON_DISABLE;
    return connected ? ZRSESSION_REASON_LINK_DISC : ZRSESSION_REASON_CONNECTERR;
}

const char* SessionNextActionName(int next) {
    switch (next) {
        case ZRSESSION_NEXT_NORMAL_EXIT:
            return "NORMAL_EXIT";
        case ZRSESSION_NEXT_RETRY:
            return "RETRY";
        case ZRSESSION_NEXT_ERR_EXIT:
            return "ERR_EXIT";
        case ZRSESSION_NEXT_QUERY:
            return "QUERY";
        default:
            return "UNKNOWN";
    }
}

uint32_t SessionResultOfAdapterCreate(HRESULT adapterError) {
    switch (adapterError) {
        case ZRDRV_E_NO_DEVICE:
            return ZRRESULT_NO_DRIVER;
        case ZRDRV_E_ALL_IN_USE:
            return ZRRESULT_ADAPTER_IN_USE;
        // This is asked when no adapter object could be had, so S_OK names no adapter failure and
        // counts as an internal one.
        case S_OK:
            return ZRRESULT_INTERNAL;
        default:
            return ZRRESULT_ADAPTER;
    }
}

// S_OK would give ZRRESULT_ADAPTER here, so ask only after a connect that failed.
uint32_t SessionResultOfAdapterConnect(HRESULT adapterError) {
    switch (adapterError) {
        case ZRDRV_E_DUPLICATE:
            return ZRRESULT_SETUP_REASON;
        case ZRDRV_E_ROUTE_MISMATCH:
            return ZRRESULT_ROUTE_MISMATCH;
        default:
            return ZRRESULT_ADAPTER;
    }
}
