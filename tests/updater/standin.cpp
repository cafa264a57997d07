// A stand-in for a program the updater ends: runs until it is ended; with
// "--ignore-term" SIGTERM does not end it.
#include <signal.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc > 1 && strcmp(argv[1], "--ignore-term") == 0) signal(SIGTERM, SIG_IGN);
    for (;;) pause();
}
