#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/config_connection_list.h"
#include "common/config_user.h"
#include "common/config_zr_client.h"
#include "common/log_output.h"
#include "platform/base/clock.h"
#include "platform/base/event.h"
#include "service/core/zr_adapter_control.h"
#include "service/core/zr_session_interface.h"
#include "service/core/zr_session_owner.h"
#include "service/core/zr_thread.h"
#include "service/pipe_channel/pipe_protocol.h"
#include "service/pipe_channel/setconf_command.h"
#include "service/pipe_channel/zr_pipe_writer.h"
#include "service/pipe_channel/zr_sc_app_com.h"

// Registry keys and values the service reads when its object is made.
inline constexpr const char* SERVICE_REG_KEY = "SOFTWARE\\KES_TAM\\Quvonet";
inline constexpr const char* SERVICE_REG_SVC_KEY = "SOFTWARE\\KES_TAM\\Quvonet\\svc";
inline constexpr const char* SERVICE_REG_MAX_SESSIONS = "MaxSessions";
inline constexpr const char* SERVICE_REG_ANTI_OVERLAP = "AntiOverlapString";
inline constexpr const char* SERVICE_REG_LOG_NAME = "LogName";
inline constexpr const char* SERVICE_REG_LOG_LEVEL = "LogLevel";
inline constexpr const char* SERVICE_REG_REDIRECT = "Redirect";
inline constexpr size_t ANTI_OVERLAP_LENGTH = 32;

// String ids of the banner.
inline constexpr uint32_t IDS_PRODUCT_NAME = 136;
inline constexpr uint32_t IDS_SERVICE_NAME = 138;

// Error codes of the service core.
inline constexpr HRESULT ZRSERVICE_E_REFUSED =
    0x80010003;  // connection not found, or sessions at their maximum
inline constexpr HRESULT ZRSERVICE_E_ALLOC = 0x80000006;   // a session could not be made
inline constexpr HRESULT ZRSERVICE_E_STATUS = 0x8000000b;  // STATUS of a session in a status without message
inline constexpr HRESULT ZRSERVICE_E_THREAD = 0x80100002;  // the pipe writer could not be started

// The file names that CONFCHANGE names.
inline constexpr const char* SERVICE_CLIENT_FILE = "qvclient.dat";
inline constexpr const char* SERVICE_CONNECTION_FILE = "connection.dat";
inline constexpr const char* SERVICE_USER_FILE = "user.dat";

inline constexpr std::chrono::milliseconds SERVICE_TICK{1000};
inline constexpr std::chrono::milliseconds SERVICE_ADAPTER_RETRY{500};
inline constexpr uint64_t SERVICE_LOG_TRIM_BYTES = 1000000;
// A retry time that cannot be used (0 or less) is taken as this many seconds: retries
// after a few seconds each, never a storm of attempts against the broker.
inline constexpr int32_t RECONNECT_MIN_RETRY_SECONDS = 10;
// The random part of a reconnect delay is drawn from 0 to this value.
inline constexpr uint32_t RECONNECT_RANDOM_MAX = 32767;

// The delay of a reconnect in milliseconds: R + (r mod R) - R/2 with R the retry time in
// milliseconds and r a draw from 0 to RECONNECT_RANDOM_MAX, so within [R/2, 3R/2) for
// retry times up to 32 seconds and within [R/2, R/2 + 32767] beyond. retrySeconds must be
// above 0.
uint64_t ReconnectDelayMilliseconds(int32_t retrySeconds, uint32_t random);

// The one central object of the service: its thread owns the three configuration
// documents, the pipe channel to the user interface and the sessions (its children). It
// prepares the adapters at start, carries out the commands of the pipe, turns the
// sessions' progress into status messages, and starts sessions by itself: the
// keep-connect connections on the first tick, and connections whose session ended with a
// result that asks for another attempt, after a random delay around the retry time.
//
// Threads: the service thread runs the hooks, the events, the commands and the schedule,
// and alone touches the documents, the sessions and the reconnect list. The Send...
// operations and the accepted-certificate lists are for any thread (the sessions, which
// see the service as their CZRSessionOwner).
class CZRService : public CZRThread, public CZRSessionOwner {
public:
    CZRService();
    ~CZRService() override;

    // Before Start: what the service works with. The defaults are the adapters of the
    // driver (CZRDriver), the tunnel sessions (CZRSession), the system's monotonic clock, a one-second tick
    // and a random generator seeded from the system's random source.
    void SetAdapterControl(std::unique_ptr<CZRAdapterControl> control);
    void SetSessionFactory(ZRSessionFactory factory);
    void SetClock(const qv::platform::SteadyClock& clock) { m_clock = &clock; }
    // Draws from 0 to RECONNECT_RANDOM_MAX.
    void SetRandomSource(std::function<uint32_t()> random) { m_random = std::move(random); }
    void SetTickInterval(std::chrono::milliseconds tick) { m_tick = tick; }
    CZRSCAppCom& GetSCAppCom() { return m_scAppCom; }

