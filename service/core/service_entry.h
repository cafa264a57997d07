#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/service/service_host.h"

class CZRService;

// What start-up waits for and loads; the service keeps the defaults, tests shorten
// the waits and replace the configuration load.
struct ServiceEntryOptions {
    // Loads the configuration files; null means CZRService::LoadConfigFile("", "").
    std::function<int(CZRService&)> loadConfiguration;
    // Called on the new service object before anything else (its adapter control, its
    // sessions, its clock).
    std::function<void(CZRService&)> prepareService;
    // The console mode's configuration folder; empty means the program's folder.
    std::string consoleConfigFolder;
    std::chrono::milliseconds configRetryDelay{1000};
    std::chrono::milliseconds stoppedDelay{10000};
    std::chrono::milliseconds threadStopLimit{60000};
};

// The process entry: "-d" as the first argument runs the console mode, anything else
// the service dispatcher. Returns the exit code.
int ProcessEntry(const std::vector<std::string>& args, const ServiceEntryOptions& options = {});

// The service entry, on the thread the dispatcher starts; args[0] is the service name.
void ServiceMain(qv::platform::ServiceHost& host, const std::vector<std::string>& args,
                 const ServiceEntryOptions& options = {});

// The configuration folder of a service start: the first start parameter without a
// final line feed, or the program's folder when there is none (or it is empty).
std::string ConfigFolderFromStartParameters(const std::vector<std::string>& args);
