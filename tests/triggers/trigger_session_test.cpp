// Triggered recording: which frames each mode keeps, over frames 10 ms apart, and the
// pre-trigger ring of a real capture from the simulator checked frame by frame.

#include "triggers/trigger_session.h"

#include "can_frames.h"
#include "engine/pelmora_manager.h"
#include "logfiles/log_formats.h"
#include "logfiles/log_reader.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a session does with its output, one word per call: "begin1", "mark1", "end1", and the
// frames by their index (the frame's tick).
class TRecordingOutput : public TEventOutput {
public:
    // Only a reference to the caller's string is kept. The session owns this output and may
    // destroy it, while the string stays readable afterwards, so it must be declared to outlive
    // the session.
    explicit TRecordingOutput(std::string& log) : Log(log) {}
    int BeginEvent(int number) override { return Add("begin" + std::to_string(number)); }
    int Write(const TLogRecord& record) override {
        ++Frames;
        // The timestamp serves as the frame's name in the log, which works because Frames() below
        // sets it to the index.
        return Add(std::to_string(record.Frame.TimeStamp));
    }
    // Marks are logged with the frame they stand at, but leave the frame count alone.
    int Mark(const TLogRecord& at, const std::string& text) override {
        return Add("mark(" + std::to_string(at.Frame.TimeStamp) + " " + text + ")");
    }
    int EndEvent(int number) override { return Add("end" + std::to_string(number)); }
    // Flushes leave no word in the log, so the expected texts do not depend on when or how often
    // the session flushes.
    int Flush() override { return 0; }
    // Logged like the other calls, so an expected text ending in one "close" also shows that the
    // output was closed once and after the last event.
    int Close() override { return Add("close"); }
    TWriterCounts Counts() const override { return {Frames, 0, 0}; }

private:
    // Appends a word, with a space before it unless it is the first, and reports success. The
    // output never fails, so these tests see the session's choices and not its error handling.
    int Add(const std::string& word) {
        Log += (Log.empty() ? "" : " ") + word;
        return 0;
    }
    std::string& Log;
    uint64_t Frames = 0;
};

// Frames 0..count-1, 10 ms apart, identifier 100 except those listed, which get `special`.
std::vector<TLogRecord> Frames(int count, std::vector<int> at, uint32_t special = 0x3E8) {
    std::vector<TLogRecord> records;
    for (int i = 0; i < count; ++i) {
        TLogRecord record;
        const bool isSpecial = std::find(at.begin(), at.end(), i) != at.end();
        // All frames carry the single byte 01. That is why the stop condition "id 100 and data 02"
        // never holds and its event runs to the last frame.
        record.Frame = MakeFrame(isSpecial ? special : 0x100, true, false, {1}, i);
        record.Seconds = 1000 + i / 100;
        // A hundred frames fill a second: frame 20 is at 1000.200000 s and frame 99 at 1000.990000
        // s. Pre- and post-times in the tests therefore turn into frame counts at 10 ms each.
        record.Microseconds = (i % 100) * 10000;
        records.push_back(record);
    }
    return records;
}

// Feeds all records through a session and returns the log of its output. If the conditions are
// refused, the reason is returned instead, so the caller's comparison fails with it in view.
std::string RunSession(const TTriggerOptions& options, const std::vector<TLogRecord>& records,
                       TTriggerStatus* status = nullptr) {
    std::string log;
    std::string problem;
    // No DBC files are given, so the conditions used with this helper can name identifiers and
    // data but no signals.
    auto session =
        TTriggerSession::Make(options, nullptr, std::make_unique<TRecordingOutput>(log), problem);
    EXPECT_TRUE(session) << problem;
    if (!session)
        return problem;
    for (const TLogRecord& record : records)
        EXPECT_EQ(session->Write(record), 0);
    EXPECT_EQ(session->Close(), 0);
    // The status is read after Close, so it shows the final state and totals.
    if (status)
        *status = session->Status();
    return log;
}

