/*
 * Carries text messages between two processes over a named pipe, as its server or client end. A
 * message is a length prefix followed by UTF-16LE text. GetLength and PipeReadFile draw it through
 * Pump into m_frame, which keeps a partly arrived message between calls; PipeWriteFile sends
 * prefix and text as one block. In overlapped mode ReadyRead ties the connection to the receive
 * event and reads can return before a message is whole; otherwise they block. A server opened with
 * a connect event has no connection until PipeGetConnectResult succeeds. Failures leave an error
 * code beside the return value.
 */
#include "common/named_pipe.h"

#include <algorithm>
#include <cstring>

#include "platform/base/text.h"

using qv::platform::PipeAccessPolicy;
using qv::platform::PipeConnection;
using qv::platform::PipeDeadline;
using qv::platform::PipeListener;
namespace win32 = qv::platform::win32;

namespace {

using SteadyClock = std::chrono::steady_clock;

// Size of the stack buffer in Pump. It does not limit a message, as longer texts take several
// rounds.
constexpr size_t kReadChunk = 8192;

// Steady time, so changes to the wall clock cannot make a message look stalled. The raw count fits
// the integer m_partialSince, where 0 means that no message is under way.
int64_t NowTicks() { return SteadyClock::now().time_since_epoch().count(); }

const char* TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

}  // namespace

// Sets the module-wide pointer, so it affects all pipes at once; null turns their logging off.
void SetPipeLogOutput(CLogOutput* log) { g_pPipeLog = log; }

CNamedPipe::~CNamedPipe() {
    // The descriptors close with their members; the peer sees the end even where a copy
    // of the descriptor lives on in another process.
    Cancel();
}

// Reopening is allowed: the old pipe is closed first. That has to happen before the event is
// stored, because PipeCloseHandle clears m_recvEvent. Both events are kept as plain pointers, so
// the caller must keep them alive until the pipe is closed. m_connectEvent stays null until
// Connect has really watched it, so that only a watched event is unwatched later.
bool CNamedPipe::PipeOpenNamedPipe(std::string_view name, uint32_t direction, bool server,
                                   const PipeEvent* recvEvent, const PipeEvent* connectEvent) {
    (void)direction;
    if (IsOpen()) PipeCloseHandle();
    m_frame.Clear();
    m_partialSince = 0;
    m_recvEvent = recvEvent;
    m_connectEvent = nullptr;
    return server ? PipeOpenNamedPipeOfServer(name, connectEvent)
                  : PipeOpenNamedPipeOfClient(name, connectEvent);
}

bool CNamedPipe::PipeOpenNamedPipeOfServer(std::string_view name, const PipeEvent* connectEvent) {
    SetError(S_OK);
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfServer} hRecvEvent = %s",
                 TrueFalse(Overlapped()));
    // Waiting for a client by event is only offered together with a receive event; a connect event
    // alone is refused before anything is created.
    if (connectEvent && !Overlapped()) {
        SetError(E_INVALIDARG);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfServer} CreateNamedPipe E_INVALIDARG");
        return false;
    }
    auto listener = PipeListener::Create(name, PipeAccessPolicy::ForService());
    if (!listener) {
        SetWin32Error(listener.error().win32);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      Overlapped()
                          ? "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfServer} [E%08x]CreateNamedPipe erroe"
                          : "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfServer} [E%08x]CreateNamedPipe err",
                      GetErrorCode());
        return false;
    }
    m_listener.emplace(std::move(listener).value());

    // On failure the listener is dropped again, so no half-open server end is left behind.
    if (!Connect(Overlapped() ? connectEvent : nullptr)) {
        m_listener.reset();
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      Overlapped()
                          ? "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfServer} [E%08x]ConnectNamedPipe error"
                          : "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfServer} [E%08x]ConnectNamedPipe err",
                      GetErrorCode());
        return false;
    }
    // With a connect event there is no connection to watch yet; PipeGetConnectResult calls
    // ReadyRead once a client has been accepted. Without one, Connect has already waited for the
    // client, and reading can be made ready here.
    if (!Overlapped() || connectEvent) return true;
    if (!ReadyRead()) {
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfServer} ReadyRead error");
        return false;
    }
    return true;
}

