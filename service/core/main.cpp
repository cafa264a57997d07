/*
 * Hands the command line to ProcessEntry and returns its exit code.
 */
#include <string>
#include <vector>

#include "service/core/service_entry.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    return ProcessEntry(args);
}