    int InitThread() override;
    void ExitThread() override;
    int OnStop() override;
    int OnTimer() override;
    int OnChildStop(ZRThreadHandle childThread) override;

    // Loads qvclient.dat, connection.dat and user.dat (an empty name), or the one named;
    // 1 on success, also for a name that is none of the three.
    int LoadConfigFile(const std::string& fileName, const std::string& extra);
    int OnEvent(qv::platform::WaitItem event);
    int OnRecvPipe();

    CConfigConnectionConInfo* GetConfigConnection(const std::string& name);
    int ConnectSession(const std::string& name, int force, int keepConnect);
    int DisconnectSession(const std::string& name);
    int AnswerSession(const std::string& name, int yes);
    int SendSessionStatus(const std::string& name);

    // The start-up auto-connect and the reconnect schedule.
    int AutoConnect(const std::string& name);
    int SetReconnectTimer(const std::string& name, int keepConnect, int count, bool immediate);
    int RemoveReconnectEntry(const std::string& name);

    // CZRSessionOwner: the service thread is the sessions' parent.
    CZRThread* GetSessionParent() override { return this; }
    int SendConnecting(const std::string& name) override;
    int SendConnected(const std::string& name, const std::string& address) override;
    int SendDisConnecting(const std::string& name) override;
    int SendDisconnected(const std::string& name, uint32_t reasonIndex) override;
    int SendInformation(const std::string& name, uint32_t messageId, const std::string& text) override;
    int SendQuery(const std::string& name, uint32_t messageId, const std::string& certificateText) override;
    void AddAcceptedBrokerCert(const std::string& name, const ZRCertKey& certificate) override;
    bool IsAcceptedBrokerCert(const std::string& name, const ZRCertKey& certificate) const override;
    void AddAcceptedServerCert(const std::string& name, const ZRCertKey& certificate) override;
    bool IsAcceptedServerCert(const std::string& name, const ZRCertKey& certificate) const override;

    CLogOutput& GetLog() { return m_log; }
    uint32_t GetMaxSessions() const { return m_maxSessions; }
    // The number of reconnect entries (service thread, or after it ended).
    size_t GetReconnectCount() const { return m_reconnectSessionList.size(); }

private:
    struct ReconnectEntry {
        qv::platform::SteadyClock::time_point due;
        std::string name;
        int keepConnect = 0;
        bool started = false;
    };

    static int OnEventCallback(CZRThread* thread, qv::platform::WaitItem event);
    void ReadRegistryValues();
    void LogBanner();
    int PrepareAdapters();
    int CreatePipeChannel();
    int RunCommand(const PipeCommand& command);
    int SetConfUser(const std::vector<std::string>& lines);
    int SetConfConn(const std::vector<std::string>& lines);
    CZRSessionInterface* FindSession(const std::string& name) const;
    size_t SessionCount() const;
    void RunTickIfDue();
    int SendInformationLogged(const std::string& name, uint32_t messageId, const std::string& text,
                              bool logText);
    int SendConnectedLogged(const std::string& name, const std::string& address, bool logText);
    int SendDisConnectingLogged(const std::string& name, bool logText);
    int SendStatusOf(CZRSessionInterface& session);
    uint32_t NextRandom();

    CLogOutput m_log;  // first: the last to go
    CConfigZRClient m_clientConfig;
    CConfigConnectionList m_connectionConfig;
    CConfigUser m_userConfig;
    CZRSCAppCom m_scAppCom;
    CZRPipeWriter m_pipeWriter;  // after the channel: it goes first
    std::vector<ReconnectEntry> m_reconnectSessionList;
    std::optional<qv::platform::Event> m_hAutoConnectEvent;
    mutable std::mutex m_certLock;
    std::vector<std::pair<std::string, ZRCertKey>> m_acceptedBrokerCerts;
    std::vector<std::pair<std::string, ZRCertKey>> m_acceptedServerCerts;
    bool m_autoConnectPending = false;
    uint32_t m_maxSessions = 1;
    // Sessions that a user's DISCONNECT stopped: their end never schedules a reconnect.
    std::set<ZRThreadHandle> m_userDisconnected;
    std::unique_ptr<CZRAdapterControl> m_adapterControl;
    ZRSessionFactory m_sessionFactory;
    const qv::platform::SteadyClock* m_clock = &qv::platform::SteadyClock::System();
    std::function<uint32_t()> m_random;
    std::chrono::milliseconds m_tick = SERVICE_TICK;
    qv::platform::SteadyClock::time_point m_lastTick{};
};

// A new identifier: 32 lower-case hexadecimal digits from the system's cryptographic
// random source.
std::string MakeAntiOverlapString();
// A stored identifier is used only when it is exactly 32 characters without CR, LF or NUL.
bool IsUsableAntiOverlapString(const std::string& text);
// The banner's file version of a program: "(a.b.c.d)", or "unknown" without a record.
std::string GetProgramFileVersionText(const std::string& path);
