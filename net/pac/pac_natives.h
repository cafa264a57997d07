#pragma once

#include <v8.h>

namespace Kvor::Net::Proxy {

// Puts the native helper functions of proxy auto-config scripts on the global template:
// isPlainHostName, dnsDomainIs, localHostOrDomainIs, isResolvable, isResolvableEx,
// isInNet, myIpAddress, myIpAddressEx, dnsResolve, dnsResolveEx and dnsDomainLevels.
// Each takes its arguments as JavaScript's ToString gives them, in UTF-8, and asks the
// host (a CPacHost, the functions' data) for names and addresses.
void AddPacNatives(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> global, v8::Local<v8::External> host);

// The clock handed to the utility script: the host's time in milliseconds since 1970.
v8::MaybeLocal<v8::Function> NewPacClock(v8::Local<v8::Context> context, v8::Local<v8::External> host);

}  // namespace Kvor::Net::Proxy
