#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class CLogOutput;

namespace qv::platform {
class EventLoop;
}

// The check that the connected user's account is verified, after each connection: up to
// five passes a minute apart ask the account service for the account's properties.
// "auth" = "Y" ends it with the verified note; a pass that finds the account not (yet)
// verified shows the pending note; after the fifth pass without "Y" (failed requests
// count as passes) the connection is ended.
//
// The thread makes only the HTTP requests. Everything else (whether the connection is
// still up, the user name and password, the notes, the disconnect) runs on the
// user-interface thread through the owner's functions, posted to its loop; a pass waits
// for the answer, and a stop ends every wait. The thread is joined when the check is
// stopped, replaced or destroyed.
class CAccountAuthCheck {
public:
    // What a pass needs to know, read on the user-interface thread.
    struct Account {
        bool connected = false;
        std::string email;
        std::string password;
    };

    // The owner's side; every function runs on the user-interface thread.
    struct Owner {
        // Whether the first connection is connected, and its user name and password
        // (counted afresh).
        std::function<Account()> readAccount;
        // Whether the first connection is still connected.
        std::function<bool()> isConnected;
        // The account is verified: the balloon and tooltip with the address.
        std::function<void()> showVerified;
        // The account is not verified yet: the note as tooltip and balloon.
        std::function<void()> showPending;
        // Five passes without verification: end the first connection.
        std::function<void()> disconnect;
    };

    static constexpr int PASSES = 5;
    static constexpr std::chrono::milliseconds PASS_WAIT{60000};

    CAccountAuthCheck(qv::platform::EventLoop& loop, Owner owner, CLogOutput* log = nullptr,
                      std::chrono::milliseconds passWait = PASS_WAIT);
    ~CAccountAuthCheck();
    CAccountAuthCheck(const CAccountAuthCheck&) = delete;
    CAccountAuthCheck& operator=(const CAccountAuthCheck&) = delete;

    // Starts a check against the control server at baseUrl; a check still running (an
    // older connection's) is stopped first. Call on the user-interface thread.
    void Start(const std::string& baseUrl);
    // Ends the running check and waits for its thread.
    void Stop();
    bool Running() const;

private:
    struct Shared;

    void CheckAccountAuth(const std::string& baseUrl);
    // Runs work on the user-interface thread and waits for it; nothing after a stop.
    template <class T>
    std::optional<T> OnUi(std::function<T()> work);
    // Waits the pause between passes; false when stopped meanwhile.
    bool Pause();

    qv::platform::EventLoop& m_loop;
    Owner m_owner;
    CLogOutput* m_log;
    std::chrono::milliseconds m_passWait;

    std::shared_ptr<Shared> m_shared;
    std::thread m_thread;
};
