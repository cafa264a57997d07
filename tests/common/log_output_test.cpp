/*
 * Checks the logger from the outside, by reading back its UTF-16LE file or the captured standard
 * error stream. A message first passes the level and category filter of its channel, normal or
 * debug, and then goes to that channel's target. A filtered message counts as success, so tests
 * look at the output and not only at the return value. Writing and trimming share a named lock,
 * which is tested with the lock held elsewhere and with several processes at once. Each test gets
 * its own isolated folders.
 */
#include "common/log_output.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/resource_module.h"
#include "platform/base/named_mutex.h"
#include "platform/base/text.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;

namespace {

class LogOutputTest : public ::testing::Test {
protected:
    // With an empty name this gives the folder including its closing slash, which the path length
    // test relies on.
    std::string QuvoPath(const std::string& name) const { return folders_.documents() + "/Quvo/" + name; }

    // The file's lines, read back as UTF-16LE; the CR LF ends are checked and removed.
    std::vector<std::string> Lines(const std::string& path) const {
        std::string bytes = qvtest::ReadFileBytes(path);
        auto text = qv::platform::Utf16LeToUtf8(bytes);
        EXPECT_TRUE(text.has_value()) << "odd byte count in " << path;
        std::vector<std::string> lines;
        size_t start = 0;
        // The text is tested first because the optional is empty when the conversion failed.
        while (text && start < text->size()) {
            size_t end = text->find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "line without CR LF";
            // The expectation above does not stop the function, so the loop has to end here.
            // Otherwise the next start would be computed from npos.
            if (end == std::string::npos) break;
            lines.push_back(text->substr(start, end - start));
            start = end + 2;
        }
        return lines;
    }

    // A logger with the normal channel to the file "test.log" and every category on.
    void OpenFileLog(CLogOutput& log, uint32_t level = LOG_LEVEL_INFO) {
        // A failed assertion leaves only this helper, and the test goes on. Setting the name also
        // creates the file, so Lines can read it even if nothing was written.
        ASSERT_TRUE(log.SetLogFile("test.log"));
        log.SetLogOut(LOG_OUT_FILE);
        // Messages below this level are dropped. The default argument is the lowest level and lets
        // all three through.
        log.SetLevel(level);
        log.SetCategory(0xFFFFFFFF);
    }

    qvtest::IsolatedFolders folders_;
};

// Captures what the process writes on its standard error stream.
class StderrCapture {
public:
    StderrCapture() {
        path_ = dir_.Sub("stderr");
        // Keeps a second descriptor for the real stream, so that Stop can put it back after
        // descriptor 2 has been redirected.
        saved_ = ::dup(2);
        FILE* f = std::fopen(path_.c_str(), "w");
        ::dup2(fileno(f), 2);
        // Closing this handle does not end the capture, because descriptor 2 is now a duplicate
        // that keeps the file open.
        std::fclose(f);
    }
    ~StderrCapture() { Stop(); }
    // Restores the stream once and returns what was captured. A second call, such as the one from
    // the destructor, skips the restoring and just reads the file again.
    std::string Stop() {
        if (saved_ >= 0) {
            ::dup2(saved_, 2);
            ::close(saved_);
            saved_ = -1;
        }
        return qvtest::ReadFileBytes(path_);
    }

private:
    qvtest::TempDir dir_;
    std::string path_;
    int saved_ = -1;
};

// The time stamp in brackets takes 21 characters and the comma after it one more, which is why
// tests compare lines from position 22. The level is a letter followed by D on the debug channel
// or a space on the normal one, and the id always has six digits.
const std::regex kLinePattern(R"(^\[\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\],<[IWF][D ]>,<\d{6}>,.*$)");

}  // namespace

