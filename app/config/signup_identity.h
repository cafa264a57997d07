#pragma once

#include <string>
#include <vector>

#include "platform/iphelper/ip_helper.h"

// What the sign-up request tells the account service about this computer.

// The MAC address of the first adapter that is not a loopback, has a six-byte physical
// address other than the virtual adapter's default (02-3C-A9-00-03-00) and all zeros,
// and has an IPv6 address that may appear in DNS (not link-local, not temporary, not
// tentative or deprecated), written as six decimal numbers joined by "-"; "0-0-0-0-0-0"
// when there is none.
std::string SignUpMacText(const std::vector<qv::platform::NetAdapter>& adapters);
// The same for this machine's adapters.
std::string SignUpMacText();

// The name of the user running the program, at most 256 characters; empty when the user
// database has no entry.
std::string SignUpUserName();
