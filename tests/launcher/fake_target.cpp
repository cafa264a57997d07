// A stand-in for the programs Runwell starts, copied into a test folder as qvservice and
// qvupdate. It appends its start to "starts" in its own folder ("start NAME PID", a
// "stdin PATH" line naming its standard input, an "arg" line per argument, an "env" line
// per desktop session variable it has, "ready"), then behaves as FAKE_TARGET_MODE says:
// "stay" runs until SIGTERM ends it (it notes "end NAME PID"), "ignore-term" runs until
// it is killed, "linger" notes its end after FAKE_TARGET_MS milliseconds; without a mode
// it notes its end at once.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_starts;
// Made before any handler is in place: the SIGTERM handler only writes it.
std::string g_endLine;

void Write(const std::string& text) {
    int fd = ::open(g_starts.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

void NoteEnd() { Write(g_endLine); }

void OnTerm(int) {
    NoteEnd();
    ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return 3;
    std::string path(self, static_cast<size_t>(n));
    std::string name = path.substr(path.rfind('/') + 1);
    g_starts = path.substr(0, path.rfind('/')) + "/starts";
    g_endLine = "end " + name + " " + std::to_string(::getpid()) + "\n";

    std::string record = "start " + name + " " + std::to_string(::getpid()) + "\n";
    char input[4096];
    ssize_t inputLength = ::readlink("/proc/self/fd/0", input, sizeof(input) - 1);
    if (inputLength > 0) record += "stdin " + std::string(input, static_cast<size_t>(inputLength)) + "\n";
    for (int i = 1; i < argc; ++i) record += std::string("arg ") + argv[i] + "\n";
    for (const char* name :
         {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS"}) {
        if (const char* value = std::getenv(name)) record += std::string("env ") + name + "=" + value + "\n";
    }
    record += "ready\n";

    // The handlers are in place before the start is noted, which is what the test waits for.
    const char* mode = std::getenv("FAKE_TARGET_MODE");
    std::string how = mode ? mode : "";
    if (how == "stay") ::signal(SIGTERM, OnTerm);
    if (how == "ignore-term") ::signal(SIGTERM, SIG_IGN);
    Write(record);
    if (how == "stay" || how == "ignore-term") {
        for (;;) ::pause();
    }
    if (how == "linger") {
        const char* ms = std::getenv("FAKE_TARGET_MS");
        ::usleep(static_cast<useconds_t>(std::atoi(ms ? ms : "0")) * 1000);
    }
    NoteEnd();
    return 0;
}
