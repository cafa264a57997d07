// The V8 engine of proxy auto-config: the native helper functions, the utility script's
// date and time functions on a fixed clock, and scripts that fail or break the limits.

#include "net/pac/pac_engine.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

using namespace Kvor::Net::Proxy;
using namespace std::chrono_literals;

namespace {

// Local time in these tests is Japan's, nine hours ahead of UTC all year: the local and
// the "GMT" forms of the date functions then see different days.
const bool kZoneSet = [] {
    ::setenv("TZ", "Asia/Tokyo", 1);
    ::tzset();
    // The returned value carries nothing: the constant exists so that its initialiser runs during
    // static initialisation, before a test builds an engine or asks for the date. The zone must be
    // in place by then, or the local forms of the date functions would follow the machine's own
    // zone.
    return true;
}();

// 2024-03-15 23:30:15 UTC, a Friday: 2024-03-16 08:30:15 in Tokyo, a Saturday.
constexpr int64_t kFixedNow = 1710545415000;

// Stands in for the network, the host name and the clock, so that no answer depends on the
// machine. Its members are public and read on each call, which lets a test change them between two
// calls to the same engine.
class TableHost : public CPacHost {
public:
    // An unknown name gives an empty list, not an error, and a name listed for one family only is
    // unknown to the other. So isResolvable('v6only.example.com') is false although v6 holds an
    // address for it. Addresses keep their table order, on which the dnsResolve and myIpAddress
    // cases rely.
    std::vector<std::string> Resolve(const std::string& host, int family) override {
        auto& table = family == AF_INET ? v4 : v6;
        auto found = table.find(host);
        return found == table.end() ? std::vector<std::string>{} : found->second;
    }
    std::string HostName() override { return hostName; }
    int64_t NowMs() override { return now; }

    std::map<std::string, std::vector<std::string>> v4{
        {"www.example.com", {"192.0.2.10", "192.0.2.11"}},
        {"dual.example.com", {"192.0.2.20"}},
        {"workstation", {"192.0.2.99", "192.0.2.100"}},
    };
    // The loopback address ::1 is put first, last and alone on purpose, because the Ex functions
    // must leave it out wherever it stands. dual.example.com gives "2001:db8::20;2001:db8::21",
    // and loop6.example.com, with nothing else, counts as not resolvable.
    std::map<std::string, std::vector<std::string>> v6{
        {"dual.example.com", {"::1", "2001:db8::20", "2001:db8::21"}},
        {"v6only.example.com", {"2001:db8::30"}},
        {"loop6.example.com", {"::1"}},
        {"workstation", {"2001:db8::99", "::1"}},
    };
    // Must be a key of both tables, since myIpAddress and myIpAddressEx look this name up to find
    // their answer.
    std::string hostName = "workstation";
    int64_t now = kFixedNow;
};

// A script whose FindProxyForURL evaluates its first argument: each case is an expression.
constexpr const char* kEvaluator = "function FindProxyForURL(url, host) { return String((0, eval)(url)); }";

// googletest builds a new fixture for each test and each table row, so every expression runs in
// its own engine and an assignment such as wdays.SAT = 0 can't reach another case.
class PacEngineTest : public testing::Test {
protected:
    // Passes the expression in place of the URL, where kEvaluator runs it as global code and turns
    // the result into text. The script is loaded on first use only, so later calls in one test
    // reuse the engine and whatever state it holds.
    std::string Eval(const std::string& expression) {
        if (!engine_.IsLoaded()) {
            EXPECT_TRUE(engine_.Load(kEvaluator));
        }
        // A failed call becomes "<failed>", a text no case expects. It therefore can't be mistaken
        // for an empty answer, which myIpAddress does give, or for "undefined", which is the text
        // of a missing value.
        return engine_.FindProxyForURL(expression, "").value_or("<failed>");
    }

