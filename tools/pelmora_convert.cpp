// pelmora-convert: converts a trace file between the formats of the format table (candump
// log, Vector ASC, CSV, Vector BLF, PEAK TRC, pcap, pcapng, SQLite), or writes it as JSON
// lines; the formats come from the file names' extensions (or --format for OUT).

#include "core/count_text.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_formats.h"
#include "protocols/protocol_json.h"
#include "signals/json_signals.h"
#include "signals/signal_table.h"
#include "tools/cli_support.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Goes to stdout for --help and, through Usage, to stderr after a problem. An option added to the
// table in main or a changed exit status has to be described here as well, since this text is
// written by hand and not built from the table.
const char* const UsageText =
    "Usage: pelmora-convert [--interface NAME] [--format FORMAT|messages] [--dbc FILE]...\n"
    "                       [--no-protocols] [--isotp-extended] [--quiet] IN OUT\n"
    "       pelmora-convert --dbc FILE... --signals [NAME,...] [--step TIME]\n"
    "                       [--fill last|empty] IN OUT.csv\n"
    "\n"
    "Converts the trace file IN to OUT. The formats come from the extensions:\n"
    "  .log          candump log (\"(SECONDS.MICROSECONDS) NAME ID#DATA\"; no direction)\n"
    "  .asc          Vector ASC\n"
    "  .csv          CSV: time,direction,id,extended,remote,dlc,data\n"
    "  .jsonl .json  JSON lines, one object per frame (OUT only)\n"
    "  .blf          Vector BLF (binary logging; containers zlib-compressed)\n"
    "  .trc          PEAK TRC: versions 1.0, 1.1, 2.0 and 2.1 read, 2.1 written\n"
    "  .pcap         pcap for Wireshark, SocketCAN link type (no direction)\n"
    "  .pcapng       pcapng for Wireshark, SocketCAN link type\n"
    "  .db .sqlite .sqlite3  SQLite, python-can's table \"messages\" (no direction)\n"
    "A line (or binary record, or row) of IN that cannot be read is reported on stderr with\n"
    "its line number (byte offset, row number) and skipped; the count of skipped lines is\n"
    "printed at the end. Error frames and CAN FD frames in IN are counted and skipped.\n"
    "Frames that do not fit classic CAN (an 11-bit identifier above 7FF, a length above 8)\n"
    "are not written.\n"
    "Vector ASC, BLF and PEAK TRC hold no time before their first frame: a frame earlier\n"
    "than that (times going backwards) is written at the first frame's time, in its place,\n"
    "and said on stderr.\n"
    "\n"
    "  --interface NAME  interface name for candump lines of frames that have none (CSV)\n"
    "  --format FORMAT   the format of OUT in place of its extension: candump, asc, csv,\n"
    "                    json, blf, trc, trc11 (PEAK TRC 1.1), pcap, pcapng or sqlite;\n"
    "                    messages: the J1939 and ISO-TP messages put together from several\n"
    "                    frames, one JSON object a line\n"
    "  --no-protocols    JSON lines without the J1939, ISO-TP and UDS decode (\"j1939\",\n"
    "                    \"isotp\", \"uds\"), which they carry otherwise\n"
    "  --isotp-extended  ISO-TP with extended addressing (the first byte is the target)\n"
    "  --dbc FILE        DBC file naming the messages and signals of the JSON lines\n"
    "                    (\"name\", \"signals\", \"signals_text\"); repeatable, the first file\n"
    "                    that has a message for an identifier counts;\n"
    "                    a file with errors is reported and what it holds is used\n"
    "  --signals [NAMES] write the DBC signals as a table instead: one column per signal\n"
    "                    (Signal or Message.Signal, separated by commas; all without\n"
    "                    NAMES) headed by its name and unit, physical values, the first\n"
    "                    column the time in seconds since 1970; one row per frame that\n"
    "                    changes one of the signals\n"
    "  --step TIME       with --signals: one row per step of TIME (10ms, 0.5s, 250us),\n"
    "                    each holding the values at the step's time\n"
    "  --fill MODE       with --signals: last (a cell keeps the last value, default) or\n"
    "                    empty (a cell holds only a value that came in its row's frame or\n"
    "                    step)\n"
    "  --quiet           no per-line messages, only the totals\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "Exit status: 0 when every frame was converted, 1 when a file could not be read or\n"
    "written, any line or frame was skipped or a frame's time could not be kept, 2 on bad\n"
    "usage.\n";

constexpr uint64_t MaxLineMessages = 100; // per-line messages before they are only counted

