/*
 * Runs one thread that sleeps until the channel has messages or a stop is asked for. Start creates
 * the stop event before the thread, since Run waits on it from its first pass. Stop sets that
 * event and joins, so a write already in progress is finished first.
 */
#include "service/pipe_channel/zr_pipe_writer.h"

#include <array>

#include "common/log_output.h"
#include "service/service_log_ids.h"

using namespace ServiceLog::PipeWriter;

int CZRPipeWriter::Start(CZRSCAppCom& channel, std::function<bool()> stopRequested) {
    if (m_thread.Started()) return 0;
    auto stop = qv::platform::Event::Create(qv::platform::Event::Mode::kManualReset);
    if (!stop) return 0;
    m_stopEvent.emplace(std::move(stop).value());
    auto started = m_thread.Start(
        [this, &channel, stopRequested = std::move(stopRequested)] { Run(channel, stopRequested); });
    return started.ok() ? 1 : 0;
}

void CZRPipeWriter::Stop() {
    if (!m_thread.Started()) return;
    m_stopEvent->Set();
    m_thread.Join();
}

void CZRPipeWriter::Run(CZRSCAppCom& channel, const std::function<bool()>& stopRequested) {
    const std::array<qv::platform::WaitItem, 2> items = {channel.GetSendEvent().AsWaitItem(),
                                                         m_stopEvent->AsWaitItem()};
    while (!stopRequested || !stopRequested()) {
        // Item 0 is the send event. A timeout skips the write but still reaches CheckPipes, so an
        // idle channel is checked about every 500 ms.
        int which = qv::platform::WaitForAny(items, PIPE_WRITER_WAIT);
        if (which == 0) {
            CLogScope log(g_pServiceLog, LOG_CAT_SERVICE, kLogSendEvent, kLogSendEventFin);
            channel.SendPipe();
        } else if (which != qv::platform::kWaitTimedOut) {
            return;  // asked to stop, or the wait itself failed
        }
        channel.CheckPipes();
    }
}