// Two ways to get a client. With an event it returns true at once while the error code is
// PIPE_E_PENDING, so here true means started, not connected. Without an event it blocks until a
// client is there or the wait fails.
bool CNamedPipe::Connect(const PipeEvent* connectEvent) {
    if (connectEvent) {
        // The event is ready while a client waits, a client that came first included;
        // PipeGetConnectResult takes it.
        if (auto watched = connectEvent->Watch(*m_listener); !watched) {
            SetWin32Error(watched.error().win32);
            DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                          "LIB_PIPE:{CNamedPipe::Connect} [E%08x]ConnectNamedPipe error", GetErrorCode());
            return false;
        }
        m_connectEvent = connectEvent;
        m_connectPending = true;
        DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::Connect} ConnectNamedPipe丂IO_PENDING");
        SetError(PIPE_E_PENDING);
        return true;
    }
    if (Overlapped())
        DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::Connect} ConnectNamedPipe丂IO_PENDING");
    // No deadline is given, so the opening thread stays here for as long as no client comes.
    auto client = m_listener->AcceptWait(std::nullopt);
    if (!client) {
        SetWin32Error(client.error().win32);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::Connect} [E%08x]ConnectNamedPipe error", GetErrorCode());
        return false;
    }
    m_connection.emplace(std::move(client).value());
    SetError(S_OK);
    return true;
}

// Meant to be called when the connect event is ready, and may be called repeatedly. False with
// PIPE_E_PENDING means keep waiting; false with another code from the accept means the listener is
// finished. Once a client is in, further calls skip the accept and, in overlapped mode, just renew
// the watch on the connection.
bool CNamedPipe::PipeGetConnectResult() {
    if (m_connectPending) {
        qv::platform::PeerCredentials refused;
        auto client = m_listener->Accept(&refused);
        if (!client) {
            uint32_t error = client.error().win32;
            // A refused client does not end the wait: it is logged with its uid and pid, and
            // control falls through to the pending result below, like kIoPending.
            if (error == win32::kAccessDenied) {
                DebugLogFatal(
                    g_pPipeLog, LOG_CAT_PIPE,
                    "LIB_PIPE:{CNamedPipe::PipeGetConnectResult} [E%08x]client refused (uid = %u, pid = %u)",
                    qv::platform::FoldWin32(error), refused.uid, refused.pid);
            } else if (error != win32::kIoPending) {
                // The end can take no client any more; it stops signalling, and its owner re-creates it.
                m_connectPending = false;
                // A listener that failed for good must leave the event, or the owner could be
                // woken again and again for a client that cannot be accepted.
                if (m_connectEvent) m_connectEvent->Unwatch(*m_listener);
                SetWin32Error(error);
                DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                              "LIB_PIPE:{CNamedPipe::PipeGetConnectResult} [E%08x]GetOverlappedResult error",
                              GetErrorCode());
                return false;
            }
            // Still waiting for a client we admit.
            SetError(PIPE_E_PENDING);
            DebugLogWarn(g_pPipeLog, LOG_CAT_PIPE,
                         "LIB_PIPE:{CNamedPipe::PipeGetConnectResult} [W%08x]GetOverlappedResult error",
                         GetErrorCode());
            return false;
        }
        m_connection.emplace(std::move(client).value());
        m_connectPending = false;
        // One client at a time: later ones wait in the listener's queue, unannounced,
        // until the owner re-creates the pipe.
        if (m_connectEvent) m_connectEvent->Unwatch(*m_listener);
        SetError(S_OK);
    }
    // Reached without a connection if no connect was pending, for example after PipeCloseHandle.
    // The error code is left as it was.
    if (!m_connection) return false;
    return Overlapped() ? ReadyRead() : true;
}

bool CNamedPipe::PipeOpenNamedPipeOfClient(std::string_view name, const PipeEvent* connectEvent) {
    SetError(S_OK);
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE,
                 "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfClient} Send PipeOpenNamedPipeOfServer Name = %s",
                 name);
    // A client connects within this call, so there is no later moment for a connect event to
    // announce, and passing one is an error.
    if (connectEvent) {
        SetError(E_INVALIDARG);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfClient} [E%08x]hConnectEvent NULL",
                      GetErrorCode());
        return false;
    }
    // Waits at most m_waitTimeout for the server. The error it returns decides which of the two
    // messages below is logged.
    auto connection = PipeConnection::Connect(name, m_waitTimeout);
    if (!connection) {
        uint32_t error = connection.error().win32;
        SetWin32Error(error);
        // Refused by the server, or a server we do not trust: the open itself failed.
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      error == win32::kAccessDenied
                          ? "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfClient} [E%08x]CreateFile error"
                          : "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfClient} [E%08x]WaitNamedPipe error",
                      GetErrorCode());
        return false;
    }
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE,
                 "LIB_PIPE:{CNamedPipe::PipeOpenNamedPipeOfClient} WaitNamedPipe OK");
    m_connection.emplace(std::move(connection).value());
    return Overlapped() ? ReadyRead() : true;
}

