#include "engine/line_backlog.h"

#include <algorithm>

void TLineBacklog::Wrote(std::size_t bytes, Clock::time_point now) {
    FreeAt = std::max(FreeAt, now) + BytesTime(bytes);
}

TLineBacklog::Clock::duration TLineBacklog::Waiting(std::size_t queuedBytes,
                                                    Clock::time_point now) {
    if (queuedBytes > 0)
        QueueReported = true;
    if (QueueReported)
        return BytesTime(queuedBytes);
    return FreeAt > now ? FreeAt - now : Clock::duration::zero();
}
