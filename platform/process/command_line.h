#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

// Splits a Windows command line into its arguments as the C runtime of a started
// program does: the program name runs to the next blank, or between quotes without
// any escape; then blanks and tabs separate arguments, quotes group, 2n backslashes
// before a quote give n backslashes and a quote that groups, 2n+1 give n backslashes
// and a literal quote, and "" inside quotes is a literal quote. Backslashes not
// before a quote stay as they are.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace qv::platform
