#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/log_output.h"
#include "platform/base/event.h"
#include "service/zr_thread.h"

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

// The one central object of the service: its thread owns the configuration, the pipe
// channel to the user interface and the sessions (its children), and runs a
// one-second tick.
class CZRService : public CZRThread {
public:
    CZRService();
    ~CZRService() override;

    int InitThread() override;
    void ExitThread() override;
    int OnStop() override;
    int OnTimer() override;

    // Loads qvclient.dat, connection.dat and user.dat, or the one named; 1 on success.
    int LoadConfigFile(const std::string& fileName, const std::string& extra);
    int OnEvent(qv::platform::WaitItem event);
    // Connects every keep-connect connection without a session, or the named one.
    int AutoConnect(const std::string& name);

    CLogOutput& GetLog() { return m_log; }
    uint32_t GetMaxSessions() const { return m_maxSessions; }

private:
    static int OnEventCallback(CZRThread* thread, qv::platform::WaitItem event);
    void ReadRegistryValues();
    void LogBanner();
    void ApplyInterimLogSettings();

    std::optional<qv::platform::Event> m_hAutoConnectEvent;
    bool m_autoConnectPending = false;
    CLogOutput m_log;
    uint32_t m_maxSessions = 1;
    int m_informationLogging = 1;
};

// A new identifier: 32 lower-case hexadecimal digits from the system's cryptographic
// random source.
std::string MakeAntiOverlapString();
// A stored identifier is used only when it is exactly 32 characters without CR, LF or NUL.
bool IsUsableAntiOverlapString(const std::string& text);
// The banner's file version of a program: "(a.b.c.d)", or "unknown" without a record.
std::string GetProgramFileVersionText(const std::string& path);
