/*
 * Gives each test a client that is already initialized on its own sample installation, with a
 * scripted service at the other end of its pipes. SetUp writes the configuration and language
 * files first, because the client is initialized on that folder, and then opens the event queue to
 * all events. A test calls Link to start the service and connect, takes events with Take and waits
 * for log lines with LogShows. TearDown shuts the client down before the service.
 */
#pragma once

// A client object of the library on a sample installation whose pipes a scripted service
// serves: the configuration documents and the language folders in an isolated folder,
// the library's log read back, and the events taken from its queue.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "common/log_output.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/error_info.h"
#include "sclib/zr32_client_sc.h"
#include "sclib/zr32_sc_connection.h"
#include "sclib/zr32_sc_enum_connections.h"
#include "sclib/zr32_sc_event.h"
#include "sclib/zr32_sc_system.h"
#include "sclib/zr32_sc_updater.h"
#include "sclib/zr32sc_module.h"
#include "tests/sclib/scripted_service.h"
#include "tests/support/build_paths.h"
#include "tests/support/sample_config.h"
#include "tests/support/test_env.h"

namespace qvtest {

using namespace std::chrono_literals;

// An event as the user interface takes it: the caller's part (context, count) done.
struct TakenEvent {
    // 0 means that no event was taken.
    uint32_t code = 0;
    bool hasContext = false;
    std::string context;
    // Take has already released this reference, so the pointer is good for comparing. Calling
    // through it needs another reference that keeps the object alive.
    IUnknown* itf = nullptr;
};

class ClientFixture : public ::testing::Test {
protected:
    // The configuration and the scripted service both use these two names. If they differed, the
    // client and the service would never meet.
    static constexpr const char* kCommandPipe = "qvsctosvc";
    static constexpr const char* kReplyPipe = "qvsvctosc";

    void SetUp() override {
        config_.pipeScToSvc = kCommandPipe;
        config_.pipeSvcToSc = kReplyPipe;
        config_.connections = {{"home"}, {"office"}, {"接続"}};
        config_.connections[1].keepConnect = true;
        config_.connections[1].user = "bob@example.com";
        config_.connections[1].password = "office-secret";
        config_.connections[1].brokerNumber = 0;
        // Called after the defaults are set and before they are written, so an override can change
        // or replace any of them.
        Configure(config_);
        std::filesystem::create_directories(install_);
        ASSERT_TRUE(WriteSampleConfiguration(install_, config_));
        for (const char* language : {"1033", "1041"}) {
            std::filesystem::create_directories(install_ + "/" + language);
            std::filesystem::copy_file(
                std::string(qvtest::build::kSourceDir) + "/res/" + language + "/qvres.dll",
                install_ + "/" + language + "/qvres.dll");
        }
        ASSERT_EQ(qv::platform::com::MakeObject(client_), S_OK);
        // The client gets the address as a plain number, which keeps nothing alive. log_ is
        // therefore declared before client_ and outlives it.
        client_->SetLogOutObject(reinterpret_cast<uintptr_t>(&log_));
        ASSERT_EQ(client_->Initialize(Text(install_)), S_OK);
        ASSERT_EQ(client_->GetEventQueue()->SetEventMask(ZR32SC_EVENT_ALL), S_OK);
    }

    void TearDown() override {
        // client_ may be null here, since TearDown also runs after a failed assertion in SetUp.
        if (client_) client_->Uninitialize();
        client_.Reset();
        service_.Stop();
        SetScLog(nullptr);
    }

    // A fixture's own installation.
    virtual void Configure(SampleConfig&) {}

    // Starts the scripted service and links the client to it.
    void Link() {
        // The service has to be listening before the client connects. A failed ASSERT leaves only
        // this helper, so the calling test goes on unless it checks for a fatal failure.
        ASSERT_TRUE(service_.Start());
        ASSERT_EQ(client_->ConnectService(), S_OK);
        ASSERT_TRUE(service_.WaitConnected());
    }

    // The text stays owned by texts_ until the fixture is destroyed, so the caller must not free
    // it.
    BSTR Text(const std::string& text) {
        texts_.push_back(qv::platform::com::UniqueBstr::FromUtf8(text));
        return texts_.back().Get();
    }

    qv::platform::com::ComPtr<CZr32SCConnection> Connection(const std::string& name) {
        return client_->GetEnumerator()->FindConnection(name);
    }

    // The next event within the time, or code 0.
    TakenEvent Take(uint32_t wait = 30000) {
        TakenEvent taken;
        uintptr_t context = 0, itf = 0;
        if (client_->GetEventQueue()->GetEvent(&taken.code, &context, &itf, wait) != S_OK) return {};
        // The context arrives as a number that holds a text, and the taker has to free it; owned
        // does so on return. A null context and an empty one both give "", which is why hasContext
        // is kept.
        qv::platform::com::UniqueBstr owned(reinterpret_cast<BSTR>(context));
        taken.hasContext = !owned.IsNull();
        taken.context = owned.Utf8();
        taken.itf = reinterpret_cast<IUnknown*>(itf);
        if (taken.itf) taken.itf->Release();
        return taken;
    }

    std::string LogText() {
        // The log is UTF-16. Text that can't be converted reads as empty, so LogShows simply tries
        // again.
        auto text = qv::platform::Utf16LeToUtf8(ReadFileBytes(folders_.documents() + "/Quvo/quvonet.log"));
        return text.value_or("");
    }
    bool LogShows(const std::string& needle, std::chrono::milliseconds limit = 30s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // The log is searched before the clock is checked, so even a limit of zero looks once.
        while (LogText().find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The order matters: install_ is built from folders_, and the environment is set before the
    // client exists. Destruction runs in reverse, so the client goes before all of these.
    IsolatedFolders folders_;
    ScopedEnv lang_{"LANG", "en_US.UTF-8"};
    ScopedEnv lcAll_{"LC_ALL", ""};
    std::string install_ = folders_.root() + "/install";
    SampleConfig config_;
    CLogOutput log_;
    ScriptedService service_{kCommandPipe, kReplyPipe};
    qv::platform::com::ComPtr<CZr32ClientSC> client_;
    std::vector<qv::platform::com::UniqueBstr> texts_;
};

}  // namespace qvtest
