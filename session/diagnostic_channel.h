#pragma once

#include "protocols/diagnostic_request.h"
#include "session/channel_session.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

// A diagnostic request's channel on a session that is already running, as the window has
// it: frames go out on its send lane, and the answers are read from its trace list (the
// frames received after the channel was made), as the trace list is what every taker of an
// open channel may read from any thread. Receive looks at the list every millisecond.
// Stop (from any thread) ends a request under way: nothing more is received or sent.
class TSessionDiagnosticChannel : public protocols::IDiagnosticChannel {
public:
    explicit TSessionDiagnosticChannel(TChannelSession& session);

    bool Send(const TCanFrame& frame) override;
    std::optional<TCanFrame> Receive(protocols::DiagnosticClock::time_point deadline) override;
    bool Lost() const override;
    void Stop() { Stopped = true; }

private:
    TChannelSession& Session;
    std::atomic<bool> Stopped{false};
    uint64_t Removed = 0; // the list's removals when the channel was made
    int64_t Next = 0;     // the number of the next trace entry to look at
    std::vector<TPelmoraTraceItem> Chunk;
    std::size_t ChunkAt = 0;
};
