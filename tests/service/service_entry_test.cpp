/*
 * Runs ServiceMain on a thread of its own against an in-process ServiceHost and checks the status
 * reports it makes. The host's callback feeds a StatusRecorder; a test waits there for a state,
 * sends the next control, and joins the thread before it compares the final list.
 * ServiceEntryOptions shortens the delays and swaps in the adapter control and, where needed, the
 * configuration load, so it must be filled in before the thread starts. The registry tests need no
 * host: they store values, construct a CZRService and look at what it took over or wrote back.
 */
#include "service/core/service_entry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "common/zr32_reg.h"
#include "platform/base/paths.h"
#include "service/core/service_globals.h"
#include "service/core/zr_service.h"
#include "tests/support/pipe_peer.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"

using namespace std::chrono_literals;
using qv::platform::RegValue;
using qv::platform::ServiceControl;
using qv::platform::ServiceHost;
using qv::platform::ServiceState;
using qv::platform::ServiceStatus;

namespace {

// WaitFor looks only at the latest report, so a state that is left again quickly can be missed.
// Tests therefore wait for states that last until the next control is sent.
class StatusRecorder {
public:
    void Add(const ServiceStatus& status) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(status);
        changed_.notify_all();
    }
    bool WaitFor(ServiceState state, std::chrono::milliseconds wait = 10s) {
        std::unique_lock lock(mutex_);
        // The condition is checked before the first sleep, so a report that arrived earlier still
        // counts. The test for an empty list guards back().
        return changed_.wait_for(
            lock, wait, [&] { return !statuses_.empty() && statuses_.back().currentState == state; });
    }
    // Returns a copy, so the caller can go through it without the lock while further reports come
    // in.
    std::vector<ServiceStatus> Statuses() {
        std::lock_guard lock(mutex_);
        return statuses_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ServiceStatus> statuses_;
};

// Builds an expected report. The exit codes default to 0, as in an ordinary start and stop; fields
// not set here keep the defaults of ServiceStatus.
ServiceStatus Status(ServiceState state, uint32_t controls, uint32_t checkPoint, uint32_t waitHint,
                     uint32_t win32Exit = 0, uint32_t specificExit = 0) {
    ServiceStatus s;
    s.currentState = state;
    s.controlsAccepted = controls;
    s.checkPoint = checkPoint;
    s.waitHint = waitHint;
    s.win32ExitCode = win32Exit;
    s.serviceSpecificExitCode = specificExit;
    return s;
}

// The Windows accept bits for stop (1) and shutdown (4) together: 1 | 4 = 5.
constexpr uint32_t kStopAndShutdown = 5;
// The four reports of an uneventful run, in order. Wait hints are in milliseconds, so a start
// announces 8 seconds and a stop two minutes; no controls are accepted while starting.
const ServiceStatus kStartPending = Status(ServiceState::kStartPending, 0, 1, 8000);
const ServiceStatus kRunning = Status(ServiceState::kRunning, kStopAndShutdown, 0, 1000);
const ServiceStatus kStopPending = Status(ServiceState::kStopPending, kStopAndShutdown, 1, 120000);
const ServiceStatus kStopped = Status(ServiceState::kStopped, kStopAndShutdown, 0, 0);

// Owns everything the service thread uses, so that thread must have ended before the members are
// destroyed. TearDown sees to this even when an assertion leaves a test early.
class ServiceEntryTest : public ::testing::Test {
protected:
    ServiceEntryTest() : host_("zr32service", [this](const ServiceStatus& s) { recorder_.Add(s); }) {
        // A short retry delay and no delay after stopping keep the tests fast. The retry delay
        // also serves as the lower bound in the test of two failed loads.
        options_.configRetryDelay = 50ms;
        options_.stoppedDelay = 0ms;
        // No driver host here: one adapter is taken to be there.
        options_.prepareService = [](CZRService& service) {
            service.SetAdapterControl(std::make_unique<CZRAdapterControlStandIn>());
        };
        EXPECT_TRUE(qvtest::WriteSampleConfiguration(folder_.path(), config_));
    }

