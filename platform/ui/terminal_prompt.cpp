/*
 * Puts boxes and save-as questions to a person as lines of text and takes typed lines as answers.
 * Text from the request passes through TerminalSafe before Write sends it; ReadLine then waits for
 * a line, in a modal run of the thread's event loop if there is one and in plain reads otherwise.
 * Input beyond the first line is kept in pending_ for the next question. When no line can be had,
 * ShowBox falls back to NegativeAnswer and AskSaveAs to nullopt.
 */
#include "platform/ui/terminal_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/text.h"
#include "platform/ui/event_loop.h"

namespace qv::platform {

namespace {

struct Choice {
    const char* hint;
    BoxResult yes;
    BoxResult no;
    bool cancel;  // 'c' answers kCancel
};

Choice ChoiceFor(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::kOkCancel:
            return {"[y = OK, n = Cancel] ", BoxResult::kOk, BoxResult::kCancel, false};
        case BoxButtons::kYesNo:
            return {"[y/n] ", BoxResult::kYes, BoxResult::kNo, false};
        case BoxButtons::kYesNoCancel:
            return {"[y/n/c] ", BoxResult::kYes, BoxResult::kNo, true};
        case BoxButtons::kRetryCancel:
            return {"[y = Retry, n = Cancel] ", BoxResult::kRetry, BoxResult::kCancel, false};
        case BoxButtons::kOk:
            break;
    }
    // kOk asks nothing: ShowBox returns before this empty hint would be printed.
    return {"", BoxResult::kOk, BoxResult::kOk, false};
}

const char* IconWord(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::kError:
            return "Error: ";
        case BoxIcon::kExclamation:
            return "Warning: ";
        default:
            return "";
    }
}

// Carriage return counts as blank, so "y\r" from a terminal that sends both line-end characters
// still matches "y". Text of blanks alone gives an empty string.
std::string Trimmed(std::string_view text) {
    auto begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because with a signed char the bytes of UTF-8 text from 0x80 up would be
        // negative, compare below 0x20 and turn into '?'.
        auto c = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080..U+009F, in UTF-8 0xC2 0x80..0x9F.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            // The pair becomes one mark: 0xC2 0x9B gives a single '?', while 0xC2 0xA9 fails the
            // range test and is copied byte by byte.
            out += '?';
            ++i;
        } else if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TerminalPrompt::TerminalPrompt()
    : tty_(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)), out_(STDERR_FILENO) {}

TerminalPrompt::TerminalPrompt(UniqueFd tty, int outFd) : tty_(std::move(tty)), out_(outFd) {}

void TerminalPrompt::Write(std::string_view text) const {
    // write may take only part of the text, so the remainder is offered again. An error other than
    // EINTR gives up on the rest, and the caller is not told.
    while (!text.empty()) {
        ssize_t n = ::write(out_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

std::optional<std::string> TerminalPrompt::ReadLine() {
    if (!tty_.Valid()) return std::nullopt;
    // Begins with what an earlier read took beyond its line: if "y\nn\n" arrives in one read, this
    // call returns "y" and the next finds "n" without waiting. The clear is needed because a
    // moved-from string has no specified content.
    std::string line = std::move(pending_);
    pending_.clear();
    bool ended = false;  // end of file or a read error
    auto readSome = [&] {
        char buffer[256];
        ssize_t n = ::read(tty_.Get(), buffer, sizeof(buffer));
        // Neither case says anything about the input, so `ended` stays false and the wait goes on.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n <= 0) {
            ended = true;
            return;
        }
        line.append(buffer, static_cast<size_t>(n));
    };
    auto complete = [&] { return ended || line.find('\n') != std::string::npos; };

    if (complete()) {
        // A line typed ahead: nothing to wait for.
    } else if (EventLoop* loop = EventLoop::Current()) {
        ModalRun run(*loop);
        auto watch = loop->WatchFd(tty_.Get(), FdInterest::kReadable, [&](short) {
            readSome();
            // A wake-up without a line feed leaves the run going and the bytes gathered in `line`.
            // The 1 marks a finished read; the check after RunModal takes another result as
            // quitting.
            if (complete()) run.End(1);
        });
        if (!watch) return std::nullopt;
        bool answered = loop->RunModal(run) == 1;
        loop->Unwatch(*watch);
        if (!answered) return std::nullopt;  // the program is quitting
    } else {
        while (!complete()) readSome();
    }
    auto end = line.find('\n');
    // Text cut off by end of file is no answer: "yes" without a line feed gives nullopt, not
    // "yes".
    if (end == std::string::npos) return std::nullopt;
    pending_ = line.substr(end + 1);
    return line.substr(0, end);
}

BoxResult TerminalPrompt::ShowBox(const BoxRequest& request) {
    std::string text = "\n";
    if (!request.caption.empty()) text += TerminalSafe(request.caption) + "\n";
    text += IconWord(request.icon) + TerminalSafe(request.text) + "\n";
    Write(text);
    Choice choice = ChoiceFor(request.buttons);
    // A box with only OK is shown and returns at once, without waiting for a key.
    if (request.buttons == BoxButtons::kOk) return BoxResult::kOk;
    if (!tty_.Valid()) {
        Write("(no terminal to answer on: no)\n");
        return NegativeAnswer(request.buttons);
    }
    // An empty or unknown line prints the hint again; the loop ends on a recognised answer or when
    // ReadLine has no line to give.
    for (;;) {
        Write(choice.hint);
        auto line = ReadLine();
        if (!line) return NegativeAnswer(request.buttons);
        auto answer = ToLowerAscii(Trimmed(*line));
        if (answer == "y" || answer == "yes") return choice.yes;
        if (answer == "n" || answer == "no") return choice.no;
        if (choice.cancel && (answer == "c" || answer == "cancel")) return BoxResult::kCancel;
    }
}

std::optional<std::string> TerminalPrompt::AskSaveAs(const SaveAsRequest& request) {
    std::string proposed = ProposedPath(request);
    std::string title = request.title.empty() ? "Save as" : TerminalSafe(request.title);
    Write("\n" + title + " [" + TerminalSafe(proposed) + "] (end of input cancels): ");
    auto line = ReadLine();
    if (!line) {
        if (!tty_.Valid()) Write("(no terminal to answer on: cancelled)\n");
        return std::nullopt;
    }
    auto path = Trimmed(*line);
    // A bare line feed accepts the path shown in brackets.
    if (path.empty()) return proposed;
    SaveAsRequest chosen = request;
    // A typed name is completed like the proposed one: with folder "/tmp" and extension "log", "a"
    // becomes "/tmp/a.log" and "/x/a" becomes "/x/a.log".
    chosen.fileName = path;
    return ProposedPath(chosen);
}

}  // namespace qv::platform