// Ties the receive event to the current connection. It is called after connecting and again after
// each message read in overlapped mode. It dereferences m_recvEvent without a test, so callers
// check Overlapped first. Success resets the error code to S_OK.
bool CNamedPipe::ReadyRead() {
    if (!m_connection) {
        SetWin32Error(win32::kInvalidHandle);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::ReadyRead} [E%08x]ReadFile error",
                      GetErrorCode());
        return false;
    }
    if (auto watched = m_recvEvent->Watch(*m_connection); !watched) {
        SetWin32Error(watched.error().win32);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::ReadyRead} [E%08x]ReadFile error",
                      GetErrorCode());
        return false;
    }
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::ReadyRead} [W%08x]ReadFile IO_PENDING",
                 PIPE_E_PENDING);
    SetError(S_OK);
    return true;
}

// Moves bytes from the connection into m_frame until the length is known or, with wholeFrame,
// until the text is complete. False means a read error. True does not mean complete: it is also
// returned when nothing is available and wait is off, or when the wait ends without data. Callers
// must therefore look at the state or at Wanted afterwards.
bool CNamedPipe::Pump(bool wholeFrame, bool wait, std::optional<PipeDeadline> deadline) {
    char chunk[kReadChunk];
    for (;;) {
        bool done =
            wholeFrame ? m_frame.Wanted() == 0 : m_frame.GetState() != CPipeFrameReader::State::kLength;
        if (done) return true;
        // Never more than the current frame needs: the next one stays in the stream, and
        // the receive event stays ready for it.
        size_t want = std::min(m_frame.Wanted(), sizeof(chunk));
        // With 20000 bytes of text outstanding and all of them available, the rounds ask for 8192,
        // 8192 and 3616 bytes.
        auto got = m_connection->ReadAvailable(std::span<char>(chunk, want));
        if (!got) {
            SetWin32Error(got.error().win32);
            return false;
        }
        if (*got > 0) {
            // Stamped only on the first bytes of a message and not renewed by later ones, so a
            // peer sending one byte at a time still counts as slow in HasStalledMessage. The test
            // must come before Feed, which changes what Started returns.
            if (!m_frame.Started()) m_partialSince = NowTicks();
            m_frame.Feed(std::string_view(chunk, *got));
            continue;
        }
        if (!wait || !m_connection->WaitReadable(deadline)) return true;
    }
}

void CNamedPipe::BrokenMessage() {
    // The stream cannot be read in step any more: end it, so that the peer sees it too.
    SetError(PIPE_E_BROKEN);
    // The message is given up, so it must no longer count as stalled. m_frame itself stays broken,
    // which makes GetLength return 0 until the pipe is closed or reopened.
    m_partialSince = 0;
    DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                  "LIB_PIPE:{CNamedPipe::GetLength} [E%08x]broken message length (%u Byte)", GetErrorCode(),
                  m_frame.GetLength());
    if (m_connection) m_connection->Cancel();
}

// Returns the byte length of the current message's text without consuming the message. Zero covers
// several cases: nothing has arrived, the length is incomplete, the read failed or the stream is
// broken.
uint32_t CNamedPipe::GetLength() {
    using State = CPipeFrameReader::State;
    // A length already read is answered from m_frame. Reading the stream again here would take
    // text bytes for a new length.
    if (m_frame.GetState() == State::kText || m_frame.GetState() == State::kComplete)
        return m_frame.GetLength();
    if (m_frame.GetState() == State::kBroken || !m_connection) return 0;

    if (!Overlapped()) {
        if (!Pump(false, true, std::nullopt)) {
            DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                          "LIB_PIPE:{CNamedPipe::GetLength} [E%08x]ReadFile error (message length)",
                          GetErrorCode());
            return 0;
        }
    } else {
        // The first pass takes only what is already there, so an idle pipe returns at once. Only a
        // partly received length is worth waiting for, up to m_readWait.
        bool pumped = Pump(false, false, std::nullopt);
        // A length that has begun to arrive is waited for, unless the owner reads without waiting.
        if (pumped && m_frame.Started() && m_readWait.count() > 0)
            pumped = Pump(false, true, SteadyClock::now() + m_readWait);
        if (!pumped) {
            DebugLogWarn(g_pPipeLog, LOG_CAT_PIPE,
                         "LIB_PIPE:{CNamedPipe::GetLength} [W%08x]GetLength = 0 (message length)",
                         GetErrorCode());
            return 0;
        }
    }
    if (m_frame.GetState() == State::kBroken) {
        BrokenMessage();
        return 0;
    }
    // Part of the length may be in m_frame by now; it stays there and the next call goes on from
    // it.
    if (m_frame.GetState() == State::kLength) {
        DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE,
                     "LIB_PIPE:{CNamedPipe::GetLength} GetLength = 0 (message length)");
        return 0;
    }
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE,
                 "LIB_PIPE:{CNamedPipe::GetLength} ReadFile (message length = %dByte)", m_frame.GetLength());
    return m_frame.GetLength();
}

