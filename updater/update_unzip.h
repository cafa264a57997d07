#pragma once

#include <string>

#include "updater/zip/zip_reader.h"

namespace Kvor::ZR::UpDate {

class CUpdaterPrompt;

// Unpacks every entry of the package over the folder (ending with a separator) and
// deletes the package; false after message 115 to 118 at the first failure.
bool UnzipPackage(const std::string& package, const std::string& folder, CUpdaterPrompt& prompt);
// One entry: its folders must exist in the folder already; an existing file is replaced.
bool UnzipEntry(ZipHandle* handle, const std::string& name, const std::string& folder);

// Writes the version as the whole content of the file, which must exist already; false
// after message 119 to 121.
bool WriteVersionInfo(const std::string& path, const std::string& version, CUpdaterPrompt& prompt);

}  // namespace Kvor::ZR::UpDate
