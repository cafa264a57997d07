#pragma once

// The tray program in the test's own process on a sample installation: the real qvsc.so
// registered into an isolated registry store and created through CoCreateInstance, a
// scripted service on the server end of its pipes, the recording tray, a fake launcher
// that records its starts, scripted message boxes, and start-up waits that can run on a
// clock of the test's own.

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/launcher_start.h"
#include "app/sca_environment.h"
#include "app/zr32_sca_app.h"
#include "app/zr32_sca_dlg.h"
#include "platform/base/clock.h"
#include "platform/base/text.h"
#include "platform/com/co_create.h"
#include "platform/tray/recording_tray.h"
#include "platform/ui/event_loop.h"
#include "platform/ui/scripted_prompt.h"
#include "tests/sclib/scripted_service.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"

namespace qvtest {

using namespace std::chrono_literals;

// Window names ("QVApplication") are abstract sockets of the network namespace: each test
// process takes a namespace of its own before its tests run, so that neither parallel
// tests nor a tray program running on this machine hold the name it claims.
inline bool TakePrivateNetworkNamespace() {
    if (::unshare(CLONE_NEWNET) == 0) return true;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
    auto write = [](const char* path, const std::string& text) {
        int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        bool ok = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) ::close(fd);
        return ok;
    };
    write("/proc/self/setgroups", "deny");
    return write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
           write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
}

inline bool NamesArePrivate() {
    static const bool taken = TakePrivateNetworkNamespace();
    return taken;
}

// Records the launcher's starts; each start runs the test's action, if any.
class FakeLauncher : public CLauncherStart {
public:
    bool Start(const std::string& text, bool wait) override {
        std::function<void()> action;
        {
            std::lock_guard lock(mutex_);
            starts_.push_back(text + (wait ? " (waited)" : ""));
            action = action_;
        }
        if (action) action();
        return true;
    }
    void OnStart(std::function<void()> action) {
        std::lock_guard lock(mutex_);
        action_ = std::move(action);
    }
    std::vector<std::string> Starts() {
        std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> starts_;
    std::function<void()> action_;
};

// The built qvsc.so, loaded once and registered into the current registry store.
inline void* QvscModule() {
    static void* module = ::dlopen(qvtest::build::kQvscPath, RTLD_NOW);
    return module;
}

inline HRESULT RegisterQvscNow() {
    auto* registerServer =
        reinterpret_cast<qv::platform::com::DllRegisterServerFn>(::dlsym(QvscModule(), "DllRegisterServer"));
    return registerServer ? registerServer() : E_FAIL;
}

// Registration writes many keys, each made durable on its own: it is done once per
// process into a store of its own, which each test then gets a copy of.
inline HRESULT RegisterQvsc(const std::string& stateFolder) {
    static TempDir once;
    static const HRESULT registered = [] {
        ScopedEnv state("QUVONET_STATE_DIR", once.path());
        return RegisterQvscNow();
    }();
    if (registered != S_OK) return registered;
    std::filesystem::create_directories(stateFolder);
    std::filesystem::copy_file(once.Sub("registry"), stateFolder + "/registry",
                               std::filesystem::copy_options::overwrite_existing);
    return S_OK;
}

inline HRESULT QvscCanUnloadNow() {
    auto* canUnload =
        reinterpret_cast<qv::platform::com::DllCanUnloadNowFn>(::dlsym(QvscModule(), "DllCanUnloadNow"));
    return canUnload ? canUnload() : E_FAIL;
}

class ScaAppFixture : public ::testing::Test {
protected:
    static constexpr const char* kCommandPipe = "qvsctosvc";
    static constexpr const char* kReplyPipe = "qvsvctosc";

