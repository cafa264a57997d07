#pragma once

#include <string>

// What the package's maintainer scripts have done to the system besides copying its
// files, the steps the installation takes; each returns a program exit code.

// Writes the configuration documents that the folder lacks: qvclient.dat with what the
// installation fixes, connection.dat without connections, user.dat with its defaults.
// Documents that are there stay as they are.
int WriteMissingDocuments(const std::string& folder);

// The adapter's hardware id as the folder's qvclient.dat names it.
std::string InstalledHardwareId(const std::string& folder);

// Adds the adapter's device node, the installation's first adapter, unless a node with
// the hardware id is there already.
int AddAdapter(const std::string& hardwareId);
// Removes every device node with the hardware id with its connection; a running driver
// host drops their interfaces.
int RemoveAdapters(const std::string& hardwareId);

// Runs the library's own registration (or its removal).
int RegisterLibrary(const std::string& path, bool unregister);
