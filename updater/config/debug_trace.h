#pragma once

#include <cstdint>
#include <string>

namespace Kvor::ZR::UpDate {

// The level bits of every trace line of the updater.
inline constexpr uint32_t TRACE_UPDATER = 0x90000;

// Appends one line to the trace file when the level shares a bit with the trace mask.
// The mask is 0 and the file unnamed unless DebugTraceSetup says otherwise, which the
// updater never does: its trace stays empty.
void DebugTrace(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void DebugTraceSetup(uint32_t mask, const std::string& file);

}  // namespace Kvor::ZR::UpDate
