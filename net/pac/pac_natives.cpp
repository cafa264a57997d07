/*
 * Implements the host name and address functions that proxy auto-config scripts call, as V8
 * callbacks. A callback turns its arguments into UTF-8 text, works out the answer and stores it in
 * the return value; those that need the machine reach it through the pointer bound to the function
 * as its data. Two lookups are shared, one for a single IPv4 address and one for a list of IPv6
 * addresses, and both take an address literal without asking the resolver. The functions hold only
 * a raw pointer, so the host must outlive them.
 */
#include "net/pac/pac_natives.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "net/pac/pac_host.h"

namespace Kvor::Net::Proxy {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

constexpr const char* kLoopbackV6 = "::1";

// The cast from void* is unchecked, so the External must have been made from a CPacHost pointer; a
// pointer to a derived class has to be converted to CPacHost* before it is stored.
CPacHost& HostOf(const Info& info) {
    return *static_cast<CPacHost*>(info.Data().As<v8::External>()->Value());
}

// Argument i as a UTF-8 text (a missing one is undefined); false when ToString threw.
bool ArgText(const Info& info, int i, std::string& out) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::String> text;
    // ToString can run script code, such as an object's own toString, and that code may throw. The
    // exception is then pending in the isolate, so callers return at once and leave the return
    // value alone.
    if (!info[i]->ToString(isolate->GetCurrentContext()).ToLocal(&text)) return false;
    v8::String::Utf8Value utf8(isolate, text);
    // The explicit length keeps a text with an embedded NUL whole.
    out.assign(*utf8 ? *utf8 : "", static_cast<size_t>(utf8.length()));
    return true;
}

void ReturnText(const Info& info, const std::string& text) {
    v8::Local<v8::String> value;
    // V8 gives an empty handle for a text beyond its string length limit; the script then sees
    // undefined.
    if (v8::String::NewFromUtf8(info.GetIsolate(), text.data(), v8::NewStringType::kNormal,
                                static_cast<int>(text.size()))
            .ToLocal(&value))
        info.GetReturnValue().Set(value);
}

std::optional<in_addr> NumericV4(const std::string& text) {
    in_addr address{};
    // inet_pton takes only the full form of four decimal numbers, so "10.1" is not numeric here
    // and goes to the resolver as a name.
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return address;
}

// The host's first IPv4 address: itself when numeric, else the resolver's first.
std::optional<std::string> FirstV4(CPacHost& host, const std::string& name) {
    if (NumericV4(name)) return name;
    std::vector<std::string> addresses = host.Resolve(name, AF_INET);
    if (addresses.empty()) return std::nullopt;
    return addresses.front();
}

// The host's IPv6 addresses other than the loopback address.
std::vector<std::string> V6Addresses(CPacHost& host, const std::string& name) {
    std::vector<std::string> addresses;
    in6_addr numeric{};
    // A literal is written back in its shortest form, so "0:0:0:0:0:0:0:1" becomes "::1" and the
    // erase below finds it.
    if (::inet_pton(AF_INET6, name.c_str(), &numeric) == 1) {
        char text[INET6_ADDRSTRLEN];
        if (::inet_ntop(AF_INET6, &numeric, text, sizeof text)) addresses.emplace_back(text);
    } else {
        addresses = host.Resolve(name, AF_INET6);
    }
    std::erase(addresses, std::string(kLoopbackV6));
    return addresses;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : ";") + part;
    return out;
}

void IsPlainHostName(const Info& info) {
    std::string host;
    if (!ArgText(info, 0, host)) return;
    // An empty host has no dot either and counts as plain.
    info.GetReturnValue().Set(host.find('.') == std::string::npos);
}

void DnsDomainIs(const Info& info) {
    std::string host;
    std::string domain;
    // A wrong number of arguments answers false before any conversion, so no script code runs
    // through ToString.
    if (info.Length() != 2) return info.GetReturnValue().Set(false);
    if (!ArgText(info, 0, host) || !ArgText(info, 1, domain)) return;
    info.GetReturnValue().Set(host.size() >= domain.size() && host.ends_with(domain));
}

void LocalHostOrDomainIs(const Info& info) {
    std::string host;
    std::string hostdom;
    if (info.Length() != 2) return info.GetReturnValue().Set(false);
    if (!ArgText(info, 0, host) || !ArgText(info, 1, hostdom)) return;
    if (host == hostdom) return info.GetReturnValue().Set(true);
    if (host.find('.') != std::string::npos) return info.GetReturnValue().Set(false);
    info.GetReturnValue().Set(hostdom.starts_with(host + "."));
}