TEST_F(LogOutputTest, GoldenLineLayout) {
    auto module = std::make_shared<CResourceModule>();
    module->SetString(4570, "SERVICE:{%s} %s");
    // The module is set for the whole process, so it is taken out again after the calls. Otherwise
    // later tests would find a text for id 4570.
    SetResourceModule(module);
    CLogOutput log;
    OpenFileLog(log);
    // Both channels write to the same file, so the four lines come out in call order.
    log.SetDebugLogOut(LOG_OUT_FILE);
    log.SetDebugLevel(LOG_LEVEL_INFO);
    log.SetDebugCategory(0xFFFFFFFF);

    // A call without an id is written with the id 1000. The calls with an id take their format
    // from the module instead.
    EXPECT_TRUE(LogInfo(&log, LOG_CAT_PIPE, "LIB_PIPE:{%s} ReadFile IO_PENDING", "CNamedPipe::PipeReadFile"));
    EXPECT_TRUE(LogWarnId(&log, LOG_CAT_SERVICE, 4570, "CZRService::InitThread", "start"));
    EXPECT_TRUE(DebugLogInfoId(&log, LOG_CAT_SERVICE, 4570, "a", "b"));
    EXPECT_TRUE(DebugLogFatal(&log, LOG_CAT_CONF, "[E%08x] failed", 0x87020001u));
    SetResourceModule(nullptr);

    auto lines = Lines(QuvoPath("test.log"));
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, kLinePattern)) << line;
    EXPECT_EQ(lines[0].substr(22), "<I >,<001000>,LIB_PIPE:{CNamedPipe::PipeReadFile} ReadFile IO_PENDING");
    EXPECT_EQ(lines[1].substr(22), "<W >,<004570>,SERVICE:{CZRService::InitThread} start");
    EXPECT_EQ(lines[2].substr(22), "<ID>,<004570>,SERVICE:{a} b");
    EXPECT_EQ(lines[3].substr(22), "<FD>,<001000>,[E87020001] failed");

    std::string bytes = qvtest::ReadFileBytes(QuvoPath("test.log"));
    // An opening bracket followed by a zero byte is the first UTF-16LE unit. The length is given
    // because the literal contains zeros.
    EXPECT_EQ(bytes.substr(0, 2), std::string("[\0", 2)) << "no byte-order mark";
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\r\0\n\0", 4));
}

TEST_F(LogOutputTest, NonAsciiTextIsWrittenAsUtf16) {
    CLogOutput log;
    OpenFileLog(log);
    EXPECT_TRUE(LogInfo(&log, 1, "%s", "\xE6\x8E\xA5\xE7\xB6\x9A \xF0\x9F\x98\x80"));
    std::string bytes = qvtest::ReadFileBytes(QuvoPath("test.log"));
    // The two ideographs become the units 63A5 and 7D9A, low byte first. The emoji lies above
    // U+FFFF and becomes the surrogate pair D83D DE00. With the space and the line end that makes
    // 14 bytes.
    EXPECT_NE(bytes.find(std::string("\xA5\x63\x9A\x7D\x20\x00\x3D\xD8\x00\xDE\r\0\n\0", 14)),
              std::string::npos);
}

