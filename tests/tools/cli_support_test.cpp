// The command-line programs' shared pieces: option values, the option reader over getopt_long,
// the usage error and the wait for a signal or a time-out.
#include "tools/cli_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Checks the shared command-line helpers inside one process, mostly through tables of cases. Read
// flattens a whole run of the option reader into one string, so a test compares every event and
// its order with a literal. The signal tests read the calling thread's mask through Blocked, and
// send signals only while a TEndSignals object is alive, because an unblocked SIGTERM or SIGINT
// would by default end the test program.
enum : int { OptPort = 256, OptLog, OptLimit };

// Options without a short letter have codes from 256 up, beyond any character code, so they cannot
// collide with 'h'. getopt_long gets no table length and stops at the all-zero entry.
const ::option TestOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"port", required_argument, nullptr, OptPort},
    {"log", no_argument, nullptr, OptLog},
    {"limit", required_argument, nullptr, OptLimit},
    {nullptr, 0, nullptr, 0},
};

// Every event the reader reports for `args`, in order: "h", "port=VALUE", "log",
// "limit=VALUE", "missing:NAME", "unknown:ARGUMENT", "operand:TEXT".
std::string Read(std::vector<std::string> args, cli::TOperands operands = cli::TOperands::Refused) {
    // getopt takes the first element as the program's name and starts reading after it; without
    // this the first argument under test would be skipped.
    args.insert(args.begin(), "program");
    // These pointers lead into the strings of args, so args must not grow or be reassigned while
    // the reader is in use.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // Ends the array as main's argv ends. The count passed below leaves it out: for --log alone,
    // the count is 2 and argv holds 3 pointers.
    argv.push_back(nullptr);
    cli::TOptionReader reader(static_cast<int>(args.size()), argv.data(), "h", TestOptions,
                              operands);
    std::string events;
    auto add = [&](const std::string& event) { events += (events.empty() ? "" : " ") + event; };
    // An int, because the codes from 256 up do not fit in a char. Missing and unknown leave the
    // loop early, so nothing after the first error is recorded.
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        if (c == 'h') {
            add("h");
        } else if (c == OptPort) {
            add(std::string("port=") + reader.Value());
        } else if (c == OptLog) {
            add("log");
        } else if (c == OptLimit) {
            add(std::string("limit=") + reader.Value());
        } else if (c == cli::TOptionReader::Operand) {
            add(std::string("operand:") + reader.Value());
        } else if (c == cli::TOptionReader::Missing) {
            add("missing:" + reader.OptionName());
            break;
        } else {
            // Argument() is expected to give the whole argument, not just the bad letter: -hx
            // yields h first and then unknown:-hx.
            add("unknown:" + reader.Argument());
            break;
        }
    }
    return events;
}

bool Blocked(int signal) {
    sigset_t mask;
    // With a null new set the first parameter is ignored and the mask is only read, so asking
    // changes nothing.
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    // sigismember gives -1 on an error, which a plain truth test would count as blocked.
    return sigismember(&mask, signal) == 1;
}

} // namespace

