/*
 * Names the message numbers, so that callers pass a constant to UpdaterMessage instead of a bare
 * number. Each value must match a row of the table in update_messages.cpp, since a missing row
 * shows up as an empty text and not as a build error.
 */
#pragma once

#include <string>

namespace Kvor::ZR::UpDate {

// The updater's own string table.
inline constexpr int IDS_DOWNLOAD_FAILED = 102;
inline constexpr int IDS_DOWNLOAD_BAD_ADDRESS = 103;
inline constexpr int IDS_DOWNLOAD_FILE_FAILED = 104;
inline constexpr int IDS_DOWNLOAD_PROXY_AUTH = 105;
inline constexpr int IDS_DOWNLOAD_CLIENT_FAILED = 106;
inline constexpr int IDS_DOWNLOAD_UNKNOWN = 107;
// The text ends in a colon; RunUpdate appends the error code of the failed thread start.
inline constexpr int IDS_THREAD_FAILED = 108;
inline constexpr int IDS_CONFIG_OPEN_FAILED = 109;
inline constexpr int IDS_CONFIG_READ_FAILED = 110;
inline constexpr int IDS_CONFIG_ERROR = 111;
inline constexpr int IDS_END_PROCESS_FAILED = 112;
inline constexpr int IDS_BACKUP_CREATE_FAILED = 113;
inline constexpr int IDS_BACKUP_LIST_FAILED = 114;
inline constexpr int IDS_UNZIP_NO_ARGUMENT = 115;
inline constexpr int IDS_UNZIP_READ_FAILED = 116;
inline constexpr int IDS_UNZIP_FAILED = 117;
inline constexpr int IDS_UNZIP_OPEN_FAILED = 118;
inline constexpr int IDS_VERSION_NO_ARGUMENT = 119;
inline constexpr int IDS_VERSION_MISSING = 120;
inline constexpr int IDS_VERSION_DELETE_FAILED = 121;
inline constexpr int IDS_RESTART_FAILED = 122;
// A question for AskYesNo, asked once the update has succeeded.
inline constexpr int IDS_ASK_RESTART = 123;
inline constexpr int IDS_BAD_ARGUMENT = 124;

// The text of a message of the table; empty for an unknown id.
std::string UpdaterMessage(int id);

}  // namespace Kvor::ZR::UpDate