    // A configuration load that fails the given number of times, then loads.
    void FailLoads(int failures) {
        // A result of 0 means a failed load. With failures = 1, the first call gives 0 and the
        // second, as 2 > 1, runs the real load; with failures = 2, both of the first two calls
        // give 0.
        options_.loadConfiguration = [this, failures](CZRService& service) {
            attemptTimes_.push_back(std::chrono::steady_clock::now());
            return ++attempts_ > failures ? service.LoadConfigFile("", "") : 0;
        };
    }

    // Given only the program name, it adds the sample folder as the first parameter; a test that
    // names its own folder keeps it. The arguments are copied into the thread because they go out
    // of scope here, while options_ is read from the fixture and must be complete by now.
    void RunServiceMain(std::vector<std::string> args = {"zr32service"}) {
        if (args.size() == 1) args.push_back(folder_.path());
        main_ = std::thread([this, args] { ServiceMain(host_, args, options_); });
    }

    void TearDown() override {
        // A test that failed half-way leaves the service running: stop it before waiting.
        if (main_.joinable() && host_.CurrentStatus().currentState != ServiceState::kStopped)
            host_.SendControl(ServiceControl::kStop);
        // Tests that got to their end have already joined, which makes the thread no longer
        // joinable. Destroying a std::thread that is still joinable would terminate the whole test
        // program.
        if (main_.joinable()) main_.join();
    }

    qvtest::IsolatedFolders folders_;
    qvtest::TempDir folder_;
    qvtest::SampleConfig config_;
    // Declared before host_, whose callback writes to it: it is constructed earlier and destroyed
    // later than the host.
    StatusRecorder recorder_;
    ServiceHost host_;
    ServiceEntryOptions options_;
    // Atomic because a test reads it while the service is still running. attemptTimes_ has no such
    // protection and is read only after the join.
    std::atomic<int> attempts_{0};
    std::vector<std::chrono::steady_clock::time_point> attemptTimes_;
    std::thread main_;
};

TEST_F(ServiceEntryTest, NormalStartAndStop) {
    RunServiceMain();
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kRunning));
    host_.SendControl(ServiceControl::kStop);
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    // Comparing the whole list also rules out additional or repeated reports, which waiting for
    // single states would not notice.
    EXPECT_EQ(recorder_.Statuses(),
              (std::vector<ServiceStatus>{kStartPending, kRunning, kStopPending, kStopped}));
}

TEST_F(ServiceEntryTest, ShutdownStopsLikeStop) {
    RunServiceMain();
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kRunning));
    // Asking for the status adds a report of its own: still running, but with a wait hint of 0
    // where the first running report had 1000. It is sent before the shutdown so that it falls
    // within the running state.
    host_.SendControl(ServiceControl::kInterrogate);
    host_.SendControl(ServiceControl::kShutdown);
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    EXPECT_EQ(recorder_.Statuses(),
              (std::vector<ServiceStatus>{kStartPending, kRunning,
                                          Status(ServiceState::kRunning, kStopAndShutdown, 0, 0),
                                          kStopPending, kStopped}));
}

TEST_F(ServiceEntryTest, ConfigurationFailingTwiceStopsWithAServiceError) {
    FailLoads(2);
    RunServiceMain();
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    EXPECT_EQ(attempts_, 2);
    // Only a lower bound is checked, so a slow machine cannot fail the test.
    EXPECT_GE(attemptTimes_[1] - attemptTimes_[0], options_.configRetryDelay);
    auto statuses = recorder_.Statuses();
    // The failed start goes straight from start pending to stopped, without a running or stop
    // pending report in between.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(statuses[0], kStartPending);
    EXPECT_EQ(statuses[1].currentState, ServiceState::kStopped);
    EXPECT_EQ(statuses[1].waitHint, 1000u);
    EXPECT_EQ(statuses[1].controlsAccepted, kStopAndShutdown);
    // This Win32 code says that the actual reason is in the service-specific field, which
    // therefore must not be 0.
    EXPECT_EQ(statuses[1].win32ExitCode, qv::platform::win32::kServiceSpecificError);
    EXPECT_NE(statuses[1].serviceSpecificExitCode, 0u);
}

