/*
 * Reports the file name and version text of a system library in use by the process. Each table row
 * pairs an address inside the library, which LoadedFrom resolves to a file through the dynamic
 * loader, with a function that supplies the version.
 */
#include "platform/version/library_version.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <zlib.h>

#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XercesVersion.hpp>

namespace qv::platform {
namespace {

// A function of the library, its soname should the loader not tell where it lives, and
// its version text.
struct LibraryRow {
    const void* member;
    const char* soname;
    std::string (*version)();
};

template <class F>
const void* Address(F* function) {
    return reinterpret_cast<const void*>(function);
}

// This function belongs to libcrypto, so the libssl row reports libcrypto's version text as well.
std::string OpenSslVersion() { return OpenSSL_version(OPENSSL_VERSION); }

std::string CurlVersion() {
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    return info && info->version ? info->version : "";
}

const LibraryRow& Row(SystemLibrary library) {
    // The enum value is the index, so the rows must stand in the order of the SystemLibrary
    // enumerators. The Xerces version is a macro fixed when this code is compiled; the other rows
    // ask the library at run time.
    static const LibraryRow kRows[] = {
        {Address(&gnu_get_libc_version), "libc.so.6", [] { return std::string(gnu_get_libc_version()); }},
        {Address(&SSL_new), "libssl.so.3", OpenSslVersion},
        {Address(&OpenSSL_version), "libcrypto.so.3", OpenSslVersion},
        {Address(&curl_version_info), "libcurl.so.4", CurlVersion},
        {Address(&xercesc::XMLPlatformUtils::Terminate), "libxerces-c-3.2.so",
         [] { return std::string(XERCES_FULLVERSIONDOT); }},
        {Address(&zlibVersion), "libz.so.1", [] { return std::string(zlibVersion()); }},
    };
    return kRows[static_cast<size_t>(library)];
}

std::string LoadedFrom(const void* address, const char* fallback) {
    Dl_info info{};
    // dladdr returns 0 on failure, unlike most C calls. A path such as "/usr/lib/libz.so.1" is cut
    // to "libz.so.1" below, the same form as the fallback.
    if (::dladdr(address, &info) == 0 || !info.dli_fname || !*info.dli_fname) return fallback;
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

LibraryVersion GetLibraryVersion(SystemLibrary library) {
    const LibraryRow& row = Row(library);
    return {LoadedFrom(row.member, row.soname), row.version()};
}

}  // namespace qv::platform
