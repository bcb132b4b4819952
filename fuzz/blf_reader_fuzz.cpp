// The Blf reader fed any bytes: BLF files: the header, containers stored and compressed, objects
// across containers.
#include "trace_format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    trace_format_fuzz::Run(TLogFormat::Blf, TLogFormat::Blf, data, size);
    return 0;
}
