// Writes a sample installation's qvclient.dat, connection.dat (one connection, "home",
// not connected at start) and user.dat (both log channels on) into a folder.
// Usage: qv_sample_config FOLDER [keepconnect]
#include "tests/support/sample_config.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: qv_sample_config FOLDER [keepconnect]\n", stderr);
        return 2;
    }
    qvtest::SampleConfig config;
    config.connections[0].keepConnect = argc > 2 && std::string(argv[2]) == "keepconnect";
    if (!qvtest::WriteSampleConfiguration(argv[1], config)) {
        std::fprintf(stderr, "qv_sample_config: the documents could not be written in %s\n", argv[1]);
        return 1;
    }
    return 0;
}