void IsResolvable(const Info& info) {
    std::string host;
    if (!ArgText(info, 0, host)) return;
    // Only IPv4 counts here; a name with nothing but IPv6 addresses gives false, and
    // IsResolvableEx answers for those.
    info.GetReturnValue().Set(FirstV4(HostOf(info), host).has_value());
}

void IsResolvableEx(const Info& info) {
    std::string host;
    if (!ArgText(info, 0, host)) return;
    info.GetReturnValue().Set(!V6Addresses(HostOf(info), host).empty());
}

void IsInNet(const Info& info) {
    std::string host;
    std::string pattern;
    std::string mask;
    if (info.Length() != 3) return info.GetReturnValue().Set(false);
    if (!ArgText(info, 0, host) || !ArgText(info, 1, pattern) || !ArgText(info, 2, mask)) return;
    std::optional<std::string> address = FirstV4(HostOf(info), host);
    std::optional<in_addr> a = address ? NumericV4(*address) : std::nullopt;
    std::optional<in_addr> p = NumericV4(pattern);
    std::optional<in_addr> m = NumericV4(mask);
    if (!a || !p || !m) return info.GetReturnValue().Set(false);
    info.GetReturnValue().Set((m->s_addr & p->s_addr) == (m->s_addr & a->s_addr));
}

void MyIpAddress(const Info& info) {
    CPacHost& host = HostOf(info);
    std::string name = host.HostName();
    // An unreadable host name gives an empty text, while a name that does not resolve gives the
    // loopback address below.
    if (name.empty()) return ReturnText(info, "");
    // Scripts compare the answer with isInNet; a machine without an address is loopback.
    ReturnText(info, FirstV4(host, name).value_or("127.0.0.1"));
}

void MyIpAddressEx(const Info& info) {
    CPacHost& host = HostOf(info);
    std::string name = host.HostName();
    // No address gives an empty text here, where DnsResolveEx gives undefined.
    ReturnText(info, name.empty() ? std::string() : Join(V6Addresses(host, name)));
}

void DnsResolve(const Info& info) {
    std::string host;
    if (!ArgText(info, 0, host)) return;
    std::optional<std::string> address = FirstV4(HostOf(info), host);
    if (!address) return info.GetReturnValue().SetUndefined();
    ReturnText(info, *address);
}

void DnsResolveEx(const Info& info) {
    std::string host;
    if (!ArgText(info, 0, host)) return;
    std::vector<std::string> addresses = V6Addresses(HostOf(info), host);
    if (addresses.empty()) return info.GetReturnValue().SetUndefined();
    ReturnText(info, Join(addresses));
}

void DnsDomainLevels(const Info& info) {
    std::string host;
    if (!ArgText(info, 0, host)) return;
    if (host.empty()) return info.GetReturnValue().SetUndefined();
    info.GetReturnValue().Set(static_cast<int32_t>(std::count(host.begin(), host.end(), '.')));
}

// A JavaScript number is a double, which holds whole milliseconds exactly up to 2^53, far beyond
// present times.
void Clock(const Info& info) { info.GetReturnValue().Set(static_cast<double>(HostOf(info).NowMs())); }

struct Native {
    const char* name;
    v8::FunctionCallback callback;
};

// The names are what scripts see on the global object. Clock is absent because it goes to the
// utility script alone, through NewPacClock.
constexpr Native kNatives[] = {
    {"isPlainHostName", IsPlainHostName},
    {"dnsDomainIs", DnsDomainIs},
    {"localHostOrDomainIs", LocalHostOrDomainIs},
    {"isResolvable", IsResolvable},
    {"isResolvableEx", IsResolvableEx},
    {"isInNet", IsInNet},
    {"myIpAddress", MyIpAddress},
    {"myIpAddressEx", MyIpAddressEx},
    {"dnsResolve", DnsResolve},
    {"dnsResolveEx", DnsResolveEx},
    {"dnsDomainLevels", DnsDomainLevels},
};

}  // namespace

// Must run before a context is made from the template, since contexts that already exist do not
// gain functions added later. ToLocalChecked ends the process on failure, which is acceptable only
// because the names are short literals.
void AddPacNatives(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> global, v8::Local<v8::External> host) {
    for (const Native& native : kNatives) {
        global->Set(v8::String::NewFromUtf8(isolate, native.name).ToLocalChecked(),
                    v8::FunctionTemplate::New(isolate, native.callback, host));
    }
}

// Makes the function in an existing context without putting it on the global object; the result is
// empty when V8 cannot create it, so the caller has to check.
v8::MaybeLocal<v8::Function> NewPacClock(v8::Local<v8::Context> context, v8::Local<v8::External> host) {
    return v8::Function::New(context, Clock, host);
}

}  // namespace Kvor::Net::Proxy
