#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CConfigZRClient;
class CConfigConnectionList;

// The control server the install report goes to: the IPv6 one when the first
// connection uses IPv6, else the IPv4 one (also when there is no connection yet, as
// after a first installation).
std::string InstallReportBaseUrl(CConfigZRClient& client, CConfigConnectionList& connections);

// The install report to the control server, sent on a thread of its own. The thread
// touches nothing but the state it shares with this object, so the dialog that started
// it may go on, or go, while the request is under way. Destroying the object cuts a
// request under way short and joins the thread.
class CInstallReport {
public:
    CInstallReport();
    ~CInstallReport();
    CInstallReport(const CInstallReport&) = delete;
    CInstallReport& operator=(const CInstallReport&) = delete;

    // Starts the request "installReport" to the base URL (once).
    void Start(const std::string& baseUrl);
    bool Started() const { return m_thread.joinable(); }
    // Waits until the request is over, up to the limit: true when it is.
    bool WaitDone(std::chrono::milliseconds limit) const;
    bool Done() const;
    // The request's result code (0 until it is over).
    int GetResultCode() const;

private:
    struct State {
        std::mutex mutex;
        std::condition_variable over;
        bool done = false;
        int result = 0;
        std::atomic<bool> stop{false};
    };

    static void Run(std::shared_ptr<State> state, std::string baseUrl);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
