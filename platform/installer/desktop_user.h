#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "platform/base/result.h"

namespace qv::platform {

// The user a program works for on the desktop: the one who started it through pkexec
// or sudo when it runs as root, else the user it runs as.
struct DesktopUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
    bool elevated = false;  // this process runs as root for another user
};

// Running as root, the user who invoked this program through sudo or pkexec (root itself
// when nobody did); otherwise this process's own user. kNotFound when the user has no
// entry in the user database.
Result<DesktopUser> CurrentDesktopUser();

// Runs the work in a child process with the user's identity (its group, no
// supplementary groups), so that paths inside the user's home are resolved with the
// user's rights and never root's; the work's result, or kAccessDenied when the identity
// could not be taken. Runs it in this process when this process is that user already.
Result<int> RunAsUser(const DesktopUser& user, const std::function<int()>& work);

}  // namespace qv::platform
