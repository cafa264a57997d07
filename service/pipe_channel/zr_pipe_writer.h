#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "platform/base/event.h"
#include "platform/base/thread.h"
#include "service/pipe_channel/zr_sc_app_com.h"

// How long the pipe writer waits for the send event before it looks again.
inline constexpr std::chrono::milliseconds PIPE_WRITER_WAIT{500};

// The pipe writer thread: until its owner asks it to stop, it waits for the channel's
// send event and writes the queued messages, and between writes it has the channel
// check its pipes. Its owner starts it once the pipes exist and joins it (Stop) before
// the channel goes.
class CZRPipeWriter {
public:
    CZRPipeWriter() = default;
    ~CZRPipeWriter() { Stop(); }
    CZRPipeWriter(const CZRPipeWriter&) = delete;
    CZRPipeWriter& operator=(const CZRPipeWriter&) = delete;

    // stopRequested is asked at every wake (the service thread's stop flag); 1 when started.
    int Start(CZRSCAppCom& channel, std::function<bool()> stopRequested);
    // Ends the thread (within one write) and joins it.
    void Stop();
    bool IsRunning() const { return m_thread.Started() && !m_thread.Finished(); }

private:
    void Run(CZRSCAppCom& channel, const std::function<bool()>& stopRequested);

    qv::platform::Thread m_thread;
    std::optional<qv::platform::Event> m_stopEvent;
};
