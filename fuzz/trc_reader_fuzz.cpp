// The Trc reader fed any bytes: PEAK TRC files of every version.
#include "trace_format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    trace_format_fuzz::Run(TLogFormat::Trc, TLogFormat::Trc, data, size);
    return 0;
}