TEST_F(LogOutputTest, LevelAndCategoryFilterTable) {
    struct Case {
        uint32_t threshold;
        uint32_t mask;
        uint32_t callLevel;
        uint32_t callCategory;
        // A message is written if its level is at least the threshold and its category shares a
        // bit with the mask. Category 4 | 64 passes with mask 4 or 64 but not with 2, and mask 0
        // stops even a fatal message.
        bool written;
    } cases[] = {
        {1, 0xFFFF, LOG_LEVEL_INFO, 1, false}, {1, 0xFFFF, LOG_LEVEL_WARN, 1, true},
        {1, 0xFFFF, LOG_LEVEL_FATAL, 1, true}, {2, 0xFFFF, LOG_LEVEL_WARN, 1, false},
        {2, 0xFFFF, LOG_LEVEL_FATAL, 1, true}, {0, 0xFFFF, LOG_LEVEL_INFO, 1, true},
        {0, 4, LOG_LEVEL_INFO, 4 | 64, true},  {0, 64, LOG_LEVEL_INFO, 4 | 64, true},
        {0, 2, LOG_LEVEL_INFO, 4 | 64, false}, {0, 0, LOG_LEVEL_FATAL, 0xFFFFFFFF, false},
    };
    for (const auto& c : cases) {
        // Removes the previous case's lines so that the count below covers this case alone.
        std::filesystem::remove(QuvoPath("test.log"));
        CLogOutput log;
        OpenFileLog(log, c.threshold);
        log.SetCategory(c.mask);
        bool ok = c.callLevel == LOG_LEVEL_INFO   ? LogInfo(&log, c.callCategory, "x")
                  : c.callLevel == LOG_LEVEL_WARN ? LogWarn(&log, c.callCategory, "x")
                                                  : LogFatal(&log, c.callCategory, "x");
        // True is expected for filtered messages too, since dropping one is not an error.
        EXPECT_TRUE(ok);
        EXPECT_EQ(Lines(QuvoPath("test.log")).size(), c.written ? 1u : 0u)
            << "threshold " << c.threshold << " mask " << c.mask << " level " << c.callLevel;
    }
}

TEST_F(LogOutputTest, ANewLoggerWritesNothingUntilTargetAndFileAreSet) {
    CLogOutput log;
    StderrCapture capture;
    EXPECT_TRUE(LogFatal(&log, 0xFFFFFFFF, "normal"));
    EXPECT_TRUE(DebugLogFatal(&log, 0xFFFFFFFF, "debug before mask"));
    // A new logger already sends debug messages to the debugger target, but its debug mask lets
    // none through until it is set here.
    log.SetDebugCategory(LOG_CAT_SERVICE);
    EXPECT_TRUE(DebugLogFatal(&log, LOG_CAT_SERVICE, "debug after mask"));
    // The debug threshold starts at the highest level, so a warning is dropped although its
    // category is now on.
    EXPECT_TRUE(DebugLogWarn(&log, LOG_CAT_SERVICE, "below threshold"));
    std::string err = capture.Stop();
    EXPECT_EQ(err.find("normal"), std::string::npos);
    EXPECT_EQ(err.find("before mask"), std::string::npos);
    EXPECT_EQ(err.find("below threshold"), std::string::npos);
    EXPECT_NE(err.find("<FD>,<001000>,debug after mask\r\n"), std::string::npos);
    // Output to standard error alone does not create the log folder.
    EXPECT_FALSE(std::filesystem::exists(folders_.documents() + "/Quvo"));
}

TEST_F(LogOutputTest, NormalChannelWithTargetTwoGoesToTheDebuggerWhateverTheDebugTarget) {
    CLogOutput log;
    // Switching off the debug channel has to leave the normal channel alone, even when that one is
    // sent to the debugger.
    log.SetDebugLogOut(LOG_OUT_NONE);
    log.SetLogOut(LOG_OUT_DEBUGGER);
    log.SetCategory(1);
    StderrCapture capture;
    EXPECT_TRUE(LogFatal(&log, 1, "to debugger"));
    EXPECT_NE(capture.Stop().find("<F >,<001000>,to debugger"), std::string::npos);
}

