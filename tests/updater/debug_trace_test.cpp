/*
 * Checks that the updater's trace stays silent until a mask and a file are set, and then the exact
 * form of its lines.
 */
#include "updater/config/debug_trace.h"

#include <gtest/gtest.h>

#include <regex>

#include "tests/support/test_env.h"

namespace {

using namespace Kvor::ZR::UpDate;

TEST(DebugTrace, WritesNothingAsTheUpdaterLeavesIt) {
    qvtest::TempDir dir;
    // Called before any setup here, so tracing must cope with having no file.
    DebugTrace(TRACE_UPDATER, "CUpDate::DestroyUpDater() started.");
    DebugTraceSetup(0, dir.Sub("trace.log"));
    DebugTrace(TRACE_UPDATER, "masked");
    EXPECT_TRUE(qvtest::ReadFileBytes(dir.Sub("trace.log")).empty());
    DebugTraceSetup(0, "");
}

TEST(DebugTrace, LineFormatAndTruncation) {
    qvtest::TempDir dir;
    DebugTraceSetup(0x10000, dir.Sub("trace.log"));
    DebugTrace(TRACE_UPDATER, "step %d of %s", 3, "five");
    // Of 600 characters 511 are kept, and the newline still follows.
    DebugTrace(TRACE_UPDATER, "%s", std::string(600, 'x').c_str());
    // The setup belongs to the process, so it is cleared before dir goes.
    DebugTraceSetup(0, "");
    std::string text = qvtest::ReadFileBytes(dir.Sub("trace.log"));
    std::regex line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 00090000 \[DEBUG\] step 3 of five\n)"
                    R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 00090000 \[DEBUG\] x{511}\n)");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

}  // namespace
