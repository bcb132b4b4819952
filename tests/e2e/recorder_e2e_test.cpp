// The recorder on the engine's hooks against the simulated adapter: a flood recorded with
// every frame in the file, in the order of the trace.
#include "engine/pelmora_manager.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/trace_recorder.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<TLogRecord> ReadRecords(const std::string& path) {
    int error = 0;
    auto reader = MakeLogReader(TLogFormat::Csv, OpenFileSource(path, error));
    std::vector<TLogRecord> records;
    TLogRecord r;
    while (reader && reader->Next(r) == TReadStatus::Frame)
        records.push_back(r);
    return records;
}

} // namespace

TEST(RecorderE2E, AFloodWithFramesSentMeanwhileIsRecordedCompletelyInTraceOrder) {
    TTempProgramDir dir{"pelmora-recorder-e2e"};
    TAdapterSimOptions options;
    options.Paced = false;
    options.MaxFrames = 20000;
    TAdapterSimulator sim(options);
    std::string error;
    ASSERT_TRUE(sim.Start(&error)) << error;

    TPelmoraManager manager(false);
    manager.Settings().Rate = 500000;
    TTraceRecorder recorder;
    manager.SetOnReceived([&](const TCanFrame& f) { recorder.Add(f, TDirection::Rx); });
    manager.SetOnSent([&](const TCanFrame& f) { recorder.Add(f, TDirection::Tx); });
    const std::string path = dir.File("flood.csv");
    ASSERT_EQ(recorder.Open(path, TLogFormat::Unknown, sim.GetPortName()), 0);

    ASSERT_TRUE(manager.OpenPort(sim.GetPortName()));
    ASSERT_TRUE(manager.Start());
    const int64_t tracedBefore = manager.TraceList().Span().End(); // the handshake's frames
    sim.SetTraffic(TAdapterSimOptions::TTraffic::Flood);
    for (uint32_t i = 0; i < 200; ++i) {
        TCanFrame f;
        f.Id = 0x600 + i;
        f.Dlc = 1;
        f.Data[0] = static_cast<uint8_t>(i);
        manager.SendFrame(f);
    }
    ASSERT_TRUE(sim.WaitForSent(options.MaxFrames, 20000));
    ASSERT_TRUE(WaitUntil(
        [&] { return manager.TraceList().Span().End() - tracedBefore >= 20000 + 200; }, 10000));
    manager.Stop();
    manager.ClosePort();
    ASSERT_EQ(recorder.Close(), 0);
    const TRecorderCounts counts = recorder.Counts();
    EXPECT_EQ(counts.Lost, 0u);
    EXPECT_EQ(counts.Written, 20200u);

    // The file against the trace: the same frames in the same order.
    const std::vector<TLogRecord> records = ReadRecords(path);
    std::vector<TPelmoraTraceItem> traced;
    manager.TraceList().CopyItems(tracedBefore, 1 << 20, traced);
    ASSERT_EQ(records.size(), traced.size());
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(records[i].Frame.Id, traced[i].Id);
        ASSERT_EQ(records[i].Frame.Data, traced[i].Data);
        ASSERT_EQ(records[i].Direction == TDirection::Tx, traced[i].Direction == 1);
    }
    // And against the adapter: every frame of the flood, in the order it was sent.
    const std::vector<TCanFrame> sent = sim.GetSentFrames();
    size_t next = 0;
    for (const TLogRecord& r : records) {
        if (r.Direction != TDirection::Rx)
            continue;
        ASSERT_LT(next, sent.size());
        ASSERT_EQ(r.Frame.Id, sent[next].Id);
        ASSERT_EQ(r.Frame.Data, sent[next].Data);
        ++next;
    }
    EXPECT_EQ(next, sent.size());
}