    void SetUp() override {
        if (!NamesArePrivate())
            GTEST_SKIP() << "cannot take a network namespace of its own for the window name";
        std::filesystem::create_directories(install_);
        config_.pipeScToSvc = kCommandPipe;
        config_.pipeSvcToSc = kReplyPipe;
        Configure(config_);
        ASSERT_TRUE(WriteSampleConfiguration(install_, config_));
        if (withLanguages_) {
            for (const char* language : {"1033", "1041"}) {
                std::filesystem::create_directories(install_ + "/" + language);
                std::filesystem::copy_file(
                    std::string(qvtest::build::kSourceDir) + "/res/" + language + "/qvres.dll",
                    install_ + "/" + language + "/qvres.dll");
            }
        }
        ASSERT_NE(QvscModule(), nullptr) << ::dlerror();
        if (registered_) {
            ASSERT_EQ(RegisterQvsc(folders_.state()), S_OK);
        }
        qv::platform::SetUserPrompt(prompt_);
    }

    void TearDown() override {
        if (app_) app_->ExitInstance();
        app_.reset();
        service_.Stop();
        qv::platform::SetUserPrompt(nullptr);
    }

    virtual void Configure(SampleConfig&) {}

    // The waits of the start-up on the real clock, or on the test's own (which a wait
    // moves on at once).
    ScaEnvironment Environment(bool ownClock) {
        ScaEnvironment environment;
        environment.tray = &tray_;
        environment.launcher = &launcher_;
        environment.serviceProcessRuns = [this] { return serviceProcess_.load(); };
        if (ownClock) {
            environment.clock = &clock_;
            environment.sleep = [this](std::chrono::milliseconds wait) {
                Slept(wait);
                clock_.Advance(wait);
            };
        } else {
            environment.clock = &qv::platform::SteadyClock::System();
            environment.sleep = [this](std::chrono::milliseconds wait) {
                Slept(wait);
                std::this_thread::sleep_for(wait);
            };
        }
        return environment;
    }

    // InitInstance of a fresh application object; its result.
    bool Start(bool ownClock = true) {
        app_ = std::make_unique<CZr32ScaApp>(loop_);
        return app_->InitInstance({install_, Environment(ownClock)});
    }

    CZr32ScaDlg* Dialog() { return app_ ? app_->GetMainDialog() : nullptr; }

    // Runs the event loop until the check holds.
    template <class Check>
    bool RunUntil(Check check, std::chrono::milliseconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!check()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            loop_.RunUntilIdle();
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    // The waits the start-up asked for, in order.
    std::vector<std::chrono::milliseconds> Sleeps() {
        std::lock_guard lock(sleepMutex_);
        return sleeps_;
    }

    std::string LogText() {
        auto text = qv::platform::Utf16LeToUtf8(ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"));
        return text.value_or("");
    }

    // The tray operations by kind ("add", "modify", "delete") in order.
    std::vector<std::string> TrayOperationKinds() {
        std::vector<std::string> kinds;
        for (const auto& op : tray_.Operations()) {
            switch (op.operation) {
                case qv::platform::TrayOperation::kAdd:
                    kinds.push_back("add");
                    break;
                case qv::platform::TrayOperation::kModify:
                    kinds.push_back("modify");
                    break;
                case qv::platform::TrayOperation::kDelete:
                    kinds.push_back("delete");
                    break;
            }
        }
        return kinds;
    }

    // The commands the service received, each without its final empty line.
    std::vector<std::string> Commands() {
        std::vector<std::string> commands;
        while (auto command = service_.NextCommand(0ms)) commands.push_back(*command);
        return commands;
    }

    IsolatedFolders folders_;
    ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    ScopedEnv lcAll_{"LC_ALL", ""};
    std::string install_ = folders_.root() + "/install";
    SampleConfig config_;
    bool withLanguages_ = true;
    bool registered_ = true;
    qv::platform::EventLoop loop_;
    qv::platform::RecordingTray tray_;
    FakeLauncher launcher_;
    std::atomic<bool> serviceProcess_{false};
    qv::platform::ManualClock clock_;
    std::shared_ptr<qv::platform::ScriptedPrompt> prompt_ = std::make_shared<qv::platform::ScriptedPrompt>();
    ScriptedService service_{kCommandPipe, kReplyPipe};
    std::unique_ptr<CZr32ScaApp> app_;

private:
    void Slept(std::chrono::milliseconds wait) {
        std::lock_guard lock(sleepMutex_);
        sleeps_.push_back(wait);
    }

    std::mutex sleepMutex_;
    std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace qvtest