TEST_F(ServiceEntryTest, ConfigurationAppearingAfterTheFirstRetryStarts) {
    FailLoads(1);
    RunServiceMain();
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kRunning));
    EXPECT_EQ(attempts_, 2);
    host_.SendControl(ServiceControl::kStop);
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    // The failed first attempt leaves no trace: the reports equal those of a start that loads at
    // once.
    EXPECT_EQ(recorder_.Statuses(),
              (std::vector<ServiceStatus>{kStartPending, kRunning, kStopPending, kStopped}));
}

TEST_F(ServiceEntryTest, MissingConfigurationFolderFailsTheStart) {
    // The line feed at the end of the parameter must be cut off, as the folder compared at the end
    // has none.
    RunServiceMain({"zr32service", folder_.Sub("missing") + "\n"});
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    auto statuses = recorder_.Statuses();
    ASSERT_EQ(statuses.size(), 2u);
    // The Win32 code for a missing file, 2, becomes the HRESULT 0x80070002.
    EXPECT_EQ(statuses[1].serviceSpecificExitCode, HRESULT_FROM_WIN32(qv::platform::win32::kFileNotFound));
    // The folder is set before the load is tried, so it stays in place although the start failed.
    EXPECT_EQ(GetServiceConfigFolder(), folder_.Sub("missing"));
}

TEST_F(ServiceEntryTest, PauseAndContinueWhileRunning) {
    RunServiceMain();
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kRunning));
    host_.SendControl(ServiceControl::kContinue);  // not paused: state unchanged
    // There is no wait after the continue above: the state was running already, so WaitFor would
    // return at once and prove nothing.
    host_.SendControl(ServiceControl::kPause);
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kPaused));
    host_.SendControl(ServiceControl::kContinue);
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kRunning));
    host_.SendControl(ServiceControl::kStop);
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    auto statuses = recorder_.Statuses();
    // Start pending, running, running again for the continue without a pause, paused, running,
    // stop pending and stopped make seven. Even a control that changes nothing is answered with a
    // report.
    ASSERT_EQ(statuses.size(), 7u);
    EXPECT_EQ(statuses[2], Status(ServiceState::kRunning, kStopAndShutdown, 0, 0));
    EXPECT_EQ(statuses[3], Status(ServiceState::kPaused, kStopAndShutdown, 0, 0));
    EXPECT_EQ(statuses[4], Status(ServiceState::kRunning, kStopAndShutdown, 0, 0));
}

// SHUTDOWN ends the service thread; the service then stops in order and says so, rather
// than staying "running" without a thread.
TEST_F(ServiceEntryTest, TheShutdownCommandStopsTheServiceInOrder) {
    RunServiceMain();
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kRunning));
    // The service thread makes the pipes after the running report.
    std::string commandPipe = folders_.runtime() + "/pipe/" + config_.pipeScToSvc;
    // Waits up to 3000 times 10 ms, or 30 seconds, because the client can open the pipes only once
    // they exist.
    for (int i = 0; i < 3000 && !std::filesystem::exists(commandPipe); ++i) std::this_thread::sleep_for(10ms);
    // The doubled backslashes leave the escapes in the text for the peer to turn into line ends.
    // No control is sent through the host in this test, so the stop reports come from the command
    // alone.
    qvtest::PipePeer client({"open-send=\\\\.\\pipe\\" + config_.pipeScToSvc,
                             "open-recv=\\\\.\\pipe\\" + config_.pipeSvcToSc,
                             "send=SHUTDOWN\\r\\ndummy\\r\\n\\r\\n"});
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    EXPECT_EQ(recorder_.Statuses(),
              (std::vector<ServiceStatus>{kStartPending, kRunning, kStopPending, kStopped}));
}

