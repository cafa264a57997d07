#pragma once

// The service core as its tests run it: a real CZRService on its own thread, with the
// three documents of a sample installation, the real pipes, stand-in sessions that the
// test steers, a clock the test drives, and the scripted pipe peer as the client.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/resource_dll.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "service/core/service_globals.h"
#include "service/core/zr_service.h"
#include "service/core/zr_session_stand_in.h"
#include "tests/support/build_paths.h"
#include "tests/support/pipe_peer.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"

namespace svctest {

using namespace std::chrono_literals;

// Every session the service made, in order, with the script that steers it.
class SessionRecorder {
public:
    struct Made {
        std::string name;
        ZRSessionSettings settings;
        std::shared_ptr<CZRStandInScript> script;
    };

    ZRSessionFactory Factory() {
        return [this](CZRSessionOwner& owner,
                      const ZRSessionSettings& settings) -> std::unique_ptr<CZRSessionInterface> {
            auto script = std::make_shared<CZRStandInScript>();
            script->SetSettings(settings);
            {
                std::lock_guard lock(mutex_);
                made_.push_back({settings.name, settings, script});
            }
            changed_.notify_all();
            return std::make_unique<CZRSessionStandIn>(owner, settings, script);
        };
    }
    // The n-th session made (from 1), once it is there.
    const Made* WaitFor(size_t n, std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return made_.size() >= n; })) return nullptr;
        return &made_[n - 1];
    }
    size_t Count() {
        std::lock_guard lock(mutex_);
        return made_.size();
    }
    // Lets every held session go (so that the service can stop).
    void ReleaseAll() {
        std::lock_guard lock(mutex_);
        for (auto& made : made_) {
            for (int i = 0; i < 4; ++i) made.script->Release();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Made> made_;  // a deque: pointers handed out stay valid
};

// The reply pipe and the command pipe as the client names them.
inline std::string FullPipe(const std::string& name) { return "\\\\.\\pipe\\" + name; }

// A status message as the peer prints what it received.
inline std::string Msg(const std::string& word, const std::vector<std::string>& lines) {
    std::string text = word + "\r\n";
    for (const auto& line : lines) text += line + "\r\n";
    text += "\r\n";
    return "MSG " + qvtest::PeerEscape(text);
}

inline std::string Send(const std::string& message) { return "send=" + qvtest::PeerEscape(message); }

class ServiceCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetResourceModule(LoadResourceDllForLanguage(std::string(qvtest::build::kSourceDir) + "/res", 1033));
        qvtest::WriteFileBytes(folders_.root() + "/machine-id", "3f1c0a9be27d4c55a8e6b0d2c7f91e44\n");
    }
    void TearDown() override {
        StopService();
        SetResourceModule(nullptr);
        SetServiceConfigFolder("");
    }

    // Writes config_ and starts the service on it.
    void StartService() {
        ASSERT_TRUE(qvtest::WriteSampleConfiguration(configDir_.path(), config_));
        SetServiceConfigFolder(configDir_.path());
        service_ = std::make_unique<CZRService>();
        service_->SetSessionFactory(sessions_.Factory());
        service_->SetAdapterControl(std::make_unique<CZRAdapterControlStandIn>());
        service_->SetClock(clock_);
        service_->SetTickInterval(tick_);
        service_->SetRandomSource([this] { return random_.load(); });
        ASSERT_EQ(service_->LoadConfigFile("", ""), 1);
        ASSERT_EQ(service_->Start(), 1);
        // A client finds the pipes only once the service thread has made them.
        std::string commandPipe = folders_.runtime() + "/pipe/" + config_.pipeScToSvc;
        ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(commandPipe); }));
    }
    void StopService() {
        if (!service_) return;
        sessions_.ReleaseAll();
        service_->Stop();
        service_.reset();
    }

    // A client with both pipes open; the steps follow.
    qvtest::PipePeer Client(std::vector<std::string> steps) {
        steps.insert(steps.begin(), {"open-send=" + FullPipe(config_.pipeScToSvc),
                                     "open-recv=" + FullPipe(config_.pipeSvcToSc)});
        return qvtest::PipePeer(steps);
    }
    // The peer's next line that is not a mere "SENT n".
    static std::string Next(qvtest::PipePeer& peer) {
        for (;;) {
            std::string line = peer.Next();
            if (!line.starts_with("SENT ") && !line.starts_with("OPEN ")) return line;
        }
    }

    std::string LogText() const {
        return qv::platform::Utf16LeToUtf8(qvtest::ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"))
            .value_or("");
    }
    static size_t CountOf(const std::string& text, const std::string& needle) {
        size_t count = 0;
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
        return count;
    }
    std::string ConfigFile(const std::string& name) const {
        return qvtest::ReadFileBytes(configDir_.Sub(name));
    }

    template <class Predicate>
    static bool Eventually(Predicate predicate, std::chrono::milliseconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!predicate()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // Several ticks pass on the service thread.
    void LetTicksPass() const { std::this_thread::sleep_for(tick_ * 8); }

    qvtest::IsolatedFolders folders_;
    qvtest::ScopedEnv machineId_{"QUVONET_MACHINE_ID_FILE", folders_.root() + "/machine-id"};
    qvtest::TempDir configDir_;
    qvtest::SampleConfig config_;
    SessionRecorder sessions_;
    qv::platform::ManualClock clock_;
    std::chrono::milliseconds tick_{25};
    std::atomic<uint32_t> random_{0};
    std::unique_ptr<CZRService> service_;
};

}  // namespace svctest
