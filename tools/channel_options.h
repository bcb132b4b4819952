// The channel options of the adapter tools (pelmora-dump, pelmora-play, pelmora-slcan): the
// port, bit rate, mode, adapter kind and serial rate, read and worded the same in each, and
// the channel session they make.
#pragma once

#include "session/channel_session.h"
#include "tools/cli_support.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct TChannelOptions {
    std::string PortName;
    bool HasPort = false;
    int32_t Rate = 250000;
    uint8_t Mode = 0;
    std::string Adapter = "pelmora"; // the link protocol: pelmora or slcan
    uint32_t SerialRate = platform::SerialPort::DefaultBaudRate;
    bool Help = false;    // --help
    bool Version = false; // --version
};

// The `val`s of the channel options; a tool numbers its own from OptFirstToolOption.
enum TChannelOption : int {
    OptPort = 256,
    OptRate,
    OptMode,
    OptAdapter,
    OptSerialRate,
    OptFirstToolOption,
};

// The usage lines of the channel options, for the tools' usage texts.
inline constexpr const char* ChannelUsageLines =
    "  --port NAME       COM port name, resolved through ports/ in the files folder, then /dev\n"
    "  --adapter KIND    pelmora (the Pelmora adapter's packets, default) or slcan (LAWICEL\n"
    "                    lines: CANable, CANtact, USBtin, CANUSB)\n"
    "  --serial-rate B   the serial line's rate for --adapter slcan (default 115200; USB\n"
    "                    adapters ignore it)\n"
    "  --rate BITS       bus bit rate (default 250000; slcan: 10000, 20000, 50000, 100000,\n"
    "                    125000, 250000, 500000, 800000 or 1000000)\n"
    "  --mode MODE       standard (11-bit identifiers, default) or extended (29-bit)\n";

// "help", "version", the channel options and then `own`, ended by the entry of zeros
// getopt_long needs.
std::vector<::option> LongOptionsWithChannel(std::initializer_list<::option> own);

enum class TTaken {
    No,      // not a channel option
    Yes,     // taken into the options
    Refused, // a channel option with a bad value: `problem` says why
};
// Takes option `c` with `value` (from TOptionReader) when it is one of the channel's.
TTaken TakeChannelOption(int c, const char* value, TChannelOptions& options, std::string& problem);

// The session of the options' adapter kind, its rate and mode set, its transmit list without
// a file; the port name checked as the window checks its COM port box (nullptr when it is
// refused: the refusal is printed).
std::unique_ptr<TChannelSession> MakeSession(TChannelOptions& options);

// The start every adapter tool shares, after its ParseArguments (`parsed`, `problem`): the
// exit status when the program ends here (bad usage 2 with `usage` on stderr; --help or
// --version 0; a port name the window refuses 1), or nullopt with `session` made.
//   std::unique_ptr<TChannelSession> session;
//   if (auto exit = cli::StartChannelTool("pelmora-dump", parsed, problem, UsageText,
//                                         options.Channel, session))
//       return *exit;
std::optional<int> StartChannelTool(const char* program, bool parsed, const std::string& problem,
                                    const std::string& usage, TChannelOptions& options,
                                    std::unique_ptr<TChannelSession>& session);

} // namespace cli
