#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/hresult.h"
#include "common/log_output.h"
#include "common/pipe_frame.h"
#include "platform/pipe/pipe_signal.h"
#include "platform/pipe/pipe_socket.h"

// Error codes of the pipe ends.
inline constexpr HRESULT PIPE_E_MOREDATA = 0x87010001;  // the buffer cannot hold the next message
inline constexpr HRESULT PIPE_E_BROKEN = 0x87010002;    // no message, and the other end has gone
inline constexpr HRESULT PIPE_E_PENDING = 0x800703E5;   // a connect or read is pending

inline constexpr uint32_t PIPE_DIRECTION_READ = 1;
inline constexpr uint32_t PIPE_DIRECTION_WRITE = 2;
inline constexpr std::string_view PIPE_NAME_PREFIX = "\\\\.\\pipe\\";

// How long a client waits for a busy pipe to become free.
inline constexpr std::chrono::milliseconds PIPE_DEFAULT_TIMEOUT{10000};
// How long an overlapped read waits for the rest of a message that has begun to arrive.
inline constexpr std::chrono::milliseconds PIPE_READ_PENDING_WAIT{100000};
// How long a message may take to write before the reader counts as stuck.
inline constexpr std::chrono::milliseconds PIPE_WRITE_TIMEOUT{10000};

// The event a pipe end signals: an end opened with a receive event is in overlapped
// mode, and the event is ready whenever its next message has begun to arrive (or the
// other end has gone); a server's connect event is ready while a client waits.
using PipeEvent = qv::platform::PipeSignal;

// The logger of every pipe end of the process; null writes nothing.
void SetPipeLogOutput(CLogOutput* log);

// One end of a one-way message channel over a named pipe. A message is UTF-16LE text in
// a frame of its own (pipe_frame.h); the text is UTF-8 on this side of the class.
// Each end is used by one thread at a time; only Cancel and HasStalledMessage may come
// from another thread, while the owner keeps the end from being closed meanwhile.
class CNamedPipe {
public:
    CNamedPipe() = default;
    virtual ~CNamedPipe();
    CNamedPipe(const CNamedPipe&) = delete;
    CNamedPipe& operator=(const CNamedPipe&) = delete;

    // Opens the server or the client end of the full pipe name. direction (1 the reading
    // end, 2 the writing end) is for the caller's records. A server given a connect event
    // returns as soon as it listens: wait for the event, then PipeGetConnectResult.
    bool PipeOpenNamedPipe(std::string_view name, uint32_t direction, bool server, const PipeEvent* recvEvent,
                           const PipeEvent* connectEvent);
    // Completes a server connect that was started with a connect event; true when connected.
    bool PipeGetConnectResult();
    // Writes one message; the number of text bytes written (twice its UTF-16 units), 0 on failure.
    uint32_t PipeWriteFile(std::string_view text);
    // Reads the next message as UTF-16LE into buffer, followed by a zero unit; size is the
    // buffer's size in bytes. Returns the text's byte count, or 0: with PIPE_E_MOREDATA
    // and the needed size in size (the message waits), with S_OK or PIPE_E_PENDING when no
    // whole message is there yet (size 0), or with the failure's code.
    uint32_t PipeReadFile(char* buffer, uint32_t& size);
    // Disconnects the peer and closes the end; the object can be opened again.
    void PipeCloseHandle();

    HRESULT GetErrorCode() const { return m_errorCode.load(); }
    bool IsOpen() const { return m_listener.has_value() || m_connection.has_value(); }
    bool IsConnected() const { return m_connection.has_value(); }
    // A server end opened with a connect event still waits for its client.
    bool IsConnectPending() const { return m_connectPending; }

    // Ends the connection (any thread): a read or write in progress fails, the peer sees
    // the end, and the owner closes the end as after any failure.
    void Cancel() const;
    // Part of a message has waited longer than limit for the rest (any thread).
    bool HasStalledMessage(std::chrono::milliseconds limit) const;

    void SetWaitTimeout(std::chrono::milliseconds wait) { m_waitTimeout = wait; }
    void SetWriteTimeout(std::chrono::milliseconds timeout) { m_writeTimeout = timeout; }
    // 0: an overlapped read never waits; it takes what has come and goes on at the next event.
    void SetReadWait(std::chrono::milliseconds wait) { m_readWait = wait; }

private:
    bool PipeOpenNamedPipeOfServer(std::string_view name, const PipeEvent* connectEvent);
    bool PipeOpenNamedPipeOfClient(std::string_view name, const PipeEvent* connectEvent);
    bool Connect(const PipeEvent* connectEvent);
    bool ReadyRead();
    uint32_t GetLength();
    // Moves what the stream holds for the current frame into the frame reader, until the
    // frame's length (or, with wholeFrame, the frame) is complete; with wait it waits up
    // to the deadline (for ever without one). False when the stream failed.
    bool Pump(bool wholeFrame, bool wait, std::optional<qv::platform::PipeDeadline> deadline);
    void BrokenMessage();
    bool Overlapped() const { return m_recvEvent != nullptr; }
    void SetError(HRESULT code) { m_errorCode = code; }
    void SetWin32Error(uint32_t error) { m_errorCode = qv::platform::FoldWin32(error); }

    std::optional<qv::platform::PipeListener> m_listener;
    std::optional<qv::platform::PipeConnection> m_connection;
    const PipeEvent* m_recvEvent = nullptr;     // not owned
    const PipeEvent* m_connectEvent = nullptr;  // not owned
    CPipeFrameReader m_frame;
    // Kept apart from the error code, which a write to the waiting end overwrites.
    bool m_connectPending = false;
    std::atomic<HRESULT> m_errorCode{S_OK};
    std::atomic<int64_t> m_partialSince{0};  // steady clock ticks at the first byte of an open frame
    std::chrono::milliseconds m_waitTimeout = PIPE_DEFAULT_TIMEOUT;
    std::chrono::milliseconds m_writeTimeout = PIPE_WRITE_TIMEOUT;
    std::chrono::milliseconds m_readWait = PIPE_READ_PENDING_WAIT;
};
