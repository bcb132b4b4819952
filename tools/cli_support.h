// What the command-line programs share: reading their options with getopt_long, numbers
// from option values with range checks, the usage-error exit, and the wait for SIGINT,
// SIGTERM or a time-out.
#pragma once

#include <getopt.h>
#include <signal.h>

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// Exit status of a program called with bad usage.
inline constexpr int UsageExitStatus = 2;

// Prints "<program>: <problem>", an empty line and `usage` on stderr; returns
// UsageExitStatus, for `return cli::UsageError(...)` in main.
//   UsageError("pelmora-dump", "--port is required", UsageText)
//     stderr: "pelmora-dump: --port is required\n\nUsage: pelmora-dump ..."
int UsageError(const char* program, const std::string& problem, const char* usage);

// --version, which every program takes: its entry in a long-option table and the `val`
// the option reader returns for it (above every short letter and every tool's own values).
inline constexpr int VersionOptionValue = 0x10000;
inline constexpr ::option VersionOption = {"version", no_argument, nullptr, VersionOptionValue};

// Prints "<program> (PelmoraCanMonitor) <version>" on stdout; returns 0, the exit status
// of --version.
//   PrintVersion("pelmora-dump")  stdout: "pelmora-dump (PelmoraCanMonitor) 0.99.0.0\n"
int PrintVersion(const char* program);

// --help of a program that resolves port names: `usage` on stdout, then the folder that
// holds ports/ and why ("Files: /home/me/.config/PelmoraCanMonitor/ (the user's
// configuration folder; ...)"). Returns 0.
int PrintHelpWithFilesFolder(const char* usage);

// A whole number written in decimal digits only (no sign, no blanks), from `min` to `max`;
// nullopt for anything else.
//   ParseWholeNumber("250000", 1, INT32_MAX)  -> 250000
//   ParseWholeNumber("0", 1, INT32_MAX)       -> nullopt (below min)
//   ParseWholeNumber("4294967296", 0, 0xFFFFFFFF) -> nullopt (above max)
//   ParseWholeNumber("-1", 0, 10), ("12x", ...), (" 5", ...), ("", ...) -> nullopt
std::optional<uint64_t> ParseWholeNumber(const char* text, uint64_t min, uint64_t max);

// The channel options the adapter tools share, with the words of their refusals.
// --rate: a bit rate in bit/s from 1 to 2^31-1.
//   ReadRate("250000", rate, problem) -> true, rate 250000
//   ReadRate("0", ...) -> false, "--rate needs a bit rate in bit/s, for example 250000"
bool ReadRate(const char* value, int32_t& rate, std::string& problem);
// --mode: "standard" (0, 11-bit identifiers) or "extended" (1, 29-bit).
//   ReadMode("both", ...) -> false, "--mode takes standard or extended"
bool ReadMode(const std::string& value, uint8_t& mode, std::string& problem);

// A failure of the work, one line on stderr (what exit status 1 goes with).
void PrintFailure(const std::string& text);

// The --port name checked as the window checks its COM port box: trimmed into `name` and
// true, or its refusal printed on stderr and false.
bool TakePortName(std::string& name);

// Whether `min` itself is a valid decimal value.
enum class TLowBound { Inclusive, Exclusive };

// A decimal number ("2", "1.5", ".5", "1e-3"; no sign "+", no blanks), from `min` (itself
// included or not) to `max` included; nullopt for anything else, NaN and infinities too.
//   ParseDecimal("0.5", 0, 1)                          -> 0.5
//   ParseDecimal("1", 0, 1)                            -> 1
//   ParseDecimal("0", 0, 1e9, TLowBound::Exclusive)    -> nullopt
//   ParseDecimal("-1", 0, 1), ("1.5s", ...), ("nan", ...) -> nullopt
std::optional<double> ParseDecimal(const char* text, double min, double max,
                                   TLowBound low = TLowBound::Inclusive);

// What the option reader does with an argument that is no option (an operand: "IN").
enum class TOperands {
    Refused,  // reported as Unknown, as is "--"; reading stops there
    Returned, // reported as Operand wherever it stands; after "--" every argument is one
};

// Reads argv with getopt_long, one option at a time in the order given. getopt prints
// nothing; the caller words every problem. With TOperands::Refused, reading stops at the
// first argument that is no option, which is reported as Unknown, as is "--". Besides the
// exact names, getopt_long's forms "--name=value" and an unambiguous beginning of a name
// ("--dur") are accepted. One reader per process: getopt keeps its position in globals.
//
//   for (int c; (c = reader.Next()) != TOptionReader::End;) {
//       switch (c) {
//       case 'h': ...
//       case OptRate: rate = ParseWholeNumber(reader.Value(), 1, INT32_MAX); ...
//       case TOptionReader::Missing: problem = reader.OptionName() + " needs a value"; ...
//       default: problem = "unknown argument " + reader.Argument(); ...
//       }
//   }
class TOptionReader {
public:
    static constexpr int End = -1;
    static constexpr int Unknown = '?';
    static constexpr int Missing = ':';
    static constexpr int Operand = 1;

    // `shortOptions` as for getopt ("h"); `longOptions` ends with an entry of zeros and
    // outlives the reader; no option has the `val` 1.
    TOptionReader(int argc, char** argv, const char* shortOptions, const ::option* longOptions,
                  TOperands operands = TOperands::Refused);

    // The next option's `val` (its short letter, or the value given in `longOptions`); End
    // when every argument has been read; Unknown for an argument that is no option of the
    // program; Missing for an option given without its value; Operand (TOperands::Returned
    // only) for an argument that is no option, its text in Value. After Unknown or Missing,
    // stop reading.
    int Next();

    // The value of the option just read (never null for an option that takes one), or the
    // operand.
    const char* Value() const { return Current; }
    // The argument as written, for Unknown: "--verbose", "extra", "--"; for Missing, the
    // option as written: "--po" for "--port".
    std::string Argument() const;
    // The `val` of the option that Missing is about.
    int MissingOption() const { return ::optopt; }
    // "--name" of the option that Missing is about, or "-x" for a short one.
    std::string OptionName() const;

private:
    int Argc;
    char** Argv;
    std::string ShortOptions;
    const ::option* LongOptions;
    const bool ReturnOperands;
    bool OptionsEnded = false;     // "--" passed: the rest are operands
    int At = 1;                    // the argument the last Next started at
    const char* Current = nullptr; // what Value gives
};

// SIGINT and SIGTERM, blocked in the calling thread from construction on, so that every
// thread it starts afterwards inherits the block and Wait alone takes them. Construct it in
// main before any thread starts; the destructor restores the thread's previous mask.
class TEndSignals {
public:
    TEndSignals();
    ~TEndSignals();
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // Waits for SIGINT or SIGTERM, at most `seconds` when above 0, otherwise without a
    // limit. true when a signal came (it is consumed), false when the time ran out.
    bool Wait(double seconds) const;

private:
    sigset_t Signals;
    sigset_t Previous;
};

} // namespace cli
