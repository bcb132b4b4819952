// The slcan answer reader fed any bytes, as an adapter (or line noise) may write them. Every
// frame it gives must be one the program can hold (an identifier of its format, a length of
// 0..8), written again as a host's command it must read back the same, and a line it cannot
// read must come out as Unknown, never as a frame.
#include "link/slcan_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "slcan answers: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    slcan::TAnswerReader reader;
    slcan::TAnswer answer;
    for (std::size_t i = 0; i < size; ++i) {
        if (!reader.Push(data[i], answer))
            continue;
        if (answer.Kind != slcan::TAnswer::TKind::Frame)
            continue;
        const TCanFrame& frame = answer.Frame;
        Check(frame.Dlc >= 0 && frame.Dlc <= 8, "length code out of 0..8");
        Check(IdFitsFormat(frame.Id, frame.IsStandard), "identifier beyond its format");
        Check(!answer.HasTimeStamp || answer.TimeStamp < slcan::TimeStampPeriodMs,
              "time stamp beyond its period");
        // Written as the host's command and read back, the frame is the same.
        std::string line;
        slcan::AppendSendCommand(frame, line);
        std::vector<slcan::TCommand> commands;
        slcan::TCommandReader commandReader;
        commandReader.Push(line, commands);
        Check(commands.size() == 1 && commands[0].Kind == slcan::TCommand::TKind::SendFrame,
              "the frame's command line does not read back");
        const TCanFrame& back = commands[0].Frame;
        Check(back.Id == frame.Id && back.IsStandard == frame.IsStandard &&
                  back.IsRequest == frame.IsRequest && back.Dlc == frame.Dlc,
              "the frame read back differs");
        for (int b = 0; !frame.IsRequest && b < frame.Dlc; ++b)
            Check(back.Data[static_cast<std::size_t>(b)] == frame.Data[static_cast<std::size_t>(b)],
                  "a data byte read back differs");
    }
    return 0;
}
