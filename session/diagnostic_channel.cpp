/*
 * Feeds a diagnostic request with frames by polling a running session's trace list. Receive works
 * through a copied chunk, then fetches the next one from Next, and sleeps only when nothing new is
 * there.
 */
#include "session/diagnostic_channel.h"

#include <thread>

namespace {

constexpr int ReadStep = 256; // trace entries copied at a time
constexpr auto PollPeriod = std::chrono::milliseconds(1);

} // namespace

TSessionDiagnosticChannel::TSessionDiagnosticChannel(TChannelSession& session) : Session(session) {
    const TPelmoraTraceList& list = Session.TraceList();
    // Removed is read before the end: a clearing in between then shows up in Receive, which
    // restarts at 0 instead of waiting at a stale number.
    Removed = list.GetRemovedCount();
    Next = list.Span().End();
}

bool TSessionDiagnosticChannel::Send(const TCanFrame& frame) {
    if (Stopped)
        return false;
    TCanFrame copy = frame;
    return Session.SendFrame(copy, TFrameFormat::FromFrame);
}

bool TSessionDiagnosticChannel::Lost() const {
    return Stopped || !Session.IsStarted() || Session.LinkState().Lost;
}

std::optional<TCanFrame>
TSessionDiagnosticChannel::Receive(protocols::DiagnosticClock::time_point deadline) {
    const TPelmoraTraceList& list = Session.TraceList();
    while (!Stopped) {
        for (; ChunkAt < Chunk.size(); ++ChunkAt) {
            const TPelmoraTraceItem& item = Chunk[ChunkAt];
            if (item.Direction == 0) { // received; the request's own frames are OUT
                // Step past the entry first, or the next call would return it again.
                ++ChunkAt;
                return item.ToFrame();
            }
        }
        if (list.GetRemovedCount() != Removed) {
            // The trace was cleared: its entries are numbered from 0 again.
            Removed = list.GetRemovedCount();
            Next = 0;
        }
        int64_t from = Next;
        const int copied = list.CopyItems(Next, ReadStep, Chunk, &from);
        ChunkAt = 0;
        if (copied > 0) {
            // From 100 with 256 copied, the next read starts at 356.
            Next = from + copied;
            continue;
        }
        Chunk.clear();
        // The deadline counts only when a read finds nothing new, so a late call still gets
        // waiting frames.
        if (protocols::DiagnosticClock::now() >= deadline)
            break;
        std::this_thread::sleep_for(PollPeriod);
    }
    return std::nullopt;
}
