#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/config_connection_con_info.h"
#include "common/config_user_proxy_info.h"
#include "net/protocol/zr_client_interface.h"
#include "net/socket/ssl_cert_data.h"
#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "service/core/zr_thread.h"

class CZRDriver;
class CZRPacket;
class CZRPacketList;
class CZRSendPacketList;

// What the server link needs of its session. The session implements it; the server link
// holds a reference for its whole life, so the session must outlive it.
//
// Threads: the operations marked "any thread" are called from the server link's own
// thread, the tunnel client's receive thread and the interface watcher as well as from
// the session's thread, so the session keeps them safe against each other. The others
// run on the session's thread (inside CZRServerCom::Connect).
class CZRServerComSession {
public:
    virtual ~CZRServerComSession() = default;

    // The session's result code (group << 16 | index). Any thread.
    virtual void SetResultCode(uint32_t code) = 0;
    virtual uint32_t GetResultCode() const = 0;
    // One of ZRSESSION_STATUS_... (the server link sets 8, configuration, after the
    // login; the watcher reads it). Any thread.
    virtual void SetSessionStatus(int32_t status) = 0;
    virtual int32_t GetSessionStatus() const = 0;
    // The text argument of the final INFORMATION message. Any thread.
    virtual void SetReasonText(const std::string& text) = 0;
    // Sets the connect-finished event; 1 on success.
    virtual int Connected() = 0;
    // Asks the user about a certificate (text: four lines each ended by "\r\n"; message
    // 1010, 1027 or 1032) and blocks until the answer or the session's stop; 1 when the
    // user accepted.
    virtual int WaitAnserCA(const std::string& certificateText, uint32_t messageId) = 0;
    // 1 after the user accepted a certificate in this session, 0 after a refusal.
    virtual void SetCertificateAnswer(int accepted) = 0;
    // The service's lists of connections whose broker or server certificate the user
    // accepted.
    virtual void AddAcceptedBrokerCert(const std::string& name) = 0;
    virtual bool IsAcceptedBrokerCert(const std::string& name) const = 0;
    virtual void AddAcceptedServerCert(const std::string& name) = 0;
    virtual bool IsAcceptedServerCert(const std::string& name) const = 0;
    // For the adapter frame path's local answers: the assigned address and the adapter's
    // second address (the private IPv4 address in the IPv6 mode; empty when none), the
    // DNS servers for the adapter, and the route lines of the IPv4 mode.
    virtual void SetAdapterAddresses(const std::string& address, const std::string& secondAddress) = 0;
    virtual void SetAdapterDNSList(const std::vector<std::string>& servers) = 0;
    virtual void SetAdapterRouteList(const std::vector<std::string>& routes) = 0;
    // The service's 32-character AntiOverlapString and the folder that holds the
    // configuration files (the CA bundle lies in its "cert" subfolder).
    virtual std::string GetAntiOverlapString() const = 0;
    virtual std::string GetConfigFolder() const = 0;
};

// Error codes of the server link.
inline constexpr HRESULT ZRSERVERCOM_E_NOT_INITIALIZED = 0x80000007;
inline constexpr HRESULT ZRSERVERCOM_E_NO_PACKET = 0x80100006;
inline constexpr HRESULT ZRSERVERCOM_E_NO_PACKET_LIST = 0x80100007;
inline constexpr HRESULT ZRSERVERCOM_E_THREAD_INIT = 0x80200007;
inline constexpr HRESULT ZRSERVERCOM_E_ADD_EVENT_BIT = 0x00200000;

// Returns of InnerConnect.
inline constexpr int ZRSERVERCOM_INNER_CONNECTED = 0;
inline constexpr int ZRSERVERCOM_INNER_FAILED = 1;
inline constexpr int ZRSERVERCOM_INNER_NEXT_BROKER = 2;
inline constexpr int ZRSERVERCOM_INNER_RETRY = 3;

// The child thread of one session that owns its tunnel client: it configures the client,
// asks the broker and logs in (trying a second broker when the first cannot be reached),
// turns every failure into the session's result code, asks the user about untrusted
// certificates through the session, gives the adapter the assigned address, routes and DNS
// servers, and then moves frames between the client and the session's packet lists. A
// watcher thread ends the link when the local interface that carries it goes down.
//
// Order: construct, the five setters, SetupClient(0), Connect() (session's thread); on
// success the session starts this thread (Start) and later stops it (Stop, after
// SetStopping(true)).
class CZRServerCom : public CZRThread {
public:
    static constexpr std::chrono::milliseconds WATCH_INTERVAL{2000};
    static constexpr std::chrono::milliseconds WATCHER_JOIN_LIMIT{2000};

    CZRServerCom(CZRThread* parent, CZRServerComSession& session);
    ~CZRServerCom() override;