// Both ends are included, so Range(15, 19) gives five words; a first index above the last gives an
// empty text.
std::string Range(int first, int last) {
    std::string words;
    for (int i = first; i <= last; ++i)
        words += (words.empty() ? "" : " ") + std::to_string(i);
    return words;
}

} // namespace

TEST(TriggerSession, KeepsTheFramesEachModeAsks) {
    // Frame 52 comes 20 ms after the trigger at 50, inside the 30 ms post-time of the first case,
    // so there it must be recorded without starting an event.
    const auto frames = Frames(100, {20, 50, 52, 90});
    const std::string trigger = "id 3E8";
    struct Case {
        std::string Name;
        // In order: start condition, stop condition, stop after seconds, stop after frames,
        // pre-time, post-time, re-arm, mark only. The values are given by position, so a new field
        // in the middle would shift the meaning of each case.
        TTriggerOptions Options;
        // Both time limits include their edge: with the trigger at frame 20, a pre-time of 50 ms
        // begins at frame 15 and a post-time of 30 ms ends with frame 23. A stop after 5 frames
        // counts the trigger frame, giving 20 to 24. A stop after 100 ms with 20 ms of post-time
        // ends at 30 + 2 = 32.
        std::string Expected;
    } cases[] = {
        {"pre 50 ms, post 30 ms, re-armed: three events, the trigger in a post-time is none",
         {trigger, "", 0, 0, 0.05, 0.03, true, false},
         "begin1 " + Range(15, 19) + " mark(20 trigger 1: id 3E8) " + Range(20, 23) +
             " end1 begin2 " + Range(45, 49) + " mark(50 trigger 2: id 3E8) " + Range(50, 53) +
             " end2 begin3 " + Range(85, 89) + " mark(90 trigger 3: id 3E8) " + Range(90, 93) +
             " end3 close"},
        {"not re-armed: one event",
         {trigger, "", 0, 0, 0.05, 0.03, false, false},
         "begin1 " + Range(15, 19) + " mark(20 trigger 1: id 3E8) " + Range(20, 23) +
             " end1 close"},
        {"start only: from the trigger to the end",
         {trigger, "", 0, 0, 0, 0, false, false},
         "begin1 mark(20 trigger 1: id 3E8) " + Range(20, 99) + " end1 close"},
        {"stop after 5 frames",
         {trigger, "", 0, 5, 0, 0, false, false},
         "begin1 mark(20 trigger 1: id 3E8) " + Range(20, 24) + " end1 close"},
        {"stop after 100 ms, post 20 ms",
         {trigger, "", 0.1, 0, 0, 0.02, false, false},
         "begin1 mark(20 trigger 1: id 3E8) " + Range(20, 32) + " end1 close"},
        {"stop on a condition",
         {trigger, "id 100 and data 02", 0, 0, 0, 0, false, false},
         "begin1 mark(20 trigger 1: id 3E8) " + Range(20, 99) + " end1 close"},
        {"no start condition, stop on one and re-arm: each stretch its own event",
         {"", trigger, 0, 0, 0, 0, true, false},
         "begin1 " + Range(0, 20) + " end1 begin2 " + Range(21, 50) + " end2 begin3 " +
             Range(51, 52) + " end3 begin4 " + Range(53, 90) + " end4 begin5 " + Range(91, 99) +
             " end5 close"},
        {"mark only: every frame, a marker before each trigger",
         {trigger, "", 0, 0, 0, 0, false, true},
         Range(0, 19) + " mark(20 trigger 1: id 3E8) " + Range(20, 49) +
             " mark(50 trigger 2: id 3E8) " + Range(50, 51) + " mark(52 trigger 3: id 3E8) " +
             Range(52, 89) + " mark(90 trigger 4: id 3E8) " + Range(90, 99) + " close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // One comparison covers the frames kept, the place of the marks and the order of begin and
        // end. A frame that meets a stop condition still belongs to its event, so the next one
        // starts a frame later, at 21 after 20.
        EXPECT_EQ(RunSession(c.Options, frames), c.Expected);
    }
}

TEST(TriggerSession, ALevelStartsOneEventAndARearmedTriggerWaitsForItToTurnAgain) {
    // Frames 10..19 and 60..69 match: two events, not one per matching frame.
    std::vector<int> matching;
    for (int i = 10; i < 20; ++i)
        matching.push_back(i);
    for (int i = 60; i < 70; ++i)
        matching.push_back(i);
    TTriggerStatus status;
    // The event stops after two frames, at 11, while frames 12 to 19 still match. The re-armed
    // trigger ignores these, waits for the condition to fail at 20, and fires again at 60.
    const std::string log =
        RunSession({"id 3E8", "", 0, 2, 0, 0, true, false}, Frames(100, matching), &status);
    EXPECT_EQ(log, "begin1 mark(10 trigger 1: id 3E8) 10 11 end1 begin2 mark(60 trigger 2: id "
                   "3E8) 60 61 end2 close");
    EXPECT_EQ(status.Events, 2u);
    EXPECT_EQ(status.FramesSaved, 4u);
    // Re-arming leaves the session waiting for a third event, so the state after Close is Armed.
    EXPECT_EQ(status.State, ETriggerState::Armed);
    EXPECT_EQ(status.PreTimeCut, 0u);
}

TEST(TriggerSession, ARingTooSmallForThePreTimeKeepsTheNewestAndCountsTheRest) {
    TTriggerOptions options{"id 3E8", "", 0, 0, 0.05, 0, false, false};
    // The ring's size follows from rate and pre-time: 60 frames per second for 0.05 s is 3 frames.
    // The test's frames come at 100 per second, so the ring cannot hold the five that belong to
    // the pre-time.
    options.RingFramesPerSecond = 60; // 3 frames for 50 ms
    TTriggerStatus status;
    EXPECT_EQ(RunSession(options, Frames(25, {20}), &status),
              "begin1 17 18 19 mark(20 trigger 1: id 3E8) " + Range(20, 24) + " end1 close");
    // The figure is 1 although two frames were lost, so it must not be read as a number of lost
    // frames.
    EXPECT_EQ(status.PreTimeCut, 1u); // 15 and 16 were within the 50 ms
    // With neither a stop nor a post-time the event is still running when the input ends. Close
    // writes its end but leaves the state at Triggered.
    EXPECT_EQ(status.State, ETriggerState::Triggered);

    std::string problem;
    std::string log;
    // A second session that receives no frames: the ring's size is already settled when the
    // session is made.
    auto session =
        TTriggerSession::Make(options, nullptr, std::make_unique<TRecordingOutput>(log), problem);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->RingFrames(), 3u);
    EXPECT_EQ(session->RingBytes(), 3 * TPreTriggerRing::BytesPerFrame);
    // Pins the memory cost of a buffered frame, so that a change to it is noticed: 3 frames take
    // 96 bytes here.
    EXPECT_EQ(TPreTriggerRing::BytesPerFrame, 32u);
}

