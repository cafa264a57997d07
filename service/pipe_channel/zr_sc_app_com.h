#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/named_pipe.h"
#include "platform/base/event.h"
#include "service/pipe_channel/pipe_protocol.h"
#include "service/zr_service_error.h"

inline constexpr HRESULT SCAPPCOM_E_ALLOC = 0x80000006;   // a pipe object could not be allocated
inline constexpr HRESULT SCAPPCOM_E_EXISTS = 0x80000007;  // a pipe exists already

inline constexpr uint32_t SCAPPCOM_RECV_BUFFER_BYTES = 1025;
// A message that has begun to arrive and is not whole after this long drops its client.
inline constexpr std::chrono::milliseconds SCAPPCOM_STALL_LIMIT{10000};
// How often a failed re-creation of the pipes is tried again.
inline constexpr std::chrono::milliseconds SCAPPCOM_RECREATE_RETRY{1000};

// The service's end of the channel to the client library: the server ends of the pipe
// it reads (commands) and of the pipe it writes (status messages), and the queue of
// outgoing messages that the pipe writer drains.
//
// Threads: the service thread creates, connects, reads and closes the pipes (and alone
// changes them, always under the pipe lock); any thread queues messages; the pipe writer
// (CZRPipeWriter) writes them and checks the pipes. A client that stops taking messages,
// or stalls in the middle of a command, is dropped by the writer: its connections are
// ended and the receive event wakes the service thread, whose next RecvPipe re-creates
// the pipes for the next client.
class CZRSCAppCom : public CZRServiceError {
public:
    CZRSCAppCom();
    ~CZRSCAppCom() override;

    // The events were made (the constructor's failure is in the error code).
    bool IsValid() const;

    // Creates both server ends ("\\.\pipe\" is put before a name that lacks it); 1 on success.
    int CreatePipe(const std::string& sendName, const std::string& recvName);
    // Closes and deletes both ends, the send end first.
    void ClosePipe();
    // Reads one command; 1 with a command to carry out. 0 otherwise, with the reason in
    // command.status: kNoMessage (nothing whole yet: not an error), kReadError (error code
    // set; a client that is gone or broke the protocol has been dropped and the pipes
    // re-created), kUnknownCommand, kMalformed.
    int RecvPipe(PipeCommand& command);
    // Queues one status message (SCAPP_MSG_...) with its lines: the queue length, 0 when no
    // user interface has connected (nothing queued), -1 for an unknown type.
    int AddSendMsg(uint32_t type, const std::vector<std::string>& lines);
    // Writes every queued message in order and empties the queue; 1 when all were written.
    int SendPipe();

    // For the service thread's event table: the receive event (a command can be read),
    // the two connect events (a client waits on that pipe). For the pipe writer: the send event.
    qv::platform::WaitItem GetRecvEvent() const { return m_recvEvent->AsWaitItem(); }
    qv::platform::WaitItem GetRecvConnectEvent() const { return m_recvConnectEvent->AsWaitItem(); }
    qv::platform::WaitItem GetSendConnectEvent() const { return m_sendConnectEvent->AsWaitItem(); }
    const qv::platform::Event& GetSendEvent() const { return *m_sendEvent; }

    // Completes the connect of a client to that pipe; 1 when connected.
    int GetRecvConnectResult();
    int GetSendConnectResult();
    // A user interface has connected: messages are queued from now on.
    void SetConnected() { m_connected = 1; }
    bool IsConnected() const { return m_connected.load() != 0; }

    // The pipe writer's regular look: drops a client whose command stalls halfway and has
    // a failed re-creation of the pipes tried again (both through the service thread).
    void CheckPipes();

    void SetWriteTimeout(std::chrono::milliseconds timeout) { m_writeTimeout = timeout; }
    void SetStallLimit(std::chrono::milliseconds limit) { m_stallLimit = limit; }

private:
    int RecreatePipes();
    int GetConnectResult(std::unique_ptr<CNamedPipe>& pipe);
    // With the pipe lock held: ends the client's connections and wakes the service thread.
    void DropClientLocked(HRESULT reason);

    std::optional<PipeEvent> m_recvEvent;
    std::optional<PipeEvent> m_sendIoEvent;
    std::optional<qv::platform::Event> m_sendEvent;  // manual reset
    std::optional<PipeEvent> m_recvConnectEvent;
    std::optional<PipeEvent> m_sendConnectEvent;
    std::unique_ptr<CNamedPipe> m_pRecvPipe;
    std::unique_ptr<CNamedPipe> m_pSendPipe;
    std::mutex m_pipeLock;  // which ends exist and whom they serve; held while writing
    std::mutex m_lock;      // the message queue
    std::vector<std::string> m_queue;
    std::atomic<int> m_connected{0};
    std::string m_sendName;
    std::string m_recvName;
    std::atomic<bool> m_dropRequested{false};
    std::atomic<bool> m_recreatePending{false};
    std::atomic<int64_t> m_lastRecreate{0};
    std::atomic<std::chrono::milliseconds> m_writeTimeout{PIPE_WRITE_TIMEOUT};
    std::atomic<std::chrono::milliseconds> m_stallLimit{SCAPPCOM_STALL_LIMIT};
};