// On entry size is the capacity of the buffer in bytes. The return value is the length of the text
// without its terminator, and 0 means that no message was delivered; the error code and size then
// tell why.
uint32_t CNamedPipe::PipeReadFile(char* buffer, uint32_t& size) {
    uint32_t length = GetLength();
    if (length == 0) {
        // A length of 0 may mean an idle pipe or a lost one. Peek tells them apart: if it fails,
        // the code becomes PIPE_E_BROKEN; if it succeeds, the code left by GetLength stands.
        auto peek = m_connection ? m_connection->Peek()
                                 : qv::platform::Result<size_t>(qv::platform::Error{win32::kInvalidHandle});
        if (!peek) {
            SetError(PIPE_E_BROKEN);
            DebugLogWarn(g_pPipeLog, LOG_CAT_PIPE,
                         "LIB_PIPE:{CNamedPipe::PipeReadFile} [W%08x]PeekNamedPipe error",
                         qv::platform::FoldWin32(peek.error().win32));
        }
        size = 0;
        return 0;
    }
    // Counted in 64 bits: the text and a terminating zero unit.
    uint64_t needed = uint64_t{length} + 2;
    // A null buffer is a way to ask for the size. For a 10-byte text, size becomes 12 and the
    // error PIPE_E_MOREDATA; the message stays in m_frame, so a second call with 12 bytes receives
    // it.
    if (!buffer || size < needed) {
        size = static_cast<uint32_t>(needed);
        SetError(PIPE_E_MOREDATA);
        DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::PipeReadFile} insufficint buffer");
        return 0;
    }

    if (!Overlapped()) {
        if (!Pump(true, true, std::nullopt)) {
            DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                          "LIB_PIPE:{CNamedPipe::PipeReadFile} [E%08x]ReadFile error", GetErrorCode());
            return 0;
        }
    } else {
        if (!Pump(true, false, std::nullopt)) {
            DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                          "LIB_PIPE:{CNamedPipe::PipeReadFile} [E%08x]ReadFile error", GetErrorCode());
            return 0;
        }
        // If 60 of 100 text bytes have arrived, 40 are still wanted. With no read wait the 60 stay
        // in m_frame, and the next call carries on from there.
        if (m_frame.Wanted() > 0) {
            DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::PipeReadFile} ReadFile IO_PENDING");
            if (m_readWait.count() == 0) {
                // The rest comes with a later receive event.
                SetError(PIPE_E_PENDING);
                size = 0;
                return 0;
            }
            if (!Pump(true, true, SteadyClock::now() + m_readWait)) {
                DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                              "LIB_PIPE:{CNamedPipe::PipeReadFile} [E%08x]GetOverlappedResult after "
                              "IO_PENDING is error",
                              GetErrorCode());
                return 0;
            }
            // Pump also returns true when its deadline passes, so only this second look at Wanted
            // separates a complete message from a time-out.
            if (m_frame.Wanted() > 0) {
                SetWin32Error(win32::kWaitTimeout);
                DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                              "LIB_PIPE:{CNamedPipe::PipeReadFile} [E%08x]WaitForSingleObject after "
                              "IO_PENDING is error",
                              GetErrorCode());
                return 0;
            }
        }
    }

    // The view refers to text held by m_frame, so the copy has to be finished before Clear below.
    std::string_view text = m_frame.GetText();
    std::memcpy(buffer, text.data(), text.size());
    // Two zero bytes form one UTF-16 terminator. They fill the 2 extra bytes counted in needed and
    // are not part of the returned length.
    buffer[length] = '\0';
    buffer[length + 1] = '\0';
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::PipeReadFile} ReadFile (message = %dByte)",
                 length);
    // Makes room for the next message, whose length GetLength will then read from the stream.
    m_frame.Clear();
    m_partialSince = 0;
    SetError(S_OK);
    // The result is not checked because the message is already in the caller's buffer. A failure
    // here still replaces the S_OK set above.
    if (Overlapped()) ReadyRead();
    return length;
}