    // Not owned; each must outlive this object.
    void SetConnectionInfo(const CConfigConnectionConInfo* connection) { m_connection = connection; }
    void SetProxyInfo(const CConfigUserProxyInfo* proxy) { m_proxy = proxy; }
    void SetDriver(CZRDriver* driver) { m_driver = driver; }
    void SetRecvPacList(CZRPacketList* list) { m_recvList = list; }
    void SetSendPacList(CZRSendPacketList* list) { m_sendList = list; }
    // Set by the session before it stops this thread: the end of the link is then an
    // ordered stop.
    void SetStopping(bool stopping) { m_stopping = stopping; }

    // Makes and configures the client (kind nonzero: hub client, zero: PPP client); false
    // only when the client could not be made.
    bool SetupClient(int kind);
    // Broker, login and the adapter's configuration; 1 on success, 0 on failure (the
    // session's result code says why).
    int Connect();
    // One login attempt: ZRSERVERCOM_INNER_...
    int InnerConnect();
    int SetROUTE();
    int SetDNS();

    // The client's frame callback (user: this object); null when the link ended.
    static void RecvZRFrame(Kvor::ZR::Protocol::ZRFrameBuffer* frame, void* user);
    void OnRecvFrame(const Kvor::ZR::Protocol::ZRFrameBuffer* frame);
    int SendPacket(CZRPacket* packet);
    int OnSend();
    // The interface watcher's body (its own thread).
    void CheckIFThread();
    int OnZRExit();

    int Pause() override;
    int Restart() override;
    int OnStop() override;
    int InitThread() override;
    void ExitThread() override;

    int SetCACert();
    static bool ReadFileData(const std::string& name, std::string& text);
    // The system proxy: from https_proxy, HTTPS_PROXY, http_proxy or HTTP_PROXY (the
    // first that is set and not empty); false with empty host and port 0 when none gives
    // one.
    static bool GetIEProxySetting(std::string& host, uint16_t& port);
    void SetProxySetting();
    // The four lines shown with a certificate question, control characters removed.
    static std::string MakeCertText(const Kvor::Net::SSLCertData& record);

    // The address the server assigned (empty before the login) and whether it is IPv6.
    const std::string& GetIpAddress() const { return m_address; }
    bool IsIPv6() const { return m_isIPv6; }
    const Kvor::Net::SSLCertData& GetCertData() const { return m_certData; }
    Kvor::ZR::Protocol::CZRClientInterface* GetClient() const { return m_client.get(); }
    // Tests shorten the watcher's interval.
    void SetWatchInterval(std::chrono::milliseconds interval) { m_watchInterval = interval; }
    // Tests make the client themselves (shorter time limits); before SetupClient.
    using ClientFactory = std::function<std::unique_ptr<Kvor::ZR::Protocol::CZRClientInterface>(bool hub)>;
    void SetClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }

private:
    // The tunnel client's frame counts, on the debugger output, as the link goes.
    void ReportFrameCounts() const;
    static int OnZRExitCallback(CZRThread* thread, qv::platform::WaitItem event);
    static int OnSendCallback(CZRThread* thread, qv::platform::WaitItem event);
    int ConnectSteps();
    bool ConfigureAdapter();
    int HandleConnectException();
    int HandleCertificateQuestion(const Kvor::Net::SSLCertData& record, int kind);
    void SetResultFromDriver();
    void OnLinkEnded();
    bool StartWatcher();
    void StopWatcher();
    // One look of the watcher; false when it ends.
    bool WatchOnce();
    void DisconnectClient();
    // Disconnects the client (joining its threads), stops and joins the watcher, then
    // closes the events; once is enough, more is harmless.
    void Teardown();

    CZRServerComSession& m_session;
    qv::platform::Thread m_watcher;
    std::mutex m_watcherLock;  // m_watcher: started by the session's thread, joined by others
    std::atomic<bool> m_stopping{false};
    const CConfigConnectionConInfo* m_connection = nullptr;
    const CConfigUserProxyInfo* m_proxy = nullptr;
    CZRPacketList* m_recvList = nullptr;
    CZRSendPacketList* m_sendList = nullptr;
    CZRDriver* m_driver = nullptr;
    std::optional<qv::platform::Event> m_hExitEvent;
    std::optional<qv::platform::Event> m_hWatcherStopEvent;
    std::string m_address;
    bool m_isIPv6 = false;
    std::unique_ptr<Kvor::ZR::Protocol::CZRClientInterface> m_client;
    int m_kind = 0;
    Kvor::Net::SSLCertData m_certData;
    std::atomic<std::chrono::milliseconds> m_watchInterval{WATCH_INTERVAL};
    ClientFactory m_clientFactory;
};
