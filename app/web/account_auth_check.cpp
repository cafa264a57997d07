/*
 * Asks the account service in repeated passes on a thread of its own and posts everything that
 * touches the owner to the user-interface loop. CheckAccountAuth is the thread's body; OnUi
 * carries a function over and brings its answer back, and Pause spaces the passes. Both wait on
 * the condition variable in Shared, which Stop signals: Stop blocks the user-interface thread
 * while it joins, so a posted task could not run and answer in that time.
 */
#include "app/web/account_auth_check.h"

#include "app/web/account_json.h"
#include "app/web/web_action_request.h"
#include "common/log_output.h"
#include "platform/ui/event_loop.h"

// Owned jointly by the check and its posted tasks, so a task that runs after the check is gone
// still finds the mutex and the stop flag.
struct CAccountAuthCheck::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
};

CAccountAuthCheck::CAccountAuthCheck(qv::platform::EventLoop& loop, Owner owner, CLogOutput* log,
                                     std::chrono::milliseconds passWait)
    : m_loop(loop), m_owner(std::move(owner)), m_log(log), m_passWait(passWait) {}

CAccountAuthCheck::~CAccountAuthCheck() { Stop(); }

void CAccountAuthCheck::Start(const std::string& baseUrl) {
    Stop();
    // A fresh block for each run: tasks left over from the last one keep their own block, where
    // stop stays set.
    m_shared = std::make_shared<Shared>();
    m_thread = std::thread([this, baseUrl] {
        CheckAccountAuth(baseUrl);
        m_shared->done = true;
    });
}

void CAccountAuthCheck::Stop() {
    if (m_shared) {
        // Set under the mutex, or a waiter could test the flag, miss the notice and sleep on. The
        // lock ends before the join because the woken thread needs it.
        std::lock_guard lock(m_shared->mutex);
        m_shared->stop = true;
        m_shared->changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
}

bool CAccountAuthCheck::Running() const { return m_shared && !m_shared->done && !m_shared->stop; }

template <class T>
std::optional<T> CAccountAuthCheck::OnUi(std::function<T()> work) {
    struct Slot {
        std::optional<T> value;
        bool done = false;
    };
    std::shared_ptr<Shared> shared = m_shared;
    auto slot = std::make_shared<Slot>();
    // The task runs on the user-interface thread, where Stop runs too: once a stop was
    // asked for, the owner's functions are not called any more.
    auto posted = m_loop.PostTask([shared, slot, work = std::move(work)] {
        std::optional<T> value;
        if (!shared->stop) value = work();
        std::lock_guard lock(shared->mutex);
        slot->value = std::move(value);
        slot->done = true;
        shared->changed.notify_all();
    });
    if (!posted) return std::nullopt;
    std::unique_lock lock(shared->mutex);
    shared->changed.wait(lock, [&] { return slot->done || shared->stop; });
    if (!slot->done) return std::nullopt;
    return std::move(slot->value);
}

bool CAccountAuthCheck::Pause() {
    std::unique_lock lock(m_shared->mutex);
    return !m_shared->changed.wait_for(lock, m_passWait, [&] { return m_shared->stop.load(); });
}

void CAccountAuthCheck::CheckAccountAuth(const std::string& baseUrl) {
    CWebActionRequest request(m_log);
    request.SetBaseUrl(baseUrl);
    request.SetStopFlag(&m_shared->stop);
    for (int pass = 0; pass < PASSES; ++pass) {
        std::optional<Account> account = OnUi<Account>(m_owner.readAccount);
        if (!account || !account->connected) return;
        bool pending = false;
        if (!account->email.empty() && !account->password.empty()) {
            request.SetCredentials(account->email, account->password);
            int result = request.GetProperties();
            LogInfo(m_log, LOG_CAT_CLIENT, "SCAPP:{CZr32ScaDlg::CheckAccountAuth} pass %d getProperties()=%d",
                    pass + 1, result);
            if (result == 200) {
                if (ReadAccountJsonText(request.GetPayload(), "auth") == "Y") {
                    OnUi<bool>([this] {
                        m_owner.showVerified();
                        return true;
                    });
                    return;
                }
                // Only a 200 without "Y" leads to the pending note; other results just use up the
                // pass.
                pending = true;
            }
        }
        std::optional<bool> connected = OnUi<bool>([this, pending] {
            if (!m_owner.isConnected()) return false;
            if (pending) m_owner.showPending();
            return true;
        });
        // The pause follows the last pass too: with 60000 ms the disconnect comes after five
        // waits, about five minutes at the earliest.
        if (!connected.value_or(false) || !Pause()) return;
    }
    OnUi<bool>([this] {
        m_owner.disconnect();
        return true;
    });
}