TEST_F(LogOutputTest, SetterRefusalsTable) {
    CLogOutput log;
    struct Case {
        bool (CLogOutput::*set)(uint32_t);
        uint32_t (CLogOutput::*get)() const;
        uint32_t value;
        bool ok;
        // The rows share one logger and run in order. A refused value leaves the former one: level
        // 3 is refused and 2 stays, then 1 is accepted. A successful call also resets the error
        // code to S_OK.
        uint32_t after;
        HRESULT error;
    } cases[] = {
        {&CLogOutput::SetLevel, &CLogOutput::GetLevel, 3, false, 2, LOG_E_LEVEL},
        {&CLogOutput::SetLevel, &CLogOutput::GetLevel, 1, true, 1, S_OK},
        {&CLogOutput::SetDebugLevel, &CLogOutput::GetDebugLevel, 9, false, 2, LOG_E_LEVEL},
        {&CLogOutput::SetLogOut, &CLogOutput::GetLogOut, 7, false, 0, LOG_E_TARGET},
        {&CLogOutput::SetDebugLogOut, &CLogOutput::GetDebugLogOut, 7, false, 2, LOG_E_TARGET},
        {&CLogOutput::SetDebugLogOut, &CLogOutput::GetDebugLogOut, 1, true, 1, S_OK},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((log.*c.set)(c.value), c.ok);
        EXPECT_EQ((log.*c.get)(), c.after);
        EXPECT_EQ(log.GetErrorCode(), c.error);
    }
    EXPECT_FALSE(log.SetLogFile(nullptr));
    EXPECT_EQ(log.GetErrorCode(), E_POINTER);
    // The target and category are switched on because a filtered call would return true before the
    // null format mattered.
    log.SetLogOut(LOG_OUT_FILE);
    log.SetCategory(1);
    EXPECT_FALSE(LogFatal(&log, 1, nullptr));
    EXPECT_EQ(log.GetErrorCode(), E_POINTER);
}

TEST_F(LogOutputTest, WritingWithoutAFileFails) {
    CLogOutput log;
    log.SetLogOut(LOG_OUT_FILE);
    log.SetCategory(1);
    // The message passes the filter but has no file to go to, so unlike a filtered message it is
    // reported as a failure.
    EXPECT_FALSE(LogFatal(&log, 1, "lost"));
    EXPECT_EQ(log.GetErrorCode(), LOG_E_NOFILE);
    EXPECT_FALSE(log.TrimLogFile(10));
    EXPECT_EQ(log.GetErrorCode(), LOG_E_NOFILE);
}

TEST_F(LogOutputTest, AMissingResourceTextWritesAnEmptyMessage) {
    CLogOutput log;
    OpenFileLog(log);
    EXPECT_TRUE(LogInfoId(&log, 1, 4999, "ignored"));
    auto lines = Lines(QuvoPath("test.log"));
    ASSERT_EQ(lines.size(), 1u);
    // The line is still written with its id, so the event is not lost. The argument has no place
    // to go and is ignored.
    EXPECT_EQ(lines[0].substr(22), "<I >,<004999>,");
}

TEST_F(LogOutputTest, AFormatThatDoesNotMatchItsArgumentsDropsTheLine) {
    CLogOutput log;
    OpenFileLog(log);
    // The mismatch is found when the message is formatted, so nothing reaches the file that
    // OpenFileLog created.
    EXPECT_FALSE(LogInfo(&log, 1, "%d", "text"));
    EXPECT_TRUE(Lines(QuvoPath("test.log")).empty());
}

TEST_F(LogOutputTest, NullLoggerWritesNothing) {
    // A null logger is treated like a filtered message: nothing is written and the call succeeds.
    EXPECT_TRUE(LogInfo(nullptr, 1, "x"));
    EXPECT_TRUE(DebugLogFatalId(nullptr, 1, 4000));
}

