/*
 * Checks a record's identifier, length and time against fixed limits, both ends included, so that
 * code formatting it can rely on them.
 */
#include "logfiles/log_record.h"

#include "core/can_frame.h"

bool FitsClassicCan(const TLogRecord& record) {
    const TCanFrame& frame = record.Frame;
    const uint32_t maxId = frame.IsStandard ? MaxStandardId : MaxExtendedId;
    return frame.Id <= maxId && frame.Dlc >= 0 && frame.Dlc <= 8 && record.Seconds >= 0 &&
           record.Seconds <= MaxLogSeconds && record.Microseconds >= 0 &&
           record.Microseconds <= 999999;
}