TEST(TriggerSession, RefusesConditionsItCannotRead) {
    std::string log;
    std::string problem;
    // Both conditions are read when the session is made, so a bad text gives no session at all and
    // not a failure during recording. The message names the condition, and its column counts
    // within that condition's own text.
    EXPECT_FALSE(TTriggerSession::Make({"id 100 and", "", 0, 0, 0, 0, false, false}, nullptr,
                                       std::make_unique<TRecordingOutput>(log), problem));
    EXPECT_EQ(problem, "start condition: column 11: expected a condition: id, data, uds-negative or a signal");
    // The start condition is good this time, so the refusal must come from the stop condition and
    // replace the earlier message.
    EXPECT_FALSE(TTriggerSession::Make({"id 100", "data", 0, 0, 0, 0, false, false}, nullptr,
                                       std::make_unique<TRecordingOutput>(log), problem));
    EXPECT_EQ(problem,
              "stop condition: column 5: expected data bytes after \"data\", for example xx 3F xx");
}

TEST(TriggerSession, NumberedFilesHoldOneEventEachAndAnAppendedFileHasMarkers) {
    TTempProgramDir dir("trigger-files");
    const std::string path = dir.File("capture.asc");
    // The number goes before the extension with at least three digits. A dot in a directory name,
    // or one that starts the file name, does not begin an extension, so in the next two cases the
    // number goes at the end.
    EXPECT_EQ(TEventFiles::NumberedPath(path, 2), dir.File("capture-002.asc"));
    EXPECT_EQ(TEventFiles::NumberedPath("a.b/capture", 12), "a.b/capture-012");
    EXPECT_EQ(TEventFiles::NumberedPath(".hidden", 1), ".hidden-001");
    const auto frames = Frames(100, {20, 50, 90});
    // Each trigger keeps nine frames: five in the 50 ms before it, the trigger frame itself, and
    // three in the 30 ms after it. Three events give the 27 expected below.
    const TTriggerOptions options{"id 3E8", "", 0, 0, 0.05, 0.03, true, false};
    // Both modes use the same path and directory. They do not collide, because the numbered files
    // have names of their own and only the appended mode writes to the path itself.
    for (const auto mode : {TEventFiles::EMode::Numbered, TEventFiles::EMode::Appended}) {
        int error = 0;
        auto files = TEventFiles::Open(path, TLogFormat::Unknown, mode, error);
        ASSERT_TRUE(files) << error;
        std::string problem;
        auto session = TTriggerSession::Make(options, nullptr, std::move(files), problem);
        ASSERT_TRUE(session) << problem;
        for (const TLogRecord& record : frames)
            ASSERT_EQ(session->Write(record), 0);
        ASSERT_EQ(session->Close(), 0);
        EXPECT_EQ(session->Counts().FramesWritten, 27u);
        if (mode == TEventFiles::EMode::Numbered) {
            for (int event = 1; event <= 3; ++event) {
                const std::string text =
                    TTempProgramDir::Read(TEventFiles::NumberedPath(path, event));
                // The nine are the frames of the event; the other six lines are what the format
                // and the marker put around them.
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 9 + 2) << text;
                EXPECT_NE(text.find("// trigger " + std::to_string(event) + ": id 3E8\n"),
                          std::string::npos)
                    << text;
            }
            // Re-arming after the third event must not create a file in advance for a fourth that
            // never comes.
            EXPECT_FALSE(std::filesystem::exists(TEventFiles::NumberedPath(path, 4)));
        } else {
            // Read back by the project's ASC reader, the comments passed over.
            int openError = 0;
            auto reader = MakeLogReader(TLogFormat::Asc, OpenFileSource(path, openError));
            TLogRecord record;
            int read = 0;
            // Reading stops at the first status that is not a frame, so an early end or an error
            // shows up as a count below 27.
            while (reader->Next(record) == TReadStatus::Frame)
                ++read;
            EXPECT_EQ(read, 27);
            // The markers are comments to the reader and must not be counted as lines it failed to
            // understand.
            EXPECT_EQ(reader->Counts().BadLines, 0u);
            const std::string text = TTempProgramDir::Read(path);
            EXPECT_NE(text.find("// trigger 3: id 3E8\n"), std::string::npos) << text;
        }
    }
}

