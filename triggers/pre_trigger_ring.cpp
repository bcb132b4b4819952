#include "triggers/pre_trigger_ring.h"

#include <cmath>

namespace {

constexpr uint8_t StandardFlag = 1;
constexpr uint8_t RequestFlag = 2;
constexpr uint8_t TxFlag = 4;

// A ring never holds more than this (about 320 MB): a fault in the numbers must not take
// the machine's memory.
constexpr std::size_t MostFrames = 10'000'000;

} // namespace

std::size_t TPreTriggerRing::FramesFor(double seconds, double framesPerSecond) {
    if (!(seconds > 0) || !(framesPerSecond > 0))
        return 0;
    const double frames = std::ceil(seconds * framesPerSecond);
    return frames >= static_cast<double>(MostFrames) ? MostFrames
                                                     : static_cast<std::size_t>(frames);
}

TPreTriggerRing::TPreTriggerRing(std::size_t capacity, int64_t keepMicroseconds)
    : Entries(capacity), Keep(keepMicroseconds) {}

void TPreTriggerRing::Push(const TLogRecord& record) {
    if (Entries.empty())
        return;
    const TCanFrame& frame = record.Frame;
    TEntry entry{record.Seconds * 1000000 + record.Microseconds,
                 frame.Id,
                 frame.TimeStamp,
                 frame.Data,
                 static_cast<uint8_t>(frame.Dlc < 0     ? 0
                                      : frame.Dlc > 255 ? 255
                                                        : frame.Dlc),
                 static_cast<uint8_t>((frame.IsStandard ? StandardFlag : 0) |
                                      (frame.IsRequest ? RequestFlag : 0) |
                                      (record.Direction == TDirection::Tx ? TxFlag : 0))};
    while (Count > 0 && Entries[First].WallMicroseconds < entry.WallMicroseconds - Keep) {
        First = (First + 1) % Entries.size();
        --Count;
    }
    if (Count == Entries.size()) {
        Entries[First] = entry;
        First = (First + 1) % Entries.size();
        Overwrote = true;
        return;
    }
    Entries[(First + Count) % Entries.size()] = entry;
    ++Count;
}

void TPreTriggerRing::Clear() {
    First = 0;
    Count = 0;
    Overwrote = false;
}

void TPreTriggerRing::ToRecord(const TEntry& entry, TLogRecord& record) {
    record.Seconds = entry.WallMicroseconds / 1000000;
    record.Microseconds = static_cast<int32_t>(entry.WallMicroseconds % 1000000);
    record.Frame.Id = entry.Id;
    record.Frame.TimeStamp = entry.TimeStamp;
    record.Frame.Data = entry.Data;
    record.Frame.Dlc = entry.Dlc;
    record.Frame.IsStandard = (entry.Flags & StandardFlag) != 0;
    record.Frame.IsRequest = (entry.Flags & RequestFlag) != 0;
    record.Direction = (entry.Flags & TxFlag) != 0 ? TDirection::Tx : TDirection::Rx;
}
