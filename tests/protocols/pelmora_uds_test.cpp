// pelmora-uds as a program against the simulated adapter's ECUs in this process: the program
// is copied into the test's program folder, so both find the port in the same ports/ folder.

#include "child_process.h"
#include "temp_program_dir.h"
#include "tools/adapter_sim.h"

#include "platform/tick.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TArrived {
    TCanFrame Frame;
    uint32_t Tick;
};

class PelmoraUdsTest : public testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(PELMORA_UDS_PATH, Dir.File("pelmora-uds"));
        TAdapterSimOptions options;
        options.PortName = "COM3";
        options.Ecus = true;
        Sim = std::make_unique<TAdapterSimulator>(options);
        Sim->SetOnReceived([this](const TSimPacket& packet) {
            if (packet.IsService)
                return;
            std::lock_guard guard(Lock);
            Arrived.push_back({packet.Frame, platform::GetTickCount()});
        });
        std::string error;
        ASSERT_TRUE(Sim->Start(&error)) << error;
    }

    // The program's exit status and what it wrote (stdout and stderr).
    struct TRun {
        int Status = -1;
        std::string Out;
    };
    TRun Run(const std::string& arguments) {
        TRun run;
        run.Out =
            test_process::RunShell(Dir.File("pelmora-uds") + " " + arguments + " 2>&1", run.Status);
        return run;
    }
    TRun Uds(const std::string& arguments) { return Run("--port COM3 " + arguments); }

    std::vector<TArrived> Frames() {
        std::lock_guard guard(Lock);
        return Arrived;
    }

    TTempProgramDir Dir{"pelmora-uds-test"};
    std::mutex Lock;
    std::vector<TArrived> Arrived;
    // Last, so that it is destroyed first: its thread fills Arrived until it stops.
    std::unique_ptr<TAdapterSimulator> Sim;
};

} // namespace

TEST_F(PelmoraUdsTest, AnswersDecodedAndRawWithTheirExitStatus) {
    struct TCase {
        const char* Arguments;
        int Status;
        const char* Out;
    };
    const TCase cases[] = {
        {"--tx 7E0 --rx 7E8 22F190", 0,
         "7E8 ReadDataByIdentifier positive F190 VIN \"PELMORA0SIM000001\"\n"
         "7E8 62 F1 90 50 45 4C 4D 4F 52 41 30 53 49 4D 30 30 30 30 30 31\n"},
        {"22F191", 1, "7E8 ReadDataByIdentifier negative: requestOutOfRange (31)\n7E8 7F 22 31\n"},
        {"'10 03'", 0,
         "7E8 DiagnosticSessionControl positive extendedDiagnosticSession\n"
         "7E8 50 03 00 32 01 F4\n"},
        {"--obd 010C", 0,
         "7E8 OBD mode 01 positive PID 0C engine speed 1726 rpm\n7E8 41 0C 1A F8\n"},
        {"--obd 0902", 0,
         "7E8 OBD mode 09 positive item 02 VIN \"PELMORA0SIM000001\"\n"
         "7E8 49 02 01 50 45 4C 4D 4F 52 41 30 53 49 4D 30 30 30 30 30 31\n"},
        {"--tx 7E1 22F190", 1,
         "7E9 ReadDataByIdentifier negative: serviceNotSupported (11)\n7E9 7F 22 11\n"},
        {"--tx 7E5 --timeout 200 22F190", 1, "no answer from 7ED within 200 ms\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Arguments);
        const TRun run = Uds(c.Arguments);
        EXPECT_EQ(run.Status, c.Status);
        EXPECT_EQ(run.Out, c.Out);
    }
}

TEST_F(PelmoraUdsTest, AFunctionalRequestCollectsEveryAnswer) {
    const TRun run = Uds("--obd 010D --timeout 300");
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "7E8 OBD mode 01 positive PID 0D vehicle speed 50 km/h\n7E8 41 0D 32\n"
                       "7E9 OBD mode 01 positive PID 0D vehicle speed 51 km/h\n7E9 41 0D 33\n");
    bool functional = false;
    for (const TArrived& a : Frames())
        functional = functional || (a.Frame.Id == 0x7DF && a.Frame.Data[0] == 0x02);
    EXPECT_TRUE(functional);
}

TEST_F(PelmoraUdsTest, ALongAnswerGetsFlowControlAndALongRequestHonoursTheEcus) {
    // The answer of 20 bytes: the tool answers the first frame with its flow control.
    ASSERT_EQ(Uds("22F190").Status, 0);
    std::vector<TArrived> frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].Frame.Id, 0x7E0u);
    EXPECT_EQ(frames[1].Frame.Data[0], 0x30);

    // A request of 20 bytes (a first frame and two consecutive ones), then one of 40 (five):
    // the ECU asks for blocks of 2 frames 5 ms apart.
    const std::string vin = "4E455756494E3030303030303030303137"; // NEWVIN00000000017
    const TRun write = Uds("2EF190" + vin);
    EXPECT_EQ(write.Status, 0) << write.Out;
    EXPECT_EQ(write.Out, "7E8 WriteDataByIdentifier positive F190 VIN\n7E8 6E F1 90\n");
    {
        std::lock_guard guard(Lock);
        Arrived.clear();
    }
    const TRun tooLong = Uds("2EF190" + vin + "0102030405060708090A0B0C0D0E0F1011121314");
    EXPECT_EQ(tooLong.Status, 1);
    EXPECT_EQ(tooLong.Out,
              "7E8 WriteDataByIdentifier negative: incorrectMessageLengthOrInvalidFormat (13)\n"
              "7E8 7F 2E 13\n");
    frames = Frames();
    ASSERT_EQ(frames.size(), 6u); // the first frame and five consecutive frames
    const std::vector<TCanFrame> sent = Sim->GetSentFrames();
    std::vector<uint32_t> flowControls; // when the ECU's flow controls were written
    for (const TCanFrame& f : sent)
        if (f.Id == 0x7E8 && f.Data[0] == 0x30)
            flowControls.push_back(f.TimeStamp);
    ASSERT_GE(flowControls.size(), 3u);
    const std::vector<uint32_t> blockStarts(flowControls.end() - 3, flowControls.end());
    // Consecutive frames 1, 3 and 5 each come after a flow control; 2 and 4 at least the
    // separation time after the one before.
    EXPECT_GE(frames[1].Tick, blockStarts[0]);
    EXPECT_GE(frames[3].Tick, blockStarts[1]);
    EXPECT_GE(frames[5].Tick, blockStarts[2]);
    EXPECT_GE(frames[2].Tick - frames[1].Tick, 2u);
    EXPECT_GE(frames[4].Tick - frames[3].Tick, 2u);
}

TEST_F(PelmoraUdsTest, BadUsage) {
    for (const char* arguments :
         {"", "zz", "--tx 7E0", "--obd 010C --tx 7E0", "22F190 22F191", "--tx 20000000 22F190",
          "--timeout 0 22F190", "--adapter can 22F190"}) {
        SCOPED_TRACE(arguments);
        EXPECT_EQ(Uds(arguments).Status, 2);
    }
    EXPECT_EQ(Run("22F190").Status, 2); // no --port
}
