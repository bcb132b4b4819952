#include "tools/channel_options.h"

#include "core/text_compare.h"

namespace cli {

std::vector<::option> LongOptionsWithChannel(std::initializer_list<::option> own) {
    std::vector<::option> options = {
        {"help", no_argument, nullptr, 'h'},
        VersionOption,
        {"port", required_argument, nullptr, OptPort},
        {"rate", required_argument, nullptr, OptRate},
        {"mode", required_argument, nullptr, OptMode},
        {"adapter", required_argument, nullptr, OptAdapter},
        {"serial-rate", required_argument, nullptr, OptSerialRate},
    };
    options.insert(options.end(), own.begin(), own.end());
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

TTaken TakeChannelOption(int c, const char* value, TChannelOptions& options, std::string& problem) {
    const std::string v = value ? value : "";
    switch (c) {
    case 'h':
        options.Help = true;
        return TTaken::Yes;
    case VersionOptionValue:
        options.Version = true;
        return TTaken::Yes;
    case OptPort:
        options.PortName = v;
        options.HasPort = true;
        return TTaken::Yes;
    case OptRate:
        return ReadRate(v.c_str(), options.Rate, problem) ? TTaken::Yes : TTaken::Refused;
    case OptMode:
        return ReadMode(v, options.Mode, problem) ? TTaken::Yes : TTaken::Refused;
    case OptAdapter:
        if (text_compare::EqualsIgnoreCase(v, "pelmora") ||
            text_compare::EqualsIgnoreCase(v, "slcan")) {
            options.Adapter = v;
            return TTaken::Yes;
        }
        problem = "--adapter takes pelmora or slcan";
        return TTaken::Refused;
    case OptSerialRate:
        if (auto rate = ParseWholeNumber(v.c_str(), 1, 4000000)) {
            options.SerialRate = static_cast<uint32_t>(*rate);
            return TTaken::Yes;
        }
        problem = "--serial-rate needs a line rate in bit/s, for example 115200";
        return TTaken::Refused;
    default:
        return TTaken::No;
    }
}

std::unique_ptr<TChannelSession> MakeSession(TChannelOptions& options) {
    if (!TakePortName(options.PortName))
        return nullptr;
    // The transmit list never touches a file of its own.
    std::unique_ptr<TChannelSession> session =
        TChannelSession::Create(options.Adapter, options.Adapter, false);
    if (!session)
        return nullptr;
    session->PortName = options.PortName;
    session->LineRate = options.SerialRate;
    session->Settings().Rate = options.Rate;
    session->Settings().Mode = options.Mode;
    return session;
}

std::optional<int> StartChannelTool(const char* program, bool parsed, const std::string& problem,
                                    const std::string& usage, TChannelOptions& options,
                                    std::unique_ptr<TChannelSession>& session) {
    if (!parsed)
        return UsageError(program, problem, usage.c_str());
    if (options.Help)
        return PrintHelpWithFilesFolder(usage.c_str());
    if (options.Version)
        return PrintVersion(program);
    session = MakeSession(options);
    if (!session)
        return 1;
    return std::nullopt;
}

} // namespace cli