// Event files in the binary formats and the database: each event (numbered) or all of them
// (appended) in a file of the format that reads back with every frame kept, without the
// markers these formats have no place for.
TEST(TriggerSession, EventFilesInBlfPcapTrcAndSqliteHoldEveryFrameKept) {
    TTempProgramDir dir("trigger-formats");
    const auto frames = Frames(100, {20, 50, 90});
    const TTriggerOptions options{"id 3E8", "", 0, 0, 0.05, 0.03, true, false};
    for (const char* name : {"capture.blf", "capture.pcapng", "capture.trc", "capture.db"}) {
        for (const auto mode : {TEventFiles::EMode::Numbered, TEventFiles::EMode::Appended}) {
            SCOPED_TRACE(std::string(name) +
                         (mode == TEventFiles::EMode::Numbered ? " numbered" : " appended"));
            const std::string path = dir.File(name);
            const TLogFormat format = LogFormatFromPath(path);
            int error = 0;
            auto files = TEventFiles::Open(path, TLogFormat::Unknown, mode, error);
            ASSERT_TRUE(files) << error;
            std::string problem;
            auto session = TTriggerSession::Make(options, nullptr, std::move(files), problem);
            ASSERT_TRUE(session) << problem;
            for (const TLogRecord& record : frames)
                ASSERT_EQ(session->Write(record), 0);
            // The files are opened for reading only after Close has reported success, so whatever
            // the format writes at the end is in place.
            ASSERT_EQ(session->Close(), 0);
            EXPECT_EQ(session->Counts().FramesWritten, 27u);
            // The files to read back: three in numbered mode, one in appended mode. The frames are
            // added up over them, so the same total of 27 holds for both.
            std::vector<std::string> written;
            if (mode == TEventFiles::EMode::Numbered) {
                for (int event = 1; event <= 3; ++event)
                    written.push_back(TEventFiles::NumberedPath(path, event));
            } else {
                written.push_back(path);
            }
            uint64_t read = 0;
            for (const std::string& file : written) {
                auto reader = OpenLogReader(format, file, true, error);
                ASSERT_TRUE(reader) << file << ": " << error;
                TLogRecord record;
                while (reader->Next(record) == TReadStatus::Frame)
                    ++read;
                EXPECT_EQ(reader->Counts().BadLines, 0u) << file;
            }
            EXPECT_EQ(read, 27u);
        }
    }
}

