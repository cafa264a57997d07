#pragma once

#include <string>

namespace qv::platform {

// The shared libraries of the system that the programs rely on.
enum class SystemLibrary {
    kC,        // the C library
    kSsl,      // OpenSSL's TLS library
    kCrypto,   // OpenSSL's crypto library
    kCurl,     // libcurl
    kXercesC,  // the XML parser
    kZlib,     // zlib
};

struct LibraryVersion {
    // The file name the library was loaded from (libc.so.6, ...).
    std::string name;
    // What the library's own version call reports (Xerces-C has none: the version of the
    // headers it was built with, which its package ships with it).
    std::string version;
};

LibraryVersion GetLibraryVersion(SystemLibrary library);

}  // namespace qv::platform