// Takes UTF-8 and returns the bytes of UTF-16LE text sent, without the prefix: "abc" returns 6.
// Zero means nothing was delivered in full; for an empty text the error code stays S_OK.
uint32_t CNamedPipe::PipeWriteFile(std::string_view text) {
    SetError(S_OK);
    if (text.empty()) {
        DebugLogWarn(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::PipeWriteFile} Write message is NULL");
        return 0;
    }
    std::string utf16 = qv::platform::Utf8ToUtf16Le(text);
    // The limit applies to the converted text, not to the UTF-8 input, and is checked before any
    // byte is sent, so a refused message leaves the connection usable.
    if (!IsValidPipeMessageLength(utf16.size())) {
        SetError(E_INVALIDARG);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::PipeWriteFile} [E%08x]Write message is too long (%dByte)",
                      GetErrorCode(), utf16.size());
        return 0;
    }
    auto length = static_cast<uint32_t>(utf16.size());
    if (!m_connection) {
        // Tells a server still without a client (kPipeListening) from a pipe that is not open at
        // all (kInvalidHandle).
        SetWin32Error(m_listener ? win32::kPipeListening : win32::kInvalidHandle);
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::PipeWriteFile} [E%08x]WriteFile error(message length)",
                      GetErrorCode());
        return 0;
    }
    // Length and text leave together; the deadline covers both, so a reader that stops
    // reading costs the writer no more than the write time-out.
    std::string frame = EncodePipeLength(length) + utf16;
    // Tells how far a failed write came. Fewer than PIPE_LENGTH_BYTES means that even the prefix
    // did not get out, and the log names that part; otherwise the text is reported as the part
    // that failed.
    size_t written = 0;
    auto status = m_connection->WriteAll(frame, SteadyClock::now() + m_writeTimeout, &written);
    if (!status) {
        SetWin32Error(status.error().win32);
        // A frame cut short leaves the stream out of step: nothing more can go over it.
        m_connection->Cancel();
    }
    if (written < PIPE_LENGTH_BYTES) {
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::PipeWriteFile} [E%08x]WriteFile error(message length)",
                      GetErrorCode());
        return 0;
    }
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE,
                 "LIB_PIPE:{CNamedPipe::PipeWriteFile} WriteFile (message length = %dByte)", length);
    if (!status) {
        DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE,
                      "LIB_PIPE:{CNamedPipe::PipeWriteFile} [E%08x]WriteFile (message)", GetErrorCode());
        return 0;
    }
    DebugLogInfo(g_pPipeLog, LOG_CAT_PIPE,
                 "LIB_PIPE:{CNamedPipe::PipeWriteFile} WriteFile (message = %dByte)", length);
    return length;
}

// Can be called on a pipe that is not open. Each event is unwatched while the connection or
// listener still exists, since Unwatch needs the object; only then is it reset. Clearing m_frame
// keeps leftovers of one connection from being read as the start of the next.
void CNamedPipe::PipeCloseHandle() {
    if (m_connection) {
        if (m_recvEvent) m_recvEvent->Unwatch(*m_connection);
        m_connection->Cancel();
        m_connection.reset();
    }
    if (m_listener) {
        if (m_connectEvent) m_connectEvent->Unwatch(*m_listener);
        m_listener.reset();
    }
    m_recvEvent = nullptr;
    m_connectEvent = nullptr;
    m_connectPending = false;
    m_frame.Clear();
    m_partialSince = 0;
    DebugLogFatal(g_pPipeLog, LOG_CAT_PIPE, "LIB_PIPE:{CNamedPipe::PipeCloseHandle} Pipe丂CloseHandle");
}

// Ends the connection but keeps the object, so m_connection still exists afterwards and
// PipeCloseHandle remains the call that releases it.
void CNamedPipe::Cancel() const {
    if (m_connection) m_connection->Cancel();
}

// Tells whether a message began to arrive more than limit ago and has not been taken by
// PipeReadFile yet. With a limit of 5000 ms, an age of exactly 5000 ms is not stalled, 5001 ms is.
bool CNamedPipe::HasStalledMessage(std::chrono::milliseconds limit) const {
    // Loaded once, so the test for 0 and the subtraction use the same value even if a read clears
    // it in between.
    int64_t since = m_partialSince.load();
    if (since == 0) return false;
    return SteadyClock::now().time_since_epoch() - SteadyClock::duration(since) > limit;
}
