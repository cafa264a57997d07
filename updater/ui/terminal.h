#pragma once

#include <mutex>
#include <string>

namespace Kvor::ZR::UpDate {

// The terminal the updater speaks on in place of windows: messages as lines on standard
// error, the progress bar redrawn in place there when it is a terminal. A message that
// comes while the bar is drawn starts on a line of its own.
class CTerminal {
public:
    explicit CTerminal(int fd = 2);

    bool IsTty() const { return tty_; }
    int fd() const { return fd_; }
    void WriteLine(const std::string& text);
    // Replaces the bar line (on a terminal) with this text.
    void DrawBar(const std::string& text);
    // Ends the bar line, if one is drawn.
    void EndBar();

    // The process's terminal (standard error).
    static CTerminal& Standard();

private:
    void Write(const std::string& bytes);

    int fd_;
    bool tty_;
    bool barOpen_ = false;
    std::mutex lock_;
};

}  // namespace Kvor::ZR::UpDate
