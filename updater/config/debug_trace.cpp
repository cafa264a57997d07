/*
 * Appends printf-style trace lines to a file, filtered by level. Setup and tracing share one mask
 * and one file name under one lock, so that calls from several threads in the process write whole
 * lines one after the other.
 */
#include "updater/config/debug_trace.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace Kvor::ZR::UpDate {
namespace {

std::mutex traceLock;
uint32_t traceMask = 0;
std::string traceFile;

}  // namespace

void DebugTraceSetup(uint32_t mask, const std::string& file) {
    std::lock_guard guard(traceLock);
    traceMask = mask;
    traceFile = file;
}

void DebugTrace(uint32_t level, const char* format, ...) {
    std::lock_guard guard(traceLock);
    // Nothing is formatted or opened before this test. One shared bit is enough: mask 0x10000 lets
    // level 0x90000 through.
    if ((level & traceMask) == 0 || traceFile.empty()) return;
    char message[512];
    va_list args;
    va_start(args, format);
    // A message longer than 511 characters is cut to fit.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::FILE* file = std::fopen(traceFile.c_str(), "a");
    if (!file) return;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::fprintf(file, "%04d/%02d/%02d %02d:%02d:%02d %08x [DEBUG] %s\n", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, level, message);
    std::fclose(file);
}

}  // namespace Kvor::ZR::UpDate
