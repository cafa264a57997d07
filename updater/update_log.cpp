/*
 * Appends to the log and ignores a failed open or write, so callers learn nothing of it.
 */
#include "updater/update_log.h"

#include "platform/base/file.h"

namespace Kvor::ZR::UpDate {

void CUpdaterLog::Write(const std::string& line) const {
    auto file = qv::platform::File::OpenAppend(path_, 0644);
    if (!file) return;
    (void)file->WriteAll(line + "\r\n");
}

}  // namespace Kvor::ZR::UpDate
