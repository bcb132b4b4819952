// The Pcap reader fed any bytes: pcap and pcapng files (written back as pcapng, which keeps the
// direction).
#include "trace_format_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    trace_format_fuzz::Run(TLogFormat::Pcap, TLogFormat::Pcapng, data, size);
    return 0;
}