// Unlike cli::UsageError, no empty line between the problem and the usage text.
int Usage(const char* problem) {
    // The problem goes through %s, so a percent sign in a file name quoted in it prints as it
    // stands. The exit status is handed back so that main can write "return Usage(...)" at each
    // check.
    std::fprintf(stderr, "pelmora-convert: %s\n%s", problem, UsageText);
    return cli::UsageExitStatus;
}

// Compares device and inode numbers, not the names, so that "a.log", "./a.log", a symbolic link
// and a hard link to it count as one file. When either stat fails, as for an OUT that does not
// exist yet, the answer is false and the conversion may go on.
bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

} // namespace

int main(int argc, char** argv) {
    // The letters in the last column are the values the loop in main tests; the short options are
    // the two in "hq", so --interface has no -i. --signals has an optional value, which
    // getopt_long takes only when it is joined on as --signals=A,B; in "--signals A,B" the names
    // arrive as an operand. The entry of nulls ends the table.
    static const option Options[] = {{"interface", required_argument, nullptr, 'i'},
                                     {"quiet", no_argument, nullptr, 'q'},
                                     {"format", required_argument, nullptr, 'o'},
                                     {"dbc", required_argument, nullptr, 'd'},
                                     {"no-protocols", no_argument, nullptr, 'n'},
                                     {"isotp-extended", no_argument, nullptr, 'x'},
                                     {"signals", optional_argument, nullptr, 's'},
                                     {"step", required_argument, nullptr, 't'},
                                     {"fill", required_argument, nullptr, 'f'},
                                     {"help", no_argument, nullptr, 'h'},
                                     cli::VersionOption,
                                     {nullptr, 0, nullptr, 0}};
    std::string interfaceName;
    std::string outFormatOption;
    std::vector<std::string> dbcFiles;
    std::vector<std::string> files; // IN and OUT, wherever they stand among the options
    bool quiet = false;
    bool messages = false; // --format messages
    bool decode = true;    // the protocol decode in JSON lines
    protocols::TDecoderSettings decoding;
    bool signalTable = false;
    bool namesNext = false; // --signals came without =NAMES: the next operand may be them
    std::string signalNames;
    TSignalTableOptions tableOptions;
    // Set by --step and --fill whatever their value: "--fill last" leaves the default in
    // tableOptions, so the options alone could not show that it was given.
    bool hasTableOption = false;
    // Operands are returned between the options in their order on the command line, which is what
    // lets a name list right after --signals be told from IN and OUT.
    cli::TOptionReader options(argc, argv, "hq", Options, cli::TOperands::Returned);
    for (int c; (c = options.Next()) != cli::TOptionReader::End;) {
        // --help and --version end the program at once, so none of the checks after the loop
        // applies to them and no files need to be named.
        if (c == 'h') {
            std::fputs(UsageText, stdout);
            return 0;
        }
        if (c == cli::VersionOptionValue)
            return cli::PrintVersion("pelmora-convert");
        if (c == 'q') {
            quiet = true;
        } else if (c == 'i') {
            interfaceName = options.Value();
        } else if (c == 'o') {
            // "messages" is no log format, so it is kept as a flag and the option text is emptied
            // before LogFormatFromOption could refuse it. Both variables are set each time, so the
            // last --format counts: "--format messages --format asc" ends as plain asc.
            messages = std::string(options.Value()) == "messages";
            outFormatOption = messages ? "" : options.Value();
        } else if (c == 'n') {
            decode = false;
        } else if (c == 'x') {
            decoding.IsoTpSettings.ExtendedAddressing = true;
        } else if (c == 'd') {
            dbcFiles.emplace_back(options.Value());
        } else if (c == 's') {
            signalTable = true;
            // A null value means --signals stood without "=NAMES"; signalNames then stays as it
            // is, and an empty list stands for all signals when the columns are looked up.
            if (options.Value())
                signalNames = options.Value();
            namesNext = !options.Value();
            continue;
        } else if (c == 't') {
            const auto step = ReadTimeStep(options.Value());
            // A number without a unit is refused here instead of being taken in some default unit.
            if (!step)
                return Usage("--step needs a time with its unit, for example 10ms or 0.5s");
            tableOptions.StepMicroseconds = *step;
            hasTableOption = true;
        } else if (c == 'f') {
            const std::string fill = options.Value();
            if (fill != "last" && fill != "empty")
                return Usage("--fill takes last or empty");
            tableOptions.Fill = fill == "last" ? TSignalTableFill::Last : TSignalTableFill::Empty;
            hasTableOption = true;
        } else if (c == cli::TOptionReader::Operand) {
            // "--signals A,B IN OUT": a list of names is no trace file name.
            if (namesNext && LogFormatFromPath(options.Value()) == TLogFormat::Unknown)
                signalNames = options.Value();
            else
                files.emplace_back(options.Value());
        } else {
            return Usage(("unknown option or missing value: " + options.Argument()).c_str());
        }
    }
    // Exactly two operands are needed: a third one is refused with the same message as a missing
    // one. Position decides, the first is IN and the second OUT.
    if (files.size() != 2)
        return Usage("IN and OUT are required");
    const std::string inPath = files[0];
    const std::string outPath = files[1];
    // IN is judged by its extension alone; --format applies to OUT and cannot help with an input
    // of unknown extension.
    const TLogFormat inFormat = LogFormatFromPath(inPath);
    // Three sources in order: messages forces JSON lines, then the word of --format, then OUT's
    // extension. So "--format csv a.log out.txt" writes CSV into out.txt, and with messages the
    // name of OUT does not matter.
    const TLogFormat outFormat = messages                  ? TLogFormat::JsonLines
                                 : outFormatOption.empty() ? LogFormatFromPath(outPath)
                                                           : LogFormatFromOption(outFormatOption);
    // Asks for a readable format and not just a known one, because JSON lines are known by their
    // extension but can only be written.
    if (!IsReadableLogFormat(inFormat))
        return Usage(
            ("cannot read " + inPath + ": IN must end in " + LogExtensionsText(false)).c_str());
    // Has to come before the next check: a mistyped --format word also gives Unknown, and the
    // message would otherwise blame the extension of OUT.
    if (!outFormatOption.empty() && outFormat == TLogFormat::Unknown)
        return Usage(("--format takes " + LogFormatOptions() + ", or messages").c_str());
    if (outFormat == TLogFormat::Unknown)
        return Usage(
            ("cannot write " + outPath + ": OUT must end in " + LogExtensionsText(true)).c_str());
    // Tested before anything opens OUT for writing, while the input is still untouched.
    if (SameFile(inPath, outPath))
        return Usage("IN and OUT are the same file");

    if (hasTableOption && !signalTable)
        return Usage("--step and --fill need --signals");
    // messages has already made the output format JSON lines, so without this check the CSV test
    // below would refuse the command with a misleading remark about OUT's extension.
    if (signalTable && messages)
        return Usage("--signals and --format messages cannot be combined");
    if (signalTable && dbcFiles.empty())
        return Usage("--signals needs --dbc");
    // Looks at the settled format, so "--format csv" with another extension passes too.
    if (signalTable && outFormat != TLogFormat::Csv)
        return Usage("--signals writes CSV: OUT must end in .csv");
    // With messages the output format is also JSON lines, so it is excluded by name: the message
    // writer below is given the decoder settings but no signal hook, and a DBC file would have no
    // effect there.
    if (!dbcFiles.empty() && !signalTable && (outFormat != TLogFormat::JsonLines || messages))
        return Usage("--dbc needs JSON lines output (OUT ending in .jsonl or .json)");

    // The signal databases; a file with errors still gives what it could read.
    std::shared_ptr<TJsonSignalHook> signalHook;
    std::shared_ptr<const TSignalDatabases> databases;
    std::vector<TSignalColumn> columns;
    if (!dbcFiles.empty()) {
        const TDbcLoad load = LoadDbcFiles(dbcFiles);
        // Errors in a DBC file are a warning as long as some message was read from the files; they
        // leave the exit status alone. With nothing read there are no signals to name, and the
        // program ends before OUT is created.
        if (!load.Ok() || load.Databases->Empty()) {
            std::fprintf(stderr, "pelmora-convert: %s\n", load.Report().c_str());
            if (load.Databases->Empty())
                return 1;
        }
        databases = load.Databases;
        signalHook = std::make_shared<TDbcJsonSignalHook>(load.Databases);
        std::string problem;
        // FindSignals fills either the columns or the problem. A name that is not found ends with
        // status 1 and without the usage text, since the command line was well formed and the DBC
        // content did not match it.
        if (signalTable && !FindSignals(*databases, signalNames, columns, problem)) {
            std::fprintf(stderr, "pelmora-convert: --signals: %s\n", problem.c_str());
            return 1;
        }
    }

    // Wraps the DBC hook made above, so one JSON line can carry both the signals and the protocol
    // decode. Without --dbc the inner hook is null. The order matters: assigning the DBC hook
    // after this would drop the decode.
    if (decode && outFormat == TLogFormat::JsonLines)
        signalHook = std::make_shared<protocols::TProtocolJsonHook>(decoding, signalHook);

    int error = 0;
    // Opened before OUT is created, so that an input that cannot be read leaves an existing OUT as
    // it was. On failure error holds the errno for the message.
    auto reader = OpenLogReader(inFormat, inPath, false, error);
    if (!reader) {
        std::fprintf(stderr, "pelmora-convert: cannot open %s: %s\n", inPath.c_str(),
                     std::strerror(error));
        return 1;
    }
    struct stat inStat {};
    // The size counts for regular files only: a pipe or a device can report size 0 and still
    // deliver frames. Ending here, before the writers are made, keeps an empty input from
    // replacing OUT.
    if (::stat(inPath.c_str(), &inStat) == 0 && S_ISREG(inStat.st_mode) && inStat.st_size == 0) {
        std::fprintf(stderr, "pelmora-convert: %s is empty: no frames to convert\n",
                     inPath.c_str());
        return 1;
    }
    // The frame writer, the signal table in its place, or with --format messages the
    // protocol decoders only.
    std::unique_ptr<TSignalTableWriter> table;
    std::unique_ptr<protocols::TMessageJsonWriter> messageWriter;
    std::unique_ptr<TLogWriter> writer;
    // On success exactly one of the three pointers is set; on failure all stay null and error says
    // why. The sink declared in the second condition is still in scope in the last branch, which
    // is how the table gets it when messages is false.
    if (!signalTable && !messages)
        writer = CreateLogWriter(outFormat, outPath, false, error, signalHook);
    else if (std::unique_ptr<TByteSink> sink = CreateFileSink(outPath, error); sink && messages)
        messageWriter = std::make_unique<protocols::TMessageJsonWriter>(std::move(sink), decoding);
    else if (sink)
        table = std::make_unique<TSignalTableWriter>(databases, std::move(columns), tableOptions,
                                                     std::move(sink));
    // Sends a record to whichever of the three exists, so that the loop needs no cases. The result
    // is 0 or an errno. The last return uses writer without a test, so this must not be called
    // before the null check below.
    const auto write = [&](const TLogRecord& record) {
        if (table)
            return table->Write(record);
        return messageWriter ? messageWriter->Write(record) : writer->Write(record);
    };
    // Closes the one that write used, in the same order of tests; a new kind of output has to be
    // added to both.
    const auto close = [&] {
        if (table)
            return table->Close();
        return messageWriter ? messageWriter->Close() : writer->Close();
    };
    if (!writer && !table && !messageWriter) {
        std::fprintf(stderr, "pelmora-convert: cannot create %s: %s\n", outPath.c_str(),
                     std::strerror(error));
        return 1;
    }
    // Where a problem is: a line of a text file, a byte offset of a binary one, a row.
    const std::string unit = reader->PositionUnit();
    // What a bad entry of the input is called in the messages and the totals.
    const char* const skippedWhat = unit == "line" ? "line" : unit == "row" ? "row" : "record";
    const char* const skippedWhatPlural = unit == "line"  ? "lines"
                                          : unit == "row" ? "rows"
                                                          : "records";

    TLogRecord record;
    int status = 0;
    // One entry of IN per turn: End and Error leave the loop, a bad entry is reported and passed
    // over, and what remains is a frame to write.
    for (;;) {
        const TReadStatus read = reader->Next(record);
        if (read == TReadStatus::End)
            break;
        // A read error stops the conversion but not the program: the output is still closed and
        // the totals printed, so the frames converted up to that point are kept and counted.
        if (read == TReadStatus::Error) {
            std::fprintf(stderr, "pelmora-convert: reading %s failed after %s %llu: %s\n",
                         inPath.c_str(), unit.c_str(),
                         static_cast<unsigned long long>(reader->LinesRead()),
                         std::strerror(reader->Error()));
            status = 1;
            break;
        }
        if (read == TReadStatus::BadLine) {
            // With the limit of 100, counts 1 to 100 get a message each, count 101 gets the one
            // notice below, and from 102 on nothing more is printed. The number in the totals
            // comes from the reader and does not depend on the limit.
            if (!quiet && reader->Counts().BadLines <= MaxLineMessages)
                std::fprintf(stderr, "pelmora-convert: %s %s %llu: %s; %s skipped\n",
                             inPath.c_str(), unit.c_str(),
                             static_cast<unsigned long long>(reader->ProblemLine()),
                             reader->ProblemReason(), skippedWhat);
            if (!quiet && reader->Counts().BadLines == MaxLineMessages + 1)
                std::fprintf(stderr, "pelmora-convert: further skipped %s are only counted\n",
                             skippedWhatPlural);
            // status is not touched here; the count of bad lines turns it to 1 at the end, also
            // with --quiet.
            continue;
        }
        // Fills gaps only: a name that came with the frame wins over --interface.
        if (record.Interface.empty() && !interfaceName.empty())
            record.Interface = interfaceName;
        if (const int e = write(record); e != 0) {
            std::fprintf(stderr, "pelmora-convert: writing %s failed: %s\n", outPath.c_str(),
                         std::strerror(e));
            status = 1;
            break;
        }
    }
    // Runs after a read or write error too, because closing can still write. Its error is reported
    // only when nothing failed before, so that one full disk does not give two messages.
    if (const int e = close(); e != 0 && status == 0) {
        std::fprintf(stderr, "pelmora-convert: writing %s failed: %s\n", outPath.c_str(),
                     std::strerror(e));
        status = 1;
    }

    const TReaderCounts& read = reader->Counts();
    // Message mode counts messages and not frames, so it has its own totals line and ends here. A
    // skipped line gives status 1 even when the loop and the close went well.
    if (messageWriter) {
        std::printf("pelmora-convert: %llu %s written to %s, %llu %s skipped\n",
                    static_cast<unsigned long long>(messageWriter->MessagesWritten()),
                    count_text::Words(messageWriter->MessagesWritten(), "message", "messages"),
                    outPath.c_str(), static_cast<unsigned long long>(read.BadLines),
                    count_text::Words(read.BadLines, skippedWhat, skippedWhatPlural));
        return read.BadLines > 0 ? 1 : status;
    }
    // Read after the close. With a signal table there is no frame writer and the counts stay zero,
    // so the remarks on unwritten frames and changed times below do not appear.
    const TWriterCounts written = writer ? writer->Counts() : TWriterCounts{};
    // A table is counted in rows: a frame that changes none of the chosen signals gives no row, so
    // a frame count would not match the file.
    if (table)
        std::printf("pelmora-convert: %llu %s written to %s, %llu %s skipped\n",
                    static_cast<unsigned long long>(table->Rows()),
                    count_text::Words(table->Rows(), "row", "rows"), outPath.c_str(),
                    static_cast<unsigned long long>(read.BadLines),
                    count_text::Words(read.BadLines, skippedWhat, skippedWhatPlural));
    else
        std::printf("pelmora-convert: %llu %s written to %s, %llu %s skipped\n",
                    static_cast<unsigned long long>(written.FramesWritten),
                    count_text::Words(written.FramesWritten, "frame", "frames"), outPath.c_str(),
                    static_cast<unsigned long long>(read.BadLines),
                    count_text::Words(read.BadLines, skippedWhat, skippedWhatPlural));
    // Counted apart from the bad lines: the reader understood these frames, but the output formats
    // here are for classic CAN.
    if (read.CanFdSkipped > 0)
        std::printf("pelmora-convert: %llu %s skipped (not classic CAN)\n",
                    static_cast<unsigned long long>(read.CanFdSkipped),
                    count_text::Words(read.CanFdSkipped, "CAN FD frame", "CAN FD frames"));
    if (read.ErrorFrames > 0)
        std::printf("pelmora-convert: %llu %s skipped (the trace holds no error frames)\n",
                    static_cast<unsigned long long>(read.ErrorFrames),
                    count_text::Words(read.ErrorFrames, "error frame", "error frames"));
    if (written.FramesSkipped > 0)
        std::printf("pelmora-convert: %llu %s not written: identifier or length does not "
                    "fit classic CAN\n",
                    static_cast<unsigned long long>(written.FramesSkipped),
                    count_text::Words(written.FramesSkipped, "frame", "frames"));
    // These frames are in OUT, only with another time, so this is a warning on stderr and not part
    // of the totals on stdout.
    if (written.TimesClamped > 0)
        std::fprintf(stderr,
                     "pelmora-convert: %s: %llu %s earlier than the first frame (the times go "
                     "backwards in %s): written at the first frame's time, in their order\n",
                     outPath.c_str(), static_cast<unsigned long long>(written.TimesClamped),
                     count_text::Words(written.TimesClamped, "frame", "frames"), inPath.c_str());
    // Status 0 promises that nothing was lost or altered. One bad line beside 5000 written frames
    // is enough for 1, which lets a script tell a complete conversion from a partial one.
    if (read.BadLines > 0 || read.CanFdSkipped > 0 || read.ErrorFrames > 0 ||
        written.FramesSkipped > 0 || written.TimesClamped > 0)
        status = 1;
    return status;
}