// The adapter wait gives way to a stop: the service does not hang while no adapter exists.
TEST_F(ServiceEntryTest, AStopWhileNoAdapterExistsEndsTheWait) {
    // Reports "not found" for both calls, so the wait for an adapter cannot end by success.
    class NoAdapter : public CZRAdapterControl {
    public:
        HRESULT AddDevices(const std::string&, const std::string&, uint32_t) override {
            return ZRDRIVER_E_NOT_FOUND;
        }
        HRESULT RemoveSurplusDevices(const std::string&) override { return ZRDRIVER_E_NOT_FOUND; }
    };
    // Replaces the adapter control chosen by the fixture, which would end the wait at once.
    options_.prepareService = [](CZRService& service) {
        service.SetAdapterControl(std::make_unique<NoAdapter>());
    };
    RunServiceMain();
    // Running is reported although no adapter was found, so the wait happens after the start and
    // not as part of it.
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kRunning));
    std::this_thread::sleep_for(600ms);  // at least one retry
    auto asked = std::chrono::steady_clock::now();
    host_.SendControl(ServiceControl::kStop);
    ASSERT_TRUE(recorder_.WaitFor(ServiceState::kStopped));
    main_.join();
    // The time counts from before the control was sent until the thread has ended. The limit is
    // tighter than the 10 seconds WaitFor allows, so a slow stop fails here even if that wait
    // succeeds.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 8s);
}