TEST(CliSupport, WholeNumbers) {
    struct Case {
        const char* Text;
        // Both bounds are allowed values: with Max INT32_MAX, 2147483647 is accepted and
        // 2147483648 refused.
        uint64_t Min, Max;
        // nullopt stands for refused text, which keeps a valid 0 apart from a failure.
        std::optional<uint64_t> Expected;
    } cases[] = {
        {"250000", 1, INT32_MAX, 250000},
        {"2147483647", 1, INT32_MAX, 2147483647},
        {"2147483648", 1, INT32_MAX, std::nullopt},
        {"0", 1, INT32_MAX, std::nullopt},
        {"0", 0, 10, 0},
        {"18446744073709551615", 0, UINT64_MAX, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, std::nullopt}, // does not fit
        {"-1", 0, UINT64_MAX, std::nullopt},
        {"+1", 0, 10, std::nullopt},
        {" 5", 0, 10, std::nullopt},
        {"5 ", 0, 10, std::nullopt},
        {"12x", 0, 100, std::nullopt},
        {"0x10", 0, 100, std::nullopt},
        {"1.0", 0, 100, std::nullopt},
        {"", 0, 100, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        EXPECT_EQ(cli::ParseWholeNumber(c.Text, c.Min, c.Max), c.Expected);
    }
}

TEST(CliSupport, Decimals) {
    using cli::TLowBound;
    struct Case {
        const char* Text;
        double Min, Max;
        // Decides only whether Min itself is accepted: "0" with Min 0 gives 0.0 when Inclusive and
        // nullopt when Exclusive. Max is accepted either way, as "1" and "1e9" show.
        TLowBound Low;
        std::optional<double> Expected;
    } cases[] = {
        {"0.5", 0, 1, TLowBound::Inclusive, 0.5},
        {"0", 0, 1, TLowBound::Inclusive, 0.0},
        {"1", 0, 1, TLowBound::Inclusive, 1.0},
        {"1.0001", 0, 1, TLowBound::Inclusive, std::nullopt},
        {"-0.1", 0, 1, TLowBound::Inclusive, std::nullopt},
        {"0", 0, 1e9, TLowBound::Exclusive, std::nullopt},
        {"1.2", 0, 1e9, TLowBound::Exclusive, 1.2},
        {".5", 0, 1e9, TLowBound::Exclusive, 0.5},
        {"1e-3", 0, 1e9, TLowBound::Exclusive, 0.001},
        {"1e9", 0, 1e9, TLowBound::Exclusive, 1e9},
        {"1e10", 0, 1e9, TLowBound::Exclusive, std::nullopt},
        {"inf", 0, 1e300, TLowBound::Exclusive, std::nullopt},
        {"nan", 0, 1e300, TLowBound::Inclusive, std::nullopt},
        {"1.5s", 0, 10, TLowBound::Inclusive, std::nullopt},
        {" 1", 0, 10, TLowBound::Inclusive, std::nullopt},
        {"", 0, 10, TLowBound::Inclusive, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.Text + "\"");
        // The comparison is exact, so "1e-3" must give the very double that the literal 0.001 has.
        EXPECT_EQ(cli::ParseDecimal(c.Text, c.Min, c.Max, c.Low), c.Expected);
    }
}

// Each case runs a fresh reader in this one process: getopt starts afresh every time.
TEST(CliSupport, OptionReaderReportsEachArgumentInOrder) {
    struct Case {
        std::vector<std::string> Args;
        const char* Events;
    } cases[] = {
        {{}, ""},
        {{"--port", "COM1", "--log"}, "port=COM1 log"},
        {{"--log", "--port", "COM1", "--log"}, "log port=COM1 log"},
        {{"--port=COM1"}, "port=COM1"},
        {{"--port", ""}, "port="},
        {{"--port", "--log"}, "port=--log"}, // a value is taken as written
        {{"--po", "COM1"}, "port=COM1"},     // an unambiguous beginning of the name
        {{"--l"}, "unknown:--l"},            // log or limit
        {{"--port"}, "missing:--port"},
        {{"--log", "--limit"}, "log missing:--limit"},
        {{"--log", "extra", "--port", "COM1"}, "log unknown:extra"}, // nothing moved ahead
        {{"--", "--log"}, "unknown:--"},
        {{"-"}, "unknown:-"},
        {{"--verbose"}, "unknown:--verbose"},
        {{"--log=1"}, "unknown:--log=1"},
        {{"-h", "--help"}, "h h"},
        {{"-x"}, "unknown:-x"},
        {{"-hx"}, "h unknown:-hx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        // Operands are refused by default here, so a plain word ends the run as unknown.
        EXPECT_EQ(Read(c.Args), c.Events);
    }
}

// Operands returned where they stand, options around them read as before.
TEST(CliSupport, OptionReaderReturnsOperandsInPlace) {
    struct Case {
        std::vector<std::string> Args;
        const char* Events;
    } cases[] = {
        {{}, ""},
        {{"in.log", "out.csv"}, "operand:in.log operand:out.csv"},
        {{"in.log", "--log", "out.csv", "--port", "x"},
         "operand:in.log log operand:out.csv port=x"},
        {{"--port", "in.log"}, "port=in.log"}, // a value stays a value
        {{"-"}, "operand:-"},
        {{"a", "--", "--log", "-h", ""}, "operand:a operand:--log operand:-h operand:"},
        {{"--"}, ""},
        {{"a", "--verbose", "b"}, "operand:a unknown:--verbose"},
        {{"a", "--limit"}, "operand:a missing:--limit"},
        {{"a", "-hx"}, "operand:a h unknown:-hx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.Args));
        // After "--" even --log and -h count as operands, while "--" itself gives no event.
        EXPECT_EQ(Read(c.Args, cli::TOperands::Returned), c.Events);
    }
}

TEST(CliSupport, UsageErrorPrintsProblemAndUsageAndGives2) {
    testing::internal::CaptureStderr();
    // The status is kept in a variable so that the one call falls inside the capture.
    const int status = cli::UsageError("tool", "--port is required", "Usage: tool --port NAME\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "tool: --port is required\n\nUsage: tool --port NAME\n");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(cli::UsageExitStatus, 2);
}

TEST(CliSupport, EndSignalsAreBlockedForLaterThreadsAndRestoredAfter) {
    // Were SIGTERM blocked already, the check inside the block would pass without the object
    // having done anything.
    ASSERT_FALSE(Blocked(SIGTERM));
    {
        // The inner block ends this object's life before the last two checks.
        const cli::TEndSignals signals;
        EXPECT_TRUE(Blocked(SIGINT));
        EXPECT_TRUE(Blocked(SIGTERM));
        bool inherited = false;
        // A new thread starts with a copy of its creator's mask, so the object has to exist before
        // the threads it should cover.
        std::thread later([&] { inherited = Blocked(SIGINT) && Blocked(SIGTERM); });
        later.join();
        EXPECT_TRUE(inherited);
    }
    EXPECT_FALSE(Blocked(SIGINT));
    EXPECT_FALSE(Blocked(SIGTERM));
}

TEST(CliSupport, WaitEndsOnASignalOrWhenTheTimeRunsOut) {
    // Has to come before the first pthread_kill: a blocked signal stays pending until a wait takes
    // it.
    const cli::TEndSignals signals;
    using Clock = std::chrono::steady_clock;

    // The time-out: never before it.
    auto t0 = Clock::now();
    EXPECT_FALSE(signals.Wait(0.05));
    // Only a lower bound, since a busy machine may wake the thread late.
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(50));

    // A signal that came before the wait ends it at once, with and without a limit; each is
    // taken once.
    pthread_kill(pthread_self(), SIGTERM);
    t0 = Clock::now();
    EXPECT_TRUE(signals.Wait(30));
    // Well under the 30 s limit, so the signal and not the time-out ended the wait.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(20));
    pthread_kill(pthread_self(), SIGINT);
    // 0 means no limit rather than an immediate return; the test would hang here if no signal were
    // pending.
    EXPECT_TRUE(signals.Wait(0));
    EXPECT_FALSE(signals.Wait(0.01)); // nothing left pending

    // A signal another thread sends to this one, before or during a wait without a limit.
    const pthread_t waiter = pthread_self();
    // The waiter's id is taken outside the lambda, where pthread_self() would name the sender
    // instead.
    std::thread sender([waiter] { pthread_kill(waiter, SIGTERM); });
    EXPECT_TRUE(signals.Wait(0));
    // Destroying a std::thread that is still joinable would terminate the program.
    sender.join();
}
