// A stand-in for the user interface: it holds the window name and, asked to close,
// writes "closed" into the file given and ends. Once it holds the name it makes the
// file FILE.ready.
//   qv_window_standin FILE
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/ui/event_loop.h"
#include "platform/ui/window_name.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string marker = argv[1];
    qv::platform::EventLoop loop;
    auto claim = qv::platform::WindowNameClaim::Claim(loop, "QVApplication", [&] {
        std::ofstream(marker) << "closed\n";
        loop.Quit();
    });
    if (!claim) return 1;
    std::ofstream(marker + ".ready") << "ready\n";
    return loop.Run();
}
