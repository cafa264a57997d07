#pragma once

#include "common/log_id.h"

// The common library's log entries, each typed with the kinds of argument its text takes
// (the texts are the strings of the same ids in res/<language>/qvres.dll).

// The version warning of a configuration document: "LIB_CONF:{%s} %s version error(%d)".
inline constexpr LogId<LogText, LogText, LogInt> CONF_MSG_VERSION_ERROR{4570};
