#pragma once

namespace Kvor::Net::Proxy {

// Starts V8 for this process on the first call (the platform, its worker threads and the
// engine's flags); later calls do nothing. The platform lives until the process ends.
void InitializeV8();

}  // namespace Kvor::Net::Proxy
