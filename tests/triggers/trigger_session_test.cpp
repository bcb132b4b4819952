// Triggered recording: which frames each mode keeps, over frames 10 ms apart, and the
// pre-trigger ring of a real capture from the simulator checked frame by frame.

#include "triggers/trigger_session.h"

#include "can_frames.h"
#include "logfiles/log_reader.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What a session does with its output, one word per call: "begin1", "mark1", "end1", and the
// frames by their index (the frame's tick).
class TRecordingOutput : public TEventOutput {
public:
    explicit TRecordingOutput(std::string& log) : Log(log) {}
    int BeginEvent(int number) override { return Add("begin" + std::to_string(number)); }
    int Write(const TLogRecord& record) override {
        ++Frames;
        return Add(std::to_string(record.Frame.TimeStamp));
    }
    int Mark(const TLogRecord& at, const std::string& text) override {
        return Add("mark(" + std::to_string(at.Frame.TimeStamp) + " " + text + ")");
    }
    int EndEvent(int number) override { return Add("end" + std::to_string(number)); }
    int Flush() override { return 0; }
    int Close() override { return Add("close"); }
    TWriterCounts Counts() const override { return {Frames, 0, 0}; }

private:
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
        record.Frame = MakeFrame(isSpecial ? special : 0x100, true, false, {1}, i);
        record.Seconds = 1000 + i / 100;
        record.Microseconds = (i % 100) * 10000;
        records.push_back(record);
    }
    return records;
}

std::string RunSession(const TTriggerOptions& options, const std::vector<TLogRecord>& records,
                TTriggerStatus* status = nullptr) {
    std::string log;
    std::string problem;
    auto session = TTriggerSession::Make(options, nullptr,
                                         std::make_unique<TRecordingOutput>(log), problem);
    EXPECT_TRUE(session) << problem;
    if (!session)
        return problem;
    for (const TLogRecord& record : records)
        EXPECT_EQ(session->Write(record), 0);
    EXPECT_EQ(session->Close(), 0);
    if (status)
        *status = session->Status();
    return log;
}

std::string Range(int first, int last) {
    std::string words;
    for (int i = first; i <= last; ++i)
        words += (words.empty() ? "" : " ") + std::to_string(i);
    return words;
}

} // namespace

TEST(TriggerSession, KeepsTheFramesEachModeAsks) {
    const auto frames = Frames(100, {20, 50, 52, 90});
    const std::string trigger = "id 3E8";
    struct Case {
        std::string Name;
        TTriggerOptions Options;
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
    const std::string log =
        RunSession({"id 3E8", "", 0, 2, 0, 0, true, false}, Frames(100, matching), &status);
    EXPECT_EQ(log, "begin1 mark(10 trigger 1: id 3E8) 10 11 end1 begin2 mark(60 trigger 2: id "
                   "3E8) 60 61 end2 close");
    EXPECT_EQ(status.Events, 2u);
    EXPECT_EQ(status.FramesSaved, 4u);
    EXPECT_EQ(status.State, ETriggerState::Armed);
    EXPECT_EQ(status.PreTimeCut, 0u);
}

TEST(TriggerSession, ARingTooSmallForThePreTimeKeepsTheNewestAndCountsTheRest) {
    TTriggerOptions options{"id 3E8", "", 0, 0, 0.05, 0, false, false};
    options.RingFramesPerSecond = 60; // 3 frames for 50 ms
    TTriggerStatus status;
    EXPECT_EQ(RunSession(options, Frames(25, {20}), &status),
              "begin1 17 18 19 mark(20 trigger 1: id 3E8) " + Range(20, 24) + " end1 close");
    EXPECT_EQ(status.PreTimeCut, 1u); // 15 and 16 were within the 50 ms
    EXPECT_EQ(status.State, ETriggerState::Triggered);

    std::string problem;
    std::string log;
    auto session = TTriggerSession::Make(options, nullptr,
                                         std::make_unique<TRecordingOutput>(log), problem);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->RingFrames(), 3u);
    EXPECT_EQ(session->RingBytes(), 3 * TPreTriggerRing::BytesPerFrame);
    EXPECT_EQ(TPreTriggerRing::BytesPerFrame, 32u);
}

TEST(TriggerSession, RefusesConditionsItCannotRead) {
    std::string log;
    std::string problem;
    EXPECT_FALSE(TTriggerSession::Make({"id 100 and", "", 0, 0, 0, 0, false, false}, nullptr,
                                       std::make_unique<TRecordingOutput>(log), problem));
    EXPECT_EQ(problem, "start condition: column 11: expected a condition: id, data or a signal");
    EXPECT_FALSE(TTriggerSession::Make({"id 100", "data", 0, 0, 0, 0, false, false}, nullptr,
                                       std::make_unique<TRecordingOutput>(log), problem));
    EXPECT_EQ(problem,
              "stop condition: column 5: expected data bytes after \"data\", for example xx 3F xx");
}

TEST(TriggerSession, NumberedFilesHoldOneEventEachAndAnAppendedFileHasMarkers) {
    TTempProgramDir dir("trigger-files");
    const std::string path = dir.File("capture.asc");
    EXPECT_EQ(TEventFiles::NumberedPath(path, 2), dir.File("capture-002.asc"));
    EXPECT_EQ(TEventFiles::NumberedPath("a.b/capture", 12), "a.b/capture-012");
    EXPECT_EQ(TEventFiles::NumberedPath(".hidden", 1), ".hidden-001");
    const auto frames = Frames(100, {20, 50, 90});
    const TTriggerOptions options{"id 3E8", "", 0, 0, 0.05, 0.03, true, false};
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
                EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + 9 + 2) << text;
                EXPECT_NE(text.find("// trigger " + std::to_string(event) + ": id 3E8\n"),
                          std::string::npos)
                    << text;
            }
            EXPECT_FALSE(std::filesystem::exists(TEventFiles::NumberedPath(path, 4)));
        } else {
            // Read back by the project's ASC reader, the comments passed over.
            int openError = 0;
            auto reader = MakeLogReader(TLogFormat::Asc, OpenFileSource(path, openError));
            TLogRecord record;
            int read = 0;
            while (reader->Next(record) == TReadStatus::Frame)
                ++read;
            EXPECT_EQ(read, 27);
            EXPECT_EQ(reader->Counts().BadLines, 0u);
            const std::string text = TTempProgramDir::Read(path);
            EXPECT_NE(text.find("// trigger 3: id 3E8\n"), std::string::npos) << text;
        }
    }
}
