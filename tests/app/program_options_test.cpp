// The monitor's command line.
#include "app/program_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Ok is the parser's return value; Options and Problem are what it wrote to its two output
// arguments.
struct TParsed {
    bool Ok;
    TProgramOptions Options;
    std::string Problem;
};

// Runs the parser on args as main would receive them. The vector is taken by value because the
// program name is inserted and the parser gets writable char pointers into these strings.
TParsed Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "PelmoraCanMonitor");
    std::vector<char*> argv;
    // Must follow the insert: the pointers refer to the strings' own buffers, which a later change
    // to args could move or free.
    for (std::string& arg : args)
        argv.push_back(arg.data());
    // The null closes argv as the C standard requires but is not counted: --port COM2 gives argc 3
    // and four pointers.
    argv.push_back(nullptr);
    TParsed parsed;
    parsed.Ok = ParseProgramOptions(static_cast<int>(args.size()), argv.data(), parsed.Options,
                                    parsed.Problem);
    return parsed;
}

} // namespace

TEST(ProgramOptions, PortHelpVersionAndBadUsage) {
    const struct {
        std::vector<std::string> Args;
        bool Ok;
        std::string Port;
        bool Help;
        bool Version;
        std::string Problem;
    } cases[] = {
        {{}, true, "", false, false, ""},
        {{"--port", "COM2"}, true, "COM2", false, false, ""},
        {{"--port=COM161"}, true, "COM161", false, false, ""},
        {{"--port", "COM1", "--port", "COM3"}, true, "COM3", false, false, ""},
        {{"--help"}, true, "", true, false, ""},
        {{"--version"}, true, "", false, true, ""},
        {{"--port"}, false, "", false, false, "option '--port' needs a port name"},
        {{"--port="}, false, "", false, false, "option '--port' needs a port name"},
        {{"--bogus"}, false, "", false, false, "unknown option '--bogus'"},
        {{"-x"}, false, "", false, false, "unknown option '-x'"},
        {{"COM2"}, false, "", false, false, "unexpected argument 'COM2'"},
        {{"COM2", "--port", "COM3"}, false, "", false, false, "unexpected argument 'COM2'"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const std::string& arg : c.Args)
            line += arg + " ";
        SCOPED_TRACE(line);
        // Twice: a second scan starts afresh.
        for (int round = 0; round < 2; ++round) {
            const TParsed parsed = Parse(c.Args);
            EXPECT_EQ(parsed.Ok, c.Ok);
            EXPECT_EQ(parsed.Problem, c.Problem);
            // The options are compared only after a successful parse; a failed one is judged by
            // its result and message alone.
            if (c.Ok) {
                EXPECT_EQ(parsed.Options.Port, c.Port);
                EXPECT_EQ(parsed.Options.Help, c.Help);
                EXPECT_EQ(parsed.Options.Version, c.Version);
            }
        }
    }
}
