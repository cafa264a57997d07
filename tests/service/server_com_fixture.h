/*
 * Gives tests of the server link its two surroundings: a session that records what it is told, and
 * clients whose waits are cut to a few seconds. FixtureSession stores each report under one mutex
 * and answers questions from preset fields without blocking. MakeQuickClient hands out
 * QuickPppClient objects, which shorten their own limits on construction and those of each broker
 * client they create. Eventually polls a condition, so a test can follow progress made on another
 * thread.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "net/protocol/broker_client.h"
#include "net/protocol/zr_ppp_client.h"
#include "platform/base/wait.h"
#include "service/core/zr_server_com.h"
#include "service/core/zr_session_interface.h"
#include "tests/net/ssl_test_util.h"
#include "tests/peers/tunnel_peer/tunnel_peer.h"
#include "tests/support/test_env.h"

namespace servercom_test {

using namespace std::chrono_literals;

// The session side of the server link as a test needs it: it records what the link
// tells it and answers certificate questions as told.
class FixtureSession : public CZRServerComSession {
public:
    explicit FixtureSession(std::string configFolder) : folder_(std::move(configFolder)) {}

    void SetResultCode(uint32_t code) override {
        std::lock_guard lock(m_);
        result_ = code;
        // The history keeps repeated and intermediate codes that result_ overwrites, so a test can
        // check the whole sequence.
        history_.push_back(code);
    }
    uint32_t GetResultCode() const override {
        std::lock_guard lock(m_);
        return result_;
    }
    void SetSessionStatus(int32_t status) override {
        std::lock_guard lock(m_);
        status_ = status;
        statuses_.push_back(status);
    }
    int32_t GetSessionStatus() const override {
        std::lock_guard lock(m_);
        return status_;
    }
    void SetReasonText(const std::string& text) override {
        std::lock_guard lock(m_);
        reason_ = text;
    }
    int Connected() override {
        std::lock_guard lock(m_);
        ++connected_;
        return 1;
    }
    // Answers at once with answer_, so a test must set that field before the link asks. The
    // question is recorded first and can be checked whatever the answer was.
    int WaitAnserCA(const std::string& text, uint32_t messageId) override {
        std::lock_guard lock(m_);
        questions_.push_back({messageId, text});
        return answer_;
    }
    void SetCertificateAnswer(int accepted) override {
        std::lock_guard lock(m_);
        certificateAnswer_ = accepted;
    }
    void AddAcceptedBrokerCert(const std::string& name) override {
        std::lock_guard lock(m_);
        brokers_.insert(name);
    }
    bool IsAcceptedBrokerCert(const std::string& name) const override {
        std::lock_guard lock(m_);
        return brokers_.count(name) != 0;
    }
    void AddAcceptedServerCert(const std::string& name) override {
        std::lock_guard lock(m_);
        servers_.insert(name);
    }
    bool IsAcceptedServerCert(const std::string& name) const override {
        std::lock_guard lock(m_);
        return servers_.count(name) != 0;
    }
    void SetAdapterAddresses(const std::string& address, const std::string& second) override {
        std::lock_guard lock(m_);
        address_ = address;
        second_ = second;
    }
    void SetAdapterDNSList(const std::vector<std::string>& servers) override {
        std::lock_guard lock(m_);
        dns_ = servers;
    }
    void SetAdapterRouteList(const std::vector<std::string>& routes) override {
        std::lock_guard lock(m_);
        routes_ = routes;
    }
    // A fixed 32-character value keeps runs repeatable. No lock is needed here or in
    // GetConfigFolder, as no method changes folder_ after construction.
    std::string GetAntiOverlapString() const override { return "0123456789abcdef0123456789ABCDEF"; }
    std::string GetConfigFolder() const override { return folder_; }

    struct Question {
        uint32_t messageId;
        std::string text;
    };

    // Mutable because the const getters lock it too. The fields below are open to tests, which
    // must hold this lock when they touch one while another thread may call the session.
    mutable std::mutex m_;
    std::string folder_;
    uint32_t result_ = 0;
    std::vector<uint32_t> history_;
    int32_t status_ = ZRSESSION_STATUS_CONNECTING;
    std::vector<int32_t> statuses_;
    std::string reason_;
    int connected_ = 0;
    int answer_ = 0;
    // Stays -1 until an answer is reported, which tells "never reported" apart from a reported 0.
    int certificateAnswer_ = -1;
    std::vector<Question> questions_;
    std::set<std::string> brokers_, servers_;
    std::string address_, second_;
    std::vector<std::string> dns_, routes_;
};

// A PPP client with the test's short time limits, the broker's included.
class QuickPppClient : public Kvor::ZR::Protocol::CZRPppClient {
public:
    // Limits the initializer does not name keep the defaults of their struct.
    QuickPppClient() { SetTimeLimits({.replyIdle = 1500ms, .replyTotal = 3s, .serverConnect = 3s}); }

protected:
    std::unique_ptr<Kvor::ZR::Protocol::CBrokerClient> CreateBrokerClient(const std::string& host,
                                                                          uint16_t port, bool useSSL,
                                                                          const std::string& path) override {
        // The base class builds the broker client and only its limits are replaced here, before
        // the caller gets it. The size limit has to be passed along with the two times, so the
        // class's own constant is used.
        auto broker = CZRPppClient::CreateBrokerClient(host, port, useSSL, path);
        broker->SetReplyLimits(800ms, 1500ms, Kvor::ZR::Protocol::CBrokerClient::REPLY_SIZE_LIMIT);
        return broker;
    }
};

// The flag is ignored: either value gives the same quick client.
inline std::unique_ptr<Kvor::ZR::Protocol::CZRClientInterface> MakeQuickClient(bool) {
    return std::make_unique<QuickPppClient>();
}

// Waits until the condition holds; false after the time.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(5ms);
    }
    // One last check after the deadline catches a condition that came true during the final sleep.
    // It also means that a limit of zero still tests the condition once.
    return condition();
}

}  // namespace servercom_test
