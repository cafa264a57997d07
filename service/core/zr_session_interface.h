#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/config_connection_con_info.h"
#include "common/config_user_proxy_info.h"
#include "common/config_zr_client_client_info.h"
#include "common/config_zr_client_network_info.h"
#include "common/config_zr_client_time_info.h"
#include "service/core/zr_session_owner.h"
#include "service/core/zr_thread.h"

// A session's status (SetSessionStatus): what a STATUS request finds, and the messages
// each one sends when it is set.
inline constexpr int32_t ZRSESSION_STATUS_CREATED = 0;        // none
inline constexpr int32_t ZRSESSION_STATUS_CONNECTING = 1;     // CONNECTING
inline constexpr int32_t ZRSESSION_STATUS_CONNECTED = 2;      // INFORMATION 1003, CONNECTED
inline constexpr int32_t ZRSESSION_STATUS_DISCONNECTING = 3;  // INFORMATION 1004, DISCONNECTING
inline constexpr int32_t ZRSESSION_STATUS_DISCONNECTED = 4;   // INFORMATION of the result, DISCONNECTED
inline constexpr int32_t ZRSESSION_STATUS_WAIT_ANSWER = 5;    // QUERY: a certificate question waits
inline constexpr int32_t ZRSESSION_STATUS_CONNECTING_ZR = 7;  // INFORMATION 1001, then connecting again
inline constexpr int32_t ZRSESSION_STATUS_CONFIGURATION = 8;  // INFORMATION 1002, then connecting again

// What a session's end asks of the service (GetExitNextCommand).
inline constexpr int ZRSESSION_NEXT_NORMAL_EXIT = 0;  // no reconnect
inline constexpr int ZRSESSION_NEXT_RETRY = 1;        // reconnect after the retry delay
inline constexpr int ZRSESSION_NEXT_ERR_EXIT = 2;     // no reconnect
inline constexpr int ZRSESSION_NEXT_QUERY = 3;        // reconnect at once when a certificate was accepted

// Disconnect reasons: indexes of DISCONNECT_REASON_NAMES.
inline constexpr uint32_t ZRSESSION_REASON_NORMAL = 0;
inline constexpr uint32_t ZRSESSION_REASON_DISABLE = 1;
inline constexpr uint32_t ZRSESSION_REASON_AUTHERROR = 2;
inline constexpr uint32_t ZRSESSION_REASON_CONNECTERR = 3;
inline constexpr uint32_t ZRSESSION_REASON_SERVER = 4;
inline constexpr uint32_t ZRSESSION_REASON_LINK_DISC = 5;

// Message numbers of the INFORMATION messages that the service core and the stand-in
// session send; the user interface has a text for each.
inline constexpr uint32_t IDS_MSG_CONNECTING_ZR = 1001;    // connecting to the virtual network
inline constexpr uint32_t IDS_MSG_CONFIGURATION = 1002;    // configuring the virtual network
inline constexpr uint32_t IDS_MSG_CONNECTED = 1003;        // connected, with the address
inline constexpr uint32_t IDS_MSG_DISCONNECTING = 1004;    // disconnecting
inline constexpr uint32_t IDS_MSG_DISCONNECTED = 1005;     // disconnected from the virtual network
inline constexpr uint32_t IDS_MSG_TLS_AUTH_ERROR = 1012;   // TLS authentication failed
inline constexpr uint32_t IDS_MSG_INTERNAL_ERROR = 1014;   // internal error of the service
inline constexpr uint32_t IDS_MSG_SESSION_MAX = 1029;      // the maximum number of sessions is reached
inline constexpr uint32_t IDS_MSG_CONN_NOT_FOUND = 2208;   // no connection of that name, with the name
inline constexpr uint32_t IDS_MSG_CONN_CONNECTING = 2209;  // that connection is connecting already

// What a session works on: copies that the service thread takes from its documents when
// it creates the session, so that a CONFCHANGE, SETCONFUSER or SETCONFCONN never changes
// what a running session reads.
struct ZRSessionSettings {
    std::string name;          // the connection name
    bool force = false;        // CONNECT with "FORCE"
    bool keepConnect = false;  // chooses the column of the result table
    CConfigConnectionConInfo connection;
    CConfigUserProxyInfo proxy;
    CConfigZRClientClientInfo client;    // the adapters' name and hardware id
    CConfigZRClientNetworkInfo network;  // MTU, routedupl
    CConfigZRClientTimeInfo time;        // keepalive
};

// A certificate question that waits for the user's ANSWER.
struct ZRSessionQuery {
    uint32_t messageId = 0;       // 1010, 1027 or 1032
    std::string certificateText;  // four lines, each ended by "\r\n"
};

// A session as the service core sees it: the thread of one active connection, a child of
// the service thread. The service makes it through its session factory on the service
// thread and starts it there at once (Start registers it as a child before its thread
// runs, so a second CONNECT in the same breath finds it). The session reports its
// progress through its owner's Send... operations and ends by itself or when stopped
// (DISCONNECT, the service's end).
//
// The service thread calls the getters and AnswerSession at any time while the session
// is its child, so they must be safe against the session's own threads; it asks
// GetExitNextCommand, GetCertificateAnswer and GetKeepConnect once the thread has ended.
class CZRSessionInterface : public CZRThread {
public:
    explicit CZRSessionInterface(CZRSessionOwner& owner);

    virtual std::string GetName() const = 0;
    // One of ZRSESSION_STATUS_...
    virtual int32_t GetSessionStatus() const = 0;
    // The address the server assigned, as CONNECTED carries it; empty before.
    virtual std::string GetAddressText() const = 0;
    // The reason that DISCONNECTED carries (ZRSESSION_REASON_...), once the session ends.
    virtual uint32_t GetDisconnectReason() const = 0;
    // The certificate question while one waits for its answer.
    virtual std::optional<ZRSessionQuery> GetPendingQuery() const = 0;
    // The user's answer to the certificate question (yes 1: accept); 1 when passed on.
    virtual int AnswerSession(int yes) = 0;

    // ZRSESSION_NEXT_...
    virtual int GetExitNextCommand() = 0;
    // The user accepted a certificate in this session.
    virtual bool GetCertificateAnswer() const = 0;
    virtual bool GetKeepConnect() const = 0;

protected:
    CZRSessionOwner& GetOwner() const { return m_owner; }

private:
    CZRSessionOwner& m_owner;
};

// Makes the session of a connection, not yet started; null when it cannot be made.
using ZRSessionFactory = std::function<std::unique_ptr<CZRSessionInterface>(
    CZRSessionOwner& owner, const ZRSessionSettings& settings)>;