namespace {

// Compares what was on the bus and leaves the timestamps out, since the recorder and the simulator
// each set their own. The data of a remote request is ignored because such a frame carries none.
bool SameFrame(const TCanFrame& a, const TCanFrame& b) {
    return a.Id == b.Id && a.Dlc == b.Dlc && a.IsStandard == b.IsStandard &&
           a.IsRequest == b.IsRequest && (a.IsRequest || a.Data == b.Data);
}

// Reads one event file whole, as candump text. A file without a reader gives an empty list, which
// the caller must check before it uses the first or last frame.
std::vector<TLogRecord> ReadEvents(const std::string& path) {
    int error = 0;
    auto reader = MakeLogReader(TLogFormat::Candump, OpenFileSource(path, error));
    std::vector<TLogRecord> records;
    if (!reader)
        return records;
    TLogRecord record;
    while (reader->Next(record) == TReadStatus::Frame)
        records.push_back(record);
    return records;
}

// The difference is built in whole microseconds and divided once at the end. From 10.900000 to
// 11.200000 it is 1000000 + 200000 - 900000 = 300000, so exactly 0.3 comes out and passes a limit
// of 0.3. It is negative if b is earlier than a.
double SecondsBetween(const TLogRecord& a, const TLogRecord& b) {
    return static_cast<double>((b.Seconds - a.Seconds) * 1000000 + b.Microseconds -
                               a.Microseconds) /
           1e6;
}

} // namespace