// The first argument is the program name and is skipped, and parameters after the folder are
// ignored. A trailing line feed is removed before the test for emptiness, so "\n" gives the
// program folder just as "" does.
TEST(ServiceStartParametersTest, FirstParameterIsTheConfigurationFolder) {
    const std::string program = qv::platform::ProgramDir();
    const struct {
        std::vector<std::string> args;
        std::string folder;
    } cases[] = {
        {{"zr32service"}, program},
        {{"zr32service", "/opt/quvonet\n"}, "/opt/quvonet"},
        {{"zr32service", "/opt/quvonet"}, "/opt/quvonet"},
        {{"zr32service", ""}, program},
        {{"zr32service", "\n"}, program},
        {{"zr32service", "/a", "/b"}, "/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConfigFolderFromStartParameters(c.args), c.folder) << c.args.size();
}

// The isolated folders are declared first, so they are in place when the constructor opens the
// key. Each test stores its values before it constructs a CZRService, as the constructor is what
// reads them.
class ServiceRegistryTest : public ::testing::Test {
protected:
    ServiceRegistryTest() { reg_.OpenKey(key_, SERVICE_REG_KEY); }
    qvtest::IsolatedFolders folders_;
    CZr32Reg reg_;
    CZr32Reg::Key key_;
};

// Accepts lower-case digits only: 32 times "A" fails, and so does an empty text, by its length.
bool IsHex32(const std::string& text) {
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(ServiceRegistryTest, MaxSessionsIsAlwaysOneAndNotRewritten) {
    // The missing value has to come first, because nothing deletes the value between rounds.
    for (std::optional<uint32_t> stored : {std::optional<uint32_t>(), std::optional<uint32_t>(0),
                                           std::optional<uint32_t>(2), std::optional<uint32_t>(1)}) {
        if (stored) reg_.WriteDword(key_, SERVICE_REG_MAX_SESSIONS, *stored);
        CZRService service;
        EXPECT_EQ(service.GetMaxSessions(), 1u);
        // 99 is none of the stored values, so a read that left the variable untouched could not
        // pass for a match. In the round without a value the read must fail, which shows that the
        // service did not create one.
        uint32_t now = 99;
        EXPECT_EQ(reg_.ReadDword(key_, SERVICE_REG_MAX_SESSIONS, now), stored.has_value());
        if (stored) {
            EXPECT_EQ(now, *stored);
        }
    }
}

TEST_F(ServiceRegistryTest, AntiOverlapStringIsKeptOnlyWhenUsable) {
    // Exactly 32 characters and clearly not hexadecimal, so the length and the forbidden
    // characters decide, not the digits. The rejected texts with a line feed, carriage return or
    // NUL are also 32 long (31 + 1, or 16 + 1 + 15), so their length cannot be the reason.
    const std::string arbitrary32 = "Any 32 characters, even ones!?~#";
    const struct {
        const char* name;
        std::optional<RegValue> stored;
        bool kept;
    } cases[] = {
        {"missing", std::nullopt, false},
        {"31 characters", RegValue::String(std::string(31, 'a')), false},
        {"33 characters", RegValue::String(std::string(33, 'a')), false},
        {"a number", RegValue::Dword(12345), false},
        {"with a line feed", RegValue::String(std::string(31, 'a') + "\n"), false},
        {"with a carriage return", RegValue::String("\r" + std::string(31, 'a')), false},
        {"with a NUL", RegValue::String(std::string(16, 'a') + std::string(1, '\0') + std::string(15, 'a')),
         false},
        {"32 arbitrary characters", RegValue::String(arbitrary32), true},
        {"32 hex digits", RegValue::String("0123456789abcdef0123456789abcdef"), true},
    };
    for (const auto& c : cases) {
        // Removes what the round before left behind, including a string the service generated.
        // Otherwise the "missing" case would depend on its place in the table.
        key_.DeleteValue(SERVICE_REG_ANTI_OVERLAP);
        if (c.stored) {
            ASSERT_TRUE(key_.SetValue(SERVICE_REG_ANTI_OVERLAP, *c.stored).ok()) << c.name;
        }
        CZRService service;
        std::string inUse = GetAntiOverlapString();
        auto now = key_.GetValue(SERVICE_REG_ANTI_OVERLAP);
        ASSERT_TRUE(now.ok()) << c.name;
        if (c.kept) {
            EXPECT_EQ(inUse, c.stored->text) << c.name;
            // Compares the whole registry value, so a usable string must not be rewritten in
            // another form either.
            EXPECT_EQ(*now, *c.stored) << c.name;
        } else {
            EXPECT_TRUE(IsHex32(inUse)) << c.name << ": " << inUse;
            // The replacement is written back as a string, even over a number, so the stored value
            // and the one in use agree.
            EXPECT_EQ(*now, RegValue::String(inUse)) << c.name;
        }
    }
}

// 32 hex digits hold 128 bits, so two equal values in a row would practically mean that they are
// not random.
TEST(AntiOverlapStringTest, NewValuesAreRandomHex) {
    std::string a = MakeAntiOverlapString();
    std::string b = MakeAntiOverlapString();
    EXPECT_TRUE(IsHex32(a));
    EXPECT_TRUE(IsHex32(b));
    EXPECT_NE(a, b);
}

TEST_F(ServiceRegistryTest, SvcValuesSetUpTheLogWriter) {
    CZr32Reg::Key svc;
    ASSERT_TRUE(reg_.OpenKey(svc, SERVICE_REG_SVC_KEY));
    reg_.WriteString(svc, SERVICE_REG_LOG_NAME, "C:\\Temp\\svc.log");
    reg_.WriteDword(svc, SERVICE_REG_LOG_LEVEL, 1);
    reg_.WriteDword(svc, SERVICE_REG_REDIRECT, 1);
    CZRService service;
    // Only the file name of the stored path is used: "C:\Temp\svc.log" ends up as svc.log in the
    // Quvo folder under the documents.
    EXPECT_EQ(service.GetLog().GetLogPath(), folders_.documents() + "/Quvo/svc.log");
    EXPECT_EQ(service.GetLog().GetDebugLevel(), LOG_LEVEL_INFO);
    EXPECT_EQ(service.GetLog().GetDebugLogOut(), LOG_OUT_FILE);
    // The global pointer refers to the log inside the service object, so it must not be used once
    // that service is destroyed.
    EXPECT_EQ(g_pServiceLog, &service.GetLog());
}

TEST_F(ServiceRegistryTest, UnreadableValuesLeaveTheDefaults) {
    CZr32Reg::Key svc;
    ASSERT_TRUE(reg_.OpenKey(svc, SERVICE_REG_SVC_KEY));
    // The types are swapped on purpose: the level is stored as text and the name as a number.
    // Neither is converted, so the text "1" does not select the level that the number 1 selects in
    // the test above. The redirect value is not stored at all.
    reg_.WriteString(svc, SERVICE_REG_LOG_LEVEL, "1");
    reg_.WriteDword(svc, SERVICE_REG_LOG_NAME, 7);
    CZRService service;
    EXPECT_EQ(service.GetLog().GetLogPath(), "");
    EXPECT_EQ(service.GetLog().GetDebugLevel(), LOG_LEVEL_FATAL);
    EXPECT_EQ(service.GetLog().GetDebugLogOut(), LOG_OUT_DEBUGGER);
}

}  // namespace
