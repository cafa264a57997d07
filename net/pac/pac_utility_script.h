#pragma once

namespace Kvor::Net::Proxy {

// The standard proxy auto-config functions written in JavaScript: shExpMatch,
// weekdayRange, dateRange, timeRange and the tables wdays and months. The script is one
// function expression; the engine calls it with the clock (a function giving the time in
// milliseconds since 1970), and it puts its functions on the global object.
extern const char* const PAC_UTILITY_SCRIPT;
inline constexpr const char* PAC_UTILITY_SCRIPT_NAME = "proxy-pac-utility-script.js";
inline constexpr const char* PAC_SCRIPT_NAME = "proxy-pac-script.js";

}  // namespace Kvor::Net::Proxy