TEST_F(LogOutputTest, LogNamesStayInsideTheQuvoFolder) {
    struct Case {
        const char* name;
        // Only the part after the last slash or backslash is used. If that part is empty, "." or
        // "..", the name is refused.
        const char* file;  // null: refused
    } cases[] = {
        {"C:\\Temp\\svc.log", "svc.log"},
        {"../../etc/evil.log", "evil.log"},
        {"..\\..\\x.log", "x.log"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {"C:\\logs\\..", nullptr},
        {"logs/", nullptr},
    };
    for (const auto& c : cases) {
        CLogOutput log;
        bool ok = log.SetLogFile(c.name);
        EXPECT_EQ(ok, c.file != nullptr) << c.name;
        if (c.file) {
            EXPECT_EQ(log.GetLogPath(), QuvoPath(c.file));
            EXPECT_TRUE(std::filesystem::is_regular_file(QuvoPath(c.file)));
        } else {
            // The logger is new in each case, so an empty path shows that a refused name leaves
            // nothing behind.
            EXPECT_EQ(log.GetLogPath(), "");
        }
    }
    // The folder part of "../../etc/evil.log" must not have been created either.
    EXPECT_FALSE(std::filesystem::exists(folders_.root() + "/etc"));
}

TEST_F(LogOutputTest, ASymbolicLinkInTheQuvoFolderIsNotFollowed) {
    qvtest::TempDir outside;
    std::string target = outside.Sub("victim");
    qvtest::WriteFileBytes(target, "keep");
    // No logger has set a file yet, so the folder has to be made by hand before the link can be
    // placed in it.
    std::filesystem::create_directories(folders_.documents() + "/Quvo");
    std::filesystem::create_symlink(target, QuvoPath("link.log"));
    CLogOutput log;
    EXPECT_FALSE(log.SetLogFile("link.log"));
    log.SetLogOut(LOG_OUT_FILE);
    log.SetCategory(1);
    // The refused name leaves the logger without a file, so the write fails and the link's target
    // keeps its text.
    EXPECT_FALSE(LogFatal(&log, 1, "x"));
    EXPECT_EQ(qvtest::ReadFileBytes(target), "keep");
}

TEST_F(LogOutputTest, ANameTooLongForThePathBufferIsRefusedNotCut) {
    CLogOutput log;
    size_t folderUnits = qv::platform::Utf16Length(QuvoPath(""));
    // The limit is 259 UTF-16 units for the whole path. With a folder part of 40 units, a name of
    // 219 letters fits and one of 220 is refused.
    std::string fits(259 - folderUnits, 'a');
    std::string tooLong(260 - folderUnits, 'a');
    EXPECT_FALSE(log.SetLogFile(tooLong.c_str()));
    EXPECT_EQ(log.GetLogPath(), "");
    if (fits.size() <= 255) {  // the file system's own limit on one name
        EXPECT_TRUE(log.SetLogFile(fits.c_str()));
        EXPECT_EQ(log.GetLogPath(), QuvoPath(fits));
    }
}

TEST_F(LogOutputTest, ALockHeldPastTheWaitDropsTheLine) {
    CLogOutput log;
    OpenFileLog(log);
    // A short wait keeps the test quick; the value is also the lower bound for the time measured
    // below.
    log.SetMutexWait(100ms);
    // Taken through a separate object with the same name, which stands for another process holding
    // the lock.
    auto held = qv::platform::NamedMutex(LOG_MUTEX_NAME).Acquire(1s);
    ASSERT_TRUE(held.ok());
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(LogInfo(&log, 1, "dropped"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    // Trimming needs the same lock and gives up in the same way.
    EXPECT_FALSE(log.TrimLogFile(1));
    held->Release();
    EXPECT_TRUE(LogInfo(&log, 1, "kept"));
    auto lines = Lines(QuvoPath("test.log"));
    // The dropped line is not kept for later, so only the one written after the release appears.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST_F(LogOutputTest, ProcessesWritingAtOnceNeverSplitALine) {
    constexpr int kChildren = 4;
    constexpr int kLines = 300;
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child sets up its own logger and leaves through _exit, which skips the
            // destructors. Returning normally would run the rest of the test in the child and
            // clean up folders the parent still needs.
            CLogOutput log;
            log.SetLogFile("shared.log");
            log.SetLevel(LOG_LEVEL_INFO);
            log.SetLogOut(LOG_OUT_FILE);
            log.SetCategory(1);
            // Each child has its own letter and length, 100, 137, 174 and 211, so a line cut short
            // or mixed with another one cannot match.
            std::string padding(100 + 37 * c, static_cast<char>('a' + c));
            for (int i = 0; i < kLines; ++i) {
                // A failed write ends the child with code 10, which the parent sees as a status
                // other than 0.
                if (!LogInfo(&log, 1, "child %d line %d %s", c, i, padding)) ::_exit(10);
            }
            ::_exit(0);
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        // The parent waits for each child before it reads, so the file is complete by then.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto lines = Lines(QuvoPath("shared.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kChildren * kLines));
    std::map<int, int> next;
    std::regex pattern(R"(.*,child (\d) line (\d+) ([a-z]+)$)");
    for (const auto& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        int c = std::stoi(m[1]);
        // The map starts a child at 0 on first use. Each of its lines has to carry the next
        // number, which shows lost, doubled or swapped lines, while lines of different children
        // may mix freely.
        EXPECT_EQ(std::stoi(m[2]), next[c]++) << "lines of one process stay in order";
        EXPECT_EQ(m[3].str(), std::string(100 + 37 * c, static_cast<char>('a' + c)));
    }
}

namespace {

std::string Utf16(const std::string& s) { return qv::platform::Utf8ToUtf16Le(s); }

}  // namespace

TEST_F(LogOutputTest, TrimTable) {
    const std::string first = Utf16("first line\r\n");
    const std::string second = Utf16("second\r\n");
    const std::string third = Utf16("third\r\n");
    // The three lines take 24, 16 and 14 bytes, 54 together.
    const std::string all = first + second + third;
    struct Case {
        std::string name;
        std::string contents;
        // A file smaller than the limit stays. Otherwise the last limit bytes are taken and
        // dropped up to and including their first line feed. A limit of 34 starts 20 bytes in,
        // inside the first line, and keeps the other two; 30 starts exactly at the second line and
        // still loses it. The odd 17 must not shift the search by half a unit.
        uint64_t limit;
        std::string after;
    } cases[] = {
        {"one byte below the limit is left alone", all, all.size() + 1, all},
        {"exactly the limit loses its first line", all, all.size(), second + third},
        {"the cut lands inside the first line", all, second.size() + third.size() + 4, second + third},
        {"the cut lands on a line start", all, second.size() + third.size(), third},
        {"an odd cut keeps unit alignment", all, third.size() + 3, third},
        {"a tail without a line feed leaves nothing", Utf16("no line end at all"), 4, ""},
        {"a limit of zero empties the file", all, 0, ""},
    };
    CLogOutput log;
    ASSERT_TRUE(log.SetLogFile("trim.log"));
    for (const auto& c : cases) {
        // The logger keeps its path while the file is rewritten beneath it, so each case starts
        // from known contents.
        qvtest::WriteFileBytes(QuvoPath("trim.log"), c.contents);
        EXPECT_TRUE(log.TrimLogFile(c.limit)) << c.name;
        EXPECT_EQ(qvtest::ReadFileBytes(QuvoPath("trim.log")), c.after) << c.name;
    }
}

TEST_F(LogOutputTest, TrimLeavesOnlyTheLogFileInItsFolder) {
    CLogOutput log;
    OpenFileLog(log);
    for (int i = 0; i < 50; ++i) LogInfo(&log, 1, "line %d", i);
    ASSERT_TRUE(log.TrimLogFile(500));
    auto lines = Lines(QuvoPath("test.log"));
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("line 49"), std::string::npos);
    EXPECT_LE(qvtest::ReadFileBytes(QuvoPath("test.log")).size(), 500u);
    int entries = 0;
    // Only the count matters: a second entry would be a temporary file left over from trimming.
    for (auto& e : std::filesystem::directory_iterator(folders_.documents() + "/Quvo")) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(LogOutputTest, TrimOfAMissingFileFails) {
    CLogOutput log;
    ASSERT_TRUE(log.SetLogFile("gone.log"));
    // Setting the name created the file, so it has to be removed again to make it missing while
    // the logger still knows its path.
    std::filesystem::remove(QuvoPath("gone.log"));
    EXPECT_FALSE(log.TrimLogFile(10));
    // This is the Windows error 2, file not found, as an HRESULT. It differs from LOG_E_NOFILE,
    // which is reported when no name was ever set.
    EXPECT_EQ(log.GetErrorCode(), 0x80070002u);
}
