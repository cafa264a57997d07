/*
 * Writes, checks and removes the desktop autostart entry of a program. Creation goes in a fixed
 * order: look for an entry, build and validate the text, make the folder, then replace the file in
 * one step, so bad input leaves the disk untouched. The file operations all work on the one path
 * that StartupShortcutPath gives.
 */
#include "app/config/startup_shortcut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/base/error.h"
#include "platform/base/file.h"
#include "platform/base/paths.h"

namespace {

bool HasControlCharacter(const std::string& text) {
    // Unsigned, so UTF-8 bytes from 0x80 up pass instead of comparing as negative.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// One argument of an Exec line: quoted, with the characters the quoting reserves escaped,
// "%" doubled (field codes), and every backslash doubled again for the file's own
// string escapes.
std::string ExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    // The second pass also doubles the backslashes the first one added: a$b becomes "a\\$b", and
    // one backslash in the path ends as four.
    std::string escaped;
    for (char c : quoted) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// A plain string value of the file: backslashes escaped.
std::string StringValue(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

std::string StartupShortcutPath() {
    return qv::platform::JoinPath(qv::platform::StartupDir(), STARTUP_SHORTCUT_NAME);
}

bool StartupShortcutExists() {
    struct stat info {};
    // lstat does not follow links, so a dangling link counts as an entry too.
    return ::lstat(StartupShortcutPath().c_str(), &info) == 0;
}

std::optional<std::string> StartupShortcutText(const std::string& programPath,
                                               const std::string& displayName) {
    if (programPath.empty() || HasControlCharacter(programPath) || HasControlCharacter(displayName))
        return std::nullopt;
    // A program directly under the root, such as "/qvapp", gives an empty folder, written as "/"
    // below.
    std::string folder(programPath.substr(0, programPath.find_last_of('/')));
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=" +
           StringValue(displayName) +
           "\n"
           "Exec=" +
           ExecArgument(programPath) +
           "\n"
           "Path=" +
           StringValue(folder.empty() ? "/" : folder) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

qv::platform::Status CreateStartupShortcut(const std::string& programPath, const std::string& displayName) {
    // An existing entry is kept as it is, even when it names another program path.
    if (StartupShortcutExists()) return {};
    std::optional<std::string> text = StartupShortcutText(programPath, displayName);
    if (!text) return qv::platform::Error{qv::platform::win32::kInvalidParameter};
    if (auto made = qv::platform::CreateDirectories(qv::platform::StartupDir(), 0700); !made) return made;
    return qv::platform::ReplaceFileAtomically(StartupShortcutPath(), *text, 0644);
}

qv::platform::Status DeleteStartupShortcut() {
    if (::unlink(StartupShortcutPath().c_str()) == 0 || errno == ENOENT) return {};
    return qv::platform::ErrorFromErrno(errno);
}
