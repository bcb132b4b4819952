// Traces saved to files and opened again keep each frame's wall-clock time to the
// microsecond, in every format the window writes, and python-can reads those times.
#include "app/trace_file_jobs.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace {

// 2024-03-01 14:03:27.123457 UTC, then frames 137 microseconds apart (and a second later
// now and then), so that no two frames share a millisecond's digits.
constexpr int64_t FirstWallUs = 1709301807123457;

void FillTrace(TPelmoraTraceList& list, std::vector<int64_t>& walls) {
    int64_t wall = FirstWallUs;
    int64_t mono = 5'000'000'123; // microseconds of the monotonic clock
    for (int n = 0; n < 50; ++n) {
        const int64_t step = n % 10 == 9 ? 1'000'003 : 137;
        wall += step;
        mono += step;
        TCanFrame frame;
        frame.Id = 0x100 + static_cast<uint32_t>(n);
        frame.IsStandard = true;
        frame.Dlc = 1;
        frame.Data[0] = static_cast<uint8_t>(n);
        frame.SetTime(static_cast<uint32_t>(mono / 1000), static_cast<uint16_t>(mono % 1000), wall);
        list.Add(frame, n % 4 == 3 ? 1 : 0);
        walls.push_back(wall);
    }
}

std::string RunPythonCan(const std::string& path, int& status) {
    std::string out;
    FILE* pipe =
        ::popen(("/usr/bin/python3 " PYTHON_CAN_READER " " + path + " 2>/dev/null").c_str(), "r");
    if (!pipe) {
        status = -1;
        return out;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    status = ::pclose(pipe);
    return out;
}

bool HavePythonCan() {
    return std::system("/usr/bin/python3 -c 'import can' >/dev/null 2>&1") == 0;
}

} // namespace

TEST(TraceFileJobs, MicrosecondsRoundTripThroughEveryFormat) {
    TTempProgramDir dir("pelmora-jobs");
    std::vector<int64_t> walls;
    TPelmoraTraceList list;
    FillTrace(list, walls);
    const struct {
        const char* Name;
        TLogFormat Format;
        bool PythonCan;  // python-can has a reader for it
        bool Directions; // the format holds them
    } formats[] = {
        {"trace.log", TLogFormat::Candump, true, false},
        {"trace.asc", TLogFormat::Asc, true, true},
        {"trace.csv", TLogFormat::Csv, false, true},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.Name);
        const std::string path = dir.File(f.Name);
        // The save's clock says nothing of the entries' times: each has its own.
        TTraceSaveJob save(list, 0, list.GetCount(), TTraceClock{0, 0}, path, f.Format, "can0");
        save.Start();
        save.Join();
        ASSERT_EQ(save.Result().Error, 0);
        ASSERT_EQ(save.Result().Written, walls.size());

        TTraceOpenJob open(path, 0);
        open.Start();
        open.Join();
        ASSERT_EQ(open.Result().Error, 0);
        const std::unique_ptr<TTraceCapture> capture = open.TakeCapture();
        ASSERT_TRUE(capture);
        ASSERT_EQ(capture->List->GetCount(), static_cast<int>(walls.size()));
        const TPelmoraTraceItem first = *capture->List->GetItem(0);
        for (int n = 0; n < capture->List->GetCount(); ++n) {
            const TPelmoraTraceItem item = *capture->List->GetItem(n);
            EXPECT_EQ(item.WallUs, walls[static_cast<size_t>(n)]) << "frame " << n;
            EXPECT_EQ(capture->Clock.WallOfItem(item), item.WallUs);
            // The ticks of the opened file step as its times do, to the microsecond.
            EXPECT_EQ(item.MonoUsSince(first), walls[static_cast<size_t>(n)] - walls[0]);
            if (f.Directions) {
                EXPECT_EQ(item.Direction, n % 4 == 3 ? 1 : 0);
            }
        }

        if (!f.PythonCan || !HavePythonCan())
            continue;
        int status = 0;
        std::istringstream lines(RunPythonCan(path, status));
        ASSERT_EQ(status, 0);
        size_t n = 0;
        for (std::string line; std::getline(lines, line); ++n) {
            ASSERT_LT(n, walls.size());
            char expected[32];
            std::snprintf(expected, sizeof expected, "%lld.%06lld ",
                          static_cast<long long>(walls[n] / 1000000),
                          static_cast<long long>(walls[n] % 1000000));
            EXPECT_EQ(line.rfind(expected, 0), 0u) << line;
        }
        EXPECT_EQ(n, walls.size());
    }
}
