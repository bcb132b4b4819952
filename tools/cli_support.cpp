#include "tools/cli_support.h"

#include "platform/port_name_input.h"
#include "platform/program_dir.h"
#include "platform/version.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>

namespace cli {

bool ReadRate(const char* value, int32_t& rate, std::string& problem) {
    if (const auto parsed = ParseWholeNumber(value, 1, INT32_MAX)) {
        rate = static_cast<int32_t>(*parsed);
        return true;
    }
    problem = "--rate needs a bit rate in bit/s, for example 250000";
    return false;
}

bool ReadMode(const std::string& value, uint8_t& mode, std::string& problem) {
    if (value == "standard" || value == "extended") {
        mode = value == "extended" ? 1 : 0;
        return true;
    }
    problem = "--mode takes standard or extended";
    return false;
}

void PrintFailure(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
}

bool TakePortName(std::string& name) {
    const platform::TPortNameInput port = platform::CheckPortName(name);
    if (!port.Ok()) {
        PrintFailure(port.Problem);
        return false;
    }
    name = port.Name;
    return true;
}

namespace {

// Waits longer than this (about 3,000 years) are cut to it, so the deadline cannot overflow.
constexpr double MaxWaitSeconds = 1e11;

} // namespace

int PrintVersion(const char* program) {
    std::fputs(platform::VersionLine(program).c_str(), stdout);
    return 0;
}

int PrintHelpWithFilesFolder(const char* usage) {
    std::printf("%s\nPort names are the links in ports/ of the files folder, then /dev.\n%s\n",
                usage, platform::FilesFolderText(platform::FilesFolder()).c_str());
    return 0;
}

int UsageError(const char* program, const std::string& problem, const char* usage) {
    std::fprintf(stderr, "%s: %s\n\n%s", program, problem.c_str(), usage);
    return UsageExitStatus;
}

std::optional<uint64_t> ParseWholeNumber(const char* text, uint64_t min, uint64_t max) {
    const char* end = text + std::strlen(text);
    uint64_t value = 0;
    // from_chars takes digits only: no blanks, no sign, no base prefix.
    auto [stop, error] = std::from_chars(text, end, value, 10);
    if (text == end || error != std::errc() || stop != end || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<double> ParseDecimal(const char* text, double min, double max, TLowBound low) {
    const char* end = text + std::strlen(text);
    double value = 0;
    // Locale-free, unlike strtod; "inf" and "nan" parse and are refused by the range test.
    auto [stop, error] = std::from_chars(text, end, value, std::chars_format::general);
    if (text == end || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    const bool aboveMin = low == TLowBound::Inclusive ? value >= min : value > min;
    if (!aboveMin || value > max)
        return std::nullopt;
    return value;
}

TOptionReader::TOptionReader(int argc, char** argv, const char* shortOptions,
                             const ::option* longOptions, TOperands operands)
    : Argc(argc), Argv(argv),
      ShortOptions(std::string(operands == TOperands::Returned ? "-:" : "+:") + shortOptions),
      LongOptions(longOptions), ReturnOperands(operands == TOperands::Returned) {
    // "+": stop at the first argument that is no option instead of moving it to the end;
    // "-": return such an argument in place as option 1 with the argument in optarg;
    // ":": report a missing value as ':' rather than '?'. optind 0 makes getopt start
    // afresh, also for a second reader in one process.
    ::opterr = 0;
    ::optind = 0;
}

int TOptionReader::Next() {
    if (OptionsEnded) {
        // getopt is done; the arguments after "--" are taken one by one.
        At = ::optind;
        if (At >= Argc)
            return End;
        Current = Argv[::optind++];
        return Operand;
    }
    At = std::max(::optind, 1);
    const int c = ::getopt_long(Argc, Argv, ShortOptions.c_str(), LongOptions, nullptr);
    Current = ::optarg;
    if (c == -1) {
        if (!ReturnOperands)
            return At < Argc ? Unknown : End; // "--" or an argument that is no option
        // Returning operands, getopt ends only at the last argument or after "--".
        OptionsEnded = true;
        return Next();
    }
    return c;
}

std::string TOptionReader::Argument() const {
    return At < Argc ? Argv[At] : "";
}

std::string TOptionReader::OptionName() const {
    for (const ::option* o = LongOptions; o && o->name; ++o) {
        if (o->flag == nullptr && o->val == ::optopt)
            return std::string("--") + o->name;
    }
    return std::string("-") + static_cast<char>(::optopt);
}

TEndSignals::TEndSignals() {
    sigemptyset(&Signals);
    sigaddset(&Signals, SIGINT);
    sigaddset(&Signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &Signals, &Previous);
}

TEndSignals::~TEndSignals() {
    pthread_sigmask(SIG_SETMASK, &Previous, nullptr);
}

bool TEndSignals::Wait(double seconds) const {
    const bool limited = seconds > 0;
    timespec deadline{};
    if (limited) {
        const double wait = std::min(seconds, MaxWaitSeconds);
        const double whole = std::floor(wait);
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(whole);
        deadline.tv_nsec += static_cast<long>((wait - whole) * 1e9);
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_nsec -= 1000000000L;
            ++deadline.tv_sec;
        }
    }
    for (;;) {
        int signal = -1;
        if (limited) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            timespec left{deadline.tv_sec - now.tv_sec, deadline.tv_nsec - now.tv_nsec};
            if (left.tv_nsec < 0) {
                left.tv_nsec += 1000000000L;
                --left.tv_sec;
            }
            if (left.tv_sec < 0)
                return false;
            signal = sigtimedwait(&Signals, nullptr, &left);
        } else {
            signal = sigwaitinfo(&Signals, nullptr);
        }
        if (signal >= 0)
            return true;
        // EAGAIN: the time ran out (tested again above); EINTR: another signal's handler ran.
        if (errno != EAGAIN && errno != EINTR)
            return false;
    }
}

} // namespace cli
