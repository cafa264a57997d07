#pragma once

#include <string>

namespace Kvor::ZR::UpDate {

class CUpdaterPrompt;

// Copies the source folder's tree into the destination, made when missing: files with
// their modes, times and owners, symbolic links as links. False, after message 113 or
// 114 where the destination cannot be made or the source cannot be listed, and on any
// entry that could not be copied. A missing source copies nothing and succeeds.
bool CopyFolder(const std::string& destination, const std::string& source, CUpdaterPrompt& prompt);
// Makes the destination hold exactly the source's tree: what the source lacks is removed
// from the destination, then the source is copied over it.
bool MirrorFolder(const std::string& destination, const std::string& source, CUpdaterPrompt& prompt);
// Removes the folder with everything in it (links are removed, never followed); true
// when the folder itself is gone.
bool DeleteFolder(const std::string& folder);

}  // namespace Kvor::ZR::UpDate