    // Must be declared before the engine, which is constructed from it and goes on asking it
    // during calls. Members are destroyed in reverse order, so the host also outlives the engine.
    TableHost host_;
    CPacEngine engine_{host_};
};

// The expected value is the text JavaScript's String() gives, so booleans and numbers are written
// as "true" or "2", and a function that returns nothing is written "undefined".
struct ExpressionCase {
    const char* expression;
    const char* value;
};

// googletest finds this overload through the argument's type and uses it in failure messages,
// which then quote the expression instead of the bytes of the struct.
void PrintTo(const ExpressionCase& c, std::ostream* out) { *out << c.expression; }

// A test name from the expression: its letters and digits, and the case's number.
std::string CaseName(const testing::TestParamInfo<ExpressionCase>& info) {
    // googletest wants unique names made of letters, digits and underscores. The index keeps rows
    // apart whose expressions are equal in their first 48 characters; the second native case
    // becomes "1_isPlainHostName__www_example_com__".
    std::string name;
    // The cast to unsigned char is needed because std::isalnum is undefined for negative values
    // other than EOF, and a plain char above 127 may be negative.
    for (const char* p = info.param.expression; *p && name.size() < 48; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return std::to_string(info.index) + "_" + name;
}

// A class of its own ties the rows of the native functions to their own test; the clock rows below
// use the same struct with another class.
class PacNativeTable : public PacEngineTest, public testing::WithParamInterface<ExpressionCase> {};

TEST_P(PacNativeTable, Answers) { EXPECT_EQ(Eval(GetParam().expression), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(
    Natives, PacNativeTable,
    testing::Values(
        ExpressionCase{"isPlainHostName('intranet')", "true"},
        ExpressionCase{"isPlainHostName('www.example.com')", "false"},
        ExpressionCase{"isPlainHostName(12.5)", "false"},
        ExpressionCase{"dnsDomainIs('www.example.com', '.example.com')", "true"},
        ExpressionCase{"dnsDomainIs('example.com', '.example.com')", "false"},
        ExpressionCase{"dnsDomainIs('www.example.com', 'www.example.com')", "true"},
        ExpressionCase{"dnsDomainIs('www.example.com')", "false"},
        ExpressionCase{"dnsDomainIs('a', 'a', 'a')", "false"},
        ExpressionCase{"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
        ExpressionCase{"localHostOrDomainIs('www', 'www.example.com')", "true"},
        ExpressionCase{"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
        ExpressionCase{"localHostOrDomainIs('home', 'www.example.com')", "false"},
        ExpressionCase{"localHostOrDomainIs('www')", "false"},
        ExpressionCase{"isResolvable('www.example.com')", "true"},
        ExpressionCase{"isResolvable('192.0.2.1')", "true"},
        ExpressionCase{"isResolvable('v6only.example.com')", "false"},
        ExpressionCase{"isResolvable('nowhere.example')", "false"},
        ExpressionCase{"isResolvableEx('dual.example.com')", "true"},
        ExpressionCase{"isResolvableEx('loop6.example.com')", "false"},
        ExpressionCase{"isResolvableEx('www.example.com')", "false"},
        ExpressionCase{"isResolvableEx('2001:db8::1')", "true"},
        ExpressionCase{"isInNet('www.example.com', '192.0.2.0', '255.255.255.0')", "true"},
        ExpressionCase{"isInNet('www.example.com', '198.51.100.0', '255.255.255.0')", "false"},
        ExpressionCase{"isInNet('192.0.2.77', '192.0.2.64', '255.255.255.192')", "true"},
        ExpressionCase{"isInNet('192.0.2.7', '192.0.2.64', '255.255.255.192')", "false"},
        ExpressionCase{"isInNet('nowhere.example', '0.0.0.0', '0.0.0.0')", "false"},
        ExpressionCase{"isInNet('192.0.2.77', '192.0.2.0')", "false"},
        ExpressionCase{"isInNet('192.0.2.77', '192.0.2.0', 'mask')", "false"},
        ExpressionCase{"isInNet('192.0.2.77', '2001:db8::', '255.0.0.0')", "false"},
        ExpressionCase{"myIpAddress()", "192.0.2.99"}, ExpressionCase{"myIpAddressEx()", "2001:db8::99"},
        ExpressionCase{"dnsResolve('www.example.com')", "192.0.2.10"},
        ExpressionCase{"dnsResolve('192.0.2.5')", "192.0.2.5"},
        ExpressionCase{"dnsResolve('nowhere.example')", "undefined"},
        ExpressionCase{"dnsResolveEx('dual.example.com')", "2001:db8::20;2001:db8::21"},
        ExpressionCase{"dnsResolveEx('www.example.com')", "undefined"},
        ExpressionCase{"dnsDomainLevels('www.example.com')", "2"},
        ExpressionCase{"dnsDomainLevels('www')", "0"}, ExpressionCase{"dnsDomainLevels('')", "undefined"},
        ExpressionCase{"dnsDomainLevels(1.5)", "1"}, ExpressionCase{"typeof isPlainHostName", "function"}),
    CaseName);

// Two different fallbacks: an empty host name gives an empty text, while a name that doesn't
// resolve gives 127.0.0.1.
TEST_F(PacEngineTest, MyIpAddressWithoutAHostName) {
    host_.hostName = "";
    EXPECT_EQ(Eval("myIpAddress()"), "");
    EXPECT_EQ(Eval("myIpAddressEx()"), "");
    // The script is already loaded here, so the new name takes effect only because the engine asks
    // the host again on each call.
    host_.hostName = "unlisted";
    EXPECT_EQ(Eval("myIpAddress()"), "127.0.0.1");
}

// The native function runs script code while it converts its argument. An exception from there has
// to reach the script's own catch with its value intact, not turn into false or end the whole
// call.
TEST_F(PacEngineTest, ArgumentWhoseToStringThrowsGivesTheScriptItsError) {
    EXPECT_EQ(
        Eval("(function() { try { isPlainHostName({ toString() { throw 'no'; } }); } catch (e) { return e; } "
             "})()"),
        "no");
}

// The rows depend on both kFixedNow and the Tokyo zone. A call without 'GMT' sees Saturday 16
// March 08:30:15, and one with it sees Friday 15 March 23:30:15, so dateRange(15) is false and
// dateRange(15, 'GMT') is true.
class PacClockTable : public PacEngineTest, public testing::WithParamInterface<ExpressionCase> {};

// An expression that ran past the engine's limits would come back as "<failed>" and not as false.
// That gives the row with 5000 letters and many stars its point: the matcher has to reject it
// without trying every split of the text.
TEST_P(PacClockTable, Answers) { EXPECT_EQ(Eval(GetParam().expression), GetParam().value); }

// Both ends of a range belong to it, and a range whose start lies after its end wraps round. FRI
// to MON holds Saturday, hours 22 to 8 hold 08:30 but 22 to 7 don't, and DEC to MAR holds March.
// Ranges with years don't wrap, so January 2025 to February 2024 is empty. Bad names and argument
// counts give false in the date functions, but timeRange throws. The last row expects weekdayRange
// to be untouched by a script's assignment to wdays.
INSTANTIATE_TEST_SUITE_P(
    Utility, PacClockTable,
    testing::Values(
        ExpressionCase{"shExpMatch('http://www.example.com/a.pac', '*.example.com/*')", "true"},
        ExpressionCase{"shExpMatch('www.example.com', '*.example.com')", "true"},
        ExpressionCase{"shExpMatch('example.com', '*.example.com')", "false"},
        ExpressionCase{"shExpMatch('a.b', 'a?b')", "true"},
        ExpressionCase{"shExpMatch('aXb', 'a.b')", "false"},
        ExpressionCase{"shExpMatch('abcabc', 'a*c*')", "true"},
        ExpressionCase{"shExpMatch('abc', 'a*d')", "false"}, ExpressionCase{"shExpMatch('', '*')", "true"},
        ExpressionCase{"shExpMatch('x', '')", "false"},
        ExpressionCase{"shExpMatch('a(b)+[c]', 'a(b)+[c]')", "true"},
        ExpressionCase{"shExpMatch('a'.repeat(5000), '*a*a*a*a*a*a*a*a*a*a*b')", "false"},
        ExpressionCase{"weekdayRange('SAT')", "true"}, ExpressionCase{"weekdayRange('FRI', 'GMT')", "true"},
        ExpressionCase{"weekdayRange('MON', 'FRI')", "false"},
        ExpressionCase{"weekdayRange('MON', 'FRI', 'GMT')", "true"},
        ExpressionCase{"weekdayRange('FRI', 'MON')", "true"},
        ExpressionCase{"weekdayRange('SUN', 'FRI')", "false"}, ExpressionCase{"weekdayRange()", "false"},
        ExpressionCase{"weekdayRange('sat')", "false"}, ExpressionCase{"weekdayRange('FUN')", "false"},
        ExpressionCase{"dateRange(16)", "true"}, ExpressionCase{"dateRange(15)", "false"},
        ExpressionCase{"dateRange(15, 'GMT')", "true"}, ExpressionCase{"dateRange('MAR')", "true"},
        ExpressionCase{"dateRange(2024)", "true"}, ExpressionCase{"dateRange(2023)", "false"},
        ExpressionCase{"dateRange('MAR', 'APR')", "true"}, ExpressionCase{"dateRange('JAN', 'FEB')", "false"},
        ExpressionCase{"dateRange('DEC', 'MAR')", "true"}, ExpressionCase{"dateRange(1, 15)", "false"},
        ExpressionCase{"dateRange(1, 16)", "true"}, ExpressionCase{"dateRange(1, 15, 'GMT')", "true"},
        ExpressionCase{"dateRange(10, 'MAR', 20, 'MAR')", "true"},
        ExpressionCase{"dateRange(17, 'MAR', 20, 'APR')", "false"},
        ExpressionCase{"dateRange('FEB', 2024, 'MAR', 2024)", "true"},
        ExpressionCase{"dateRange('APR', 2024, 'MAY', 2024)", "false"},
        ExpressionCase{"dateRange(16, 'MAR', 2024, 16, 'MAR', 2024)", "true"},
        ExpressionCase{"dateRange(1, 'JAN', 2025, 1, 'FEB', 2024)", "false"},
        ExpressionCase{"dateRange('FOO')", "false"}, ExpressionCase{"dateRange(1, 2, 3)", "false"},
        ExpressionCase{"dateRange()", "false"}, ExpressionCase{"timeRange(8)", "true"},
        ExpressionCase{"timeRange(9)", "false"}, ExpressionCase{"timeRange(23, 'GMT')", "true"},
        ExpressionCase{"timeRange(8, 9)", "true"}, ExpressionCase{"timeRange(22, 7)", "false"},
        ExpressionCase{"timeRange(22, 8)", "true"}, ExpressionCase{"timeRange(8, 30, 8, 30)", "true"},
        ExpressionCase{"timeRange(8, 31, 9, 0)", "false"},
        ExpressionCase{"timeRange(8, 30, 15, 8, 30, 15)", "true"},
        ExpressionCase{"timeRange(8, 30, 16, 9, 0, 0)", "false"},
        ExpressionCase{"timeRange(23, 0, 23, 59, 'GMT')", "true"},
        ExpressionCase{
            "(function() { try { return timeRange(1, 2, 3); } catch (e) { return e.message; } })()",
            "timeRange: bad number of arguments"},
        ExpressionCase{"(function() { try { return timeRange('GMT'); } catch (e) { return e.message; } })()",
                       "timeRange: bad number of arguments"},
        ExpressionCase{"wdays.SAT + ',' + months.DEC", "6,11"},
        ExpressionCase{"wdays.SAT = 0, weekdayRange('SAT')", "true"}),
    CaseName);

TEST_F(PacEngineTest, FindProxyForURLGetsTheUrlAndTheHost) {
    // The escape puts the letter into the script as the two UTF-8 bytes c3 a9, and the answer must
    // hold the same two. Reading the script byte by byte would make two characters of them, and
    // four bytes on the way out.
    ASSERT_TRUE(engine_.Load("function FindProxyForURL(url, host) { return url + '|' + host + '|\u00e9'; }"));
    EXPECT_EQ(engine_.FindProxyForURL("https://broker.example.net/q", "broker.example.net"),
              "https://broker.example.net/q|broker.example.net|\xc3\xa9");
}

// The name also becomes the test's suffix, so it has to be unique and made of letters, digits and
// underscores.
struct FailingScript {
    const char* name;
    const char* text;
};

void PrintTo(const FailingScript& c, std::ostream* out) { *out << c.name; }

class PacLoadFailure : public PacEngineTest, public testing::WithParamInterface<FailingScript> {};

// A broken script is an ordinary failure: Overran() stays false, because that flag tells a stop at
// a limit from an error of the script's own.
TEST_P(PacLoadFailure, LeavesTheEngineUnloaded) {
    EXPECT_FALSE(engine_.Load(GetParam().text));
    EXPECT_FALSE(engine_.IsLoaded());
    EXPECT_FALSE(engine_.Overran());
    // Asking an engine without a script is allowed and gives no answer, so a caller needn't check
    // IsLoaded() first.
    EXPECT_EQ(engine_.FindProxyForURL("http://a/", "a"), std::nullopt);
    // The same engine loads a good script afterwards.
    EXPECT_TRUE(engine_.Load("function FindProxyForURL() { return 'DIRECT'; }"));
}

// The rows fail at different stages. The first doesn't compile and the second throws while its top
// level runs. The other three run to their end but leave no function called FindProxyForURL, which
// Load also counts as failure.
INSTANTIATE_TEST_SUITE_P(Scripts, PacLoadFailure,
                         testing::Values(FailingScript{"syntax_error", "function FindProxyForURL( {"},
                                         FailingScript{"throws", "throw new Error('broken');"},
                                         FailingScript{"no_function", "var x = 1;"},
                                         FailingScript{"not_a_function", "var FindProxyForURL = 'DIRECT';"},
                                         FailingScript{"empty", ""}),
                         [](const testing::TestParamInfo<FailingScript>& info) { return info.param.name; });

// The counter rises before either failure, so the third call answers "calls 3". An engine that
// reloaded the script after an error would start again and answer "calls 1". A result that isn't a
// string, such as 42, is a failure and isn't converted.
TEST_F(PacEngineTest, CallThatFailsKeepsTheScriptLoaded) {
    ASSERT_TRUE(
        engine_.Load("var calls = 0;\n"
                     "function FindProxyForURL(url) {\n"
                     "  calls++;\n"
                     "  if (url == 'throw') throw new Error('no');\n"
                     "  if (url == 'number') return 42;\n"
                     "  return 'calls ' + calls;\n"
                     "}"));
    EXPECT_EQ(engine_.FindProxyForURL("throw", ""), std::nullopt);
    EXPECT_EQ(engine_.FindProxyForURL("number", ""), std::nullopt);
    EXPECT_TRUE(engine_.IsLoaded());
    EXPECT_EQ(engine_.FindProxyForURL("ok", ""), "calls 3");
}

// V8 keeps the contents of an ArrayBuffer outside the JavaScript heap, so the heap limit alone
// wouldn't hold them back. Too large a request must be an error that the script can catch, and
// must leave the engine fit for the small buffer that follows.
TEST_F(PacEngineTest, ArrayBuffersHaveTheirOwnBudget) {
    EXPECT_EQ(
        Eval("(function() { try { new ArrayBuffer(512 * 1024 * 1024); return 'made'; } catch (e) { return "
             "e.name; } })()"),
        "RangeError");
    EXPECT_EQ(Eval("new ArrayBuffer(1024).byteLength"), "1024");
}

// Limits low enough to be reached quickly: 300 ms for the scripts that never end, and a heap of
// 33554432 bytes.
class PacLimitTest : public testing::Test {
protected:
    TableHost host_;
    CPacEngine engine_{host_, CPacEngine::Limits{.time = 300ms, .heapBytes = 32 * 1024 * 1024}};
};

TEST_F(PacLimitTest, EndlessLoadIsStopped) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(engine_.Load("for (;;) {}"));
    EXPECT_TRUE(engine_.Overran());
    // Deliberately loose against the 300 ms limit, so that a slow machine doesn't fail the test
    // while a loop that is never stopped still can't pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(engine_.Load("function FindProxyForURL() { return 'DIRECT'; }"));
    // Overran() speaks of the latest run only: the successful load has to clear what the endless
    // one set.
    EXPECT_FALSE(engine_.Overran());
}

// Unlike a call that throws, a call stopped at a limit costs the engine its script, so the caller
// must load again before asking. The text "loop" keeps the condition true; an empty URL would end
// the loop at once.
TEST_F(PacLimitTest, EndlessCallIsStoppedAndUnloadsTheScript) {
    ASSERT_TRUE(engine_.Load("function FindProxyForURL(url) { while (url) {} return 'DIRECT'; }"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(engine_.FindProxyForURL("loop", ""), std::nullopt);
    EXPECT_TRUE(engine_.Overran());
    EXPECT_FALSE(engine_.IsLoaded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// The time limit is far off here: the heap limit alone stops the script.
TEST(PacHeapLimit, MemoryHungryScriptIsStopped) {
    TableHost host;
    CPacEngine engine(host, CPacEngine::Limits{.time = 30s, .heapBytes = 32 * 1024 * 1024});
    auto start = std::chrono::steady_clock::now();
    // The array is global and so stays reachable, which means garbage collection can't free its
    // objects and the heap has to run into its limit.
    ASSERT_TRUE(
        engine.Load("var kept = [];\n"
                    "function FindProxyForURL() {\n"
                    "  for (;;) kept.push({ text: 'x' + kept.length, list: [1, 2, 3] });\n"
                    "}"));
    EXPECT_EQ(engine.FindProxyForURL("http://a/", "a"), std::nullopt);
    EXPECT_TRUE(engine.Overran());
    // Below the 30 s time limit on purpose: a script that was stopped by the clock instead of the
    // heap would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // The heap is usable again: the limit came back and the garbage went.
    ASSERT_TRUE(
        engine.Load("var kept = [];\n"
                    "function FindProxyForURL() {\n"
                    "  for (var i = 0; i < 100000; i++) kept.push({ n: i });\n"
                    "  return 'PROXY p:' + kept.length;\n"
                    "}"));
    // Reaching exactly 100000 takes a heap with room for that many objects, which it wouldn't have
    // if the first script's array were still held.
    EXPECT_EQ(engine.FindProxyForURL("http://a/", "a"), "PROXY p:100000");
    EXPECT_FALSE(engine.Overran());
}

// Each thread builds its own host and engine, and the threads share nothing but the atomic
// counter. Four threads with 50 calls each must bring it to 200.
TEST(PacEngines, RunOnSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    std::atomic<int> good = 0;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the thread
        // runs. The counter can be captured by reference, as the threads are joined before it goes
        // out of scope.
        threads.emplace_back([&good, t] {
            TableHost host;
            CPacEngine engine(host);
            // Leaving early makes the total 50 short, so a failed load shows up in the final
            // count.
            if (!engine.Load(
                    "function FindProxyForURL(url, host) { return 'PROXY ' + host + ':' + url.length; }"))
                return;
            // The answer depends on both the thread and the round: thread 2 in round 7 must get
            // "PROXY h2:7". An answer that strayed in from another engine wouldn't match. Round 0
            // covers the empty URL.
            for (int i = 0; i < 50; ++i)
                if (engine.FindProxyForURL(std::string(static_cast<size_t>(i), 'u'),
                                           "h" + std::to_string(t)) ==
                    "PROXY h" + std::to_string(t) + ":" + std::to_string(i))
                    ++good;
        });
    }
    // Joining has to come before the counter is read, and before the vector is destroyed, since
    // destroying a joinable std::thread ends the program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, 200);
}

}  // namespace