// The simulator's scenario through the engine and the recorder: each event's file is an
// unbroken run of the frames the simulator sent, from 0.3 s before the trigger frame to 0.2 s
// after it, and the re-armed trigger records three events, each in its own file.
TEST(TriggerSession, EventsOfARealCaptureHoldExactlyTheSimulatorsFramesAroundTheTrigger) {
    TTempProgramDir dir("trigger-capture");
    TAdapterSimOptions simOptions;
    simOptions.Traffic = TAdapterSimOptions::TTraffic::Scenario;
    TAdapterSimulator sim(simOptions);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;

    TTraceRecorder recorder;
    const std::string path = dir.File("event.log");
    int openError = 0;
    auto files =
        TEventFiles::Open(path, TLogFormat::Unknown, TEventFiles::EMode::Numbered, openError);
    ASSERT_TRUE(files) << openError;
    // 3E8 comes every 100 ms with a counter in its first byte: every eighth one fires.
    const std::string trigger = "id 3E8 and (data x0 or data x8)";
    std::string problem;
    auto session = TTriggerSession::Make({trigger, "", 0, 0, 0.3, 0.2, true, false}, nullptr,
                                         std::move(files), problem);
    ASSERT_TRUE(session) << problem;
    // Taken before the session is moved into the recorder. The shared pointer lets this thread
    // follow the progress while the recorder owns the session.
    const std::shared_ptr<const TTriggerProgress> status = session->Progress();
    ASSERT_EQ(recorder.Open(std::move(session), sim.GetPortName()), 0);
    {
        TPelmoraManager manager(false);
        manager.Settings().Rate = 250000;
        // Set before the port is opened and started, so that no early frame is missed. The
        // recorder is captured by reference and declared outside this block, so it outlives the
        // manager.
        manager.SetOnReceived([&](const TCanFrame& frame) { recorder.Add(frame, TDirection::Rx); });
        ASSERT_TRUE(manager.OpenPort(sim.GetPortName()));
        ASSERT_TRUE(manager.Start());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        // Waits for four events although three are checked: once a fourth is counted, the third
        // has had its full post-time. The deadline keeps a silent simulator from hanging the test.
        while (status->Status().Events < 4 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The manager stops before the recorder is closed, so no callback adds frames to a closed
        // recorder.
        manager.Stop();
        manager.ClosePort();
    }
    ASSERT_EQ(recorder.Close(), 0);
    ASSERT_GE(status->Status().Events, 4u);
    EXPECT_EQ(status->Status().PreTimeCut, 0u);
    // Fetched after the recording has ended, so the list covers every frame that could be in the
    // files.
    const std::vector<TCanFrame> sent = sim.GetSentFrames();

    std::size_t after = 0; // events follow each other in the simulator's order
    for (int event = 1; event <= 3; ++event) {
        SCOPED_TRACE("event " + std::to_string(event));
        const std::vector<TLogRecord> frames = ReadEvents(TEventFiles::NumberedPath(path, event));
        ASSERT_FALSE(frames.empty());
        // Where the file's first frame stands in what the simulator sent, then every one.
        std::size_t first = after;
        // Slides the file's frames along the sent ones. The condition keeps sent[first + i] within
        // bounds, and if no place fits, `first` ends one step too far, which the assertion after
        // the loop detects.
        while (first + frames.size() <= sent.size()) {
            bool same = true;
            for (std::size_t i = 0; same && i < frames.size(); ++i)
                same = SameFrame(frames[i].Frame, sent[first + i]);
            if (same)
                break;
            ++first;
        }
        ASSERT_LE(first + frames.size(), sent.size()) << "not a run of the simulator's frames";
        // The next event is searched for only past this one, so frames that repeat cannot match an
        // earlier stretch, and overlapping files would fail.
        after = first + frames.size();
        // The trigger frame, and the time kept before and after it.
        std::size_t at = 0;
        // The same test as the trigger's text: a first byte divisible by 8 has 0 or 8 as its last
        // hexadecimal digit. The first hit is the event's own trigger, as the one before it is
        // longer ago than the pre-time.
        while (at < frames.size() &&
               !(frames[at].Frame.Id == 0x3E8 && frames[at].Frame.Data[0] % 8 == 0))
            ++at;
        ASSERT_LT(at, frames.size());
        const double before = SecondsBetween(frames.front(), frames[at]);
        const double afterTrigger = SecondsBetween(frames[at], frames.back());
        EXPECT_LE(before, 0.3);
        EXPECT_LE(afterTrigger, 0.2);
        // The last frame kept seldom falls exactly on the end of the post-time, so up to 50 ms may
        // be missing, but not more.
        EXPECT_GE(afterTrigger, 0.15);
        // A file that begins with the first frame sent has nothing before it to compare, and its
        // pre-time may be short because the traffic had only just begun. The guard also keeps
        // first - 1 from wrapping round.
        if (first > 0) {
            // The ring kept the whole pre-time: the frame sent before the file's first one
            // went on the line more than 0.3 s before the trigger frame (the simulator's
            // clock, with a little slack for the line's jitter).
            EXPECT_GE(before, 0.25);
            const uint32_t triggerTick = sent[first + at].TimeStamp;
            // The ticks are taken as milliseconds: 290 is the 0.3 s pre-time less 10 ms of slack.
            // A smaller distance would mean that the frame before the file's first one belonged in
            // the file.
            EXPECT_GE(triggerTick - sent[first - 1].TimeStamp, 290u);
        }
    }
}
