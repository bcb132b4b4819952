// UDS services, negative answers, identifiers and OBD-II PIDs as one line of text.
#include "protocols/frame_decoder.h"
#include "protocols/uds.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace protocols;

// Feeds hand-written payloads to the decoder and compares the resulting line of text word for
// word, along with the response and negative flags. The PID formulas are then checked directly on
// raw data bytes, without the text around them. The last test fills in a TProtocolMessage by hand,
// and DescribeMessage words it by service or by parameter group, depending on its protocol.
TEST(Uds, RequestsAndAnswersInWords) {
    struct TCase {
        std::vector<uint8_t> Payload;
        const char* Text;
        bool Response;
        bool Negative;
    };
    // A positive answer carries the request's service plus 0x40, so 0x62 answers 0x22; 0x7F is
    // followed by the refused service and a reason code. Values without a name stay in hex, as 99
    // and BA do. In the engine speed row 0x1AF8 is 6904, and a quarter of that is 1726 rpm; with
    // one byte missing the raw 1A is shown instead.
    const TCase cases[] = {
        {{0x22, 0xF1, 0x90}, "ReadDataByIdentifier request F190 VIN", false, false},
        {{0x62, 0xF1, 0x90, 'W', 'D', 'B'},
         "ReadDataByIdentifier positive F190 VIN \"WDB\"",
         true,
         false},
        {{0x7F, 0x22, 0x31}, "ReadDataByIdentifier negative: requestOutOfRange (31)", true, true},
        {{0x7F, 0x27, 0x35}, "SecurityAccess negative: invalidKey (35)", true, true},
        {{0x7F, 0x10, 0x99}, "DiagnosticSessionControl negative: code (99)", true, true},
        {{0x10, 0x03}, "DiagnosticSessionControl request extendedDiagnosticSession", false, false},
        {{0x50, 0x03, 0x00, 0x32, 0x01, 0xF4},
         "DiagnosticSessionControl positive extendedDiagnosticSession",
         true,
         false},
        {{0x27, 0x01}, "SecurityAccess request requestSeed level 1", false, false},
        {{0x67, 0x01, 0x12, 0x34},
         "SecurityAccess positive requestSeed level 1 seed 12 34",
         true,
         false},
        {{0x27, 0x02, 0xAB, 0xCD},
         "SecurityAccess request sendKey level 1 key AB CD",
         false,
         false},
        {{0x3E, 0x80}, "TesterPresent request sub-function 00", false, false},
        {{0x31, 0x01, 0xFF, 0x00}, "RoutineControl request 01 FF 00", false, false},
        {{0xBA}, "service BA request", false, false},
        {{0x01, 0x0C}, "OBD mode 01 request PID 0C engine speed", false, false},
        {{0x41, 0x0C, 0x1A, 0xF8},
         "OBD mode 01 positive PID 0C engine speed 1726 rpm",
         true,
         false},
        {{0x41, 0x05, 0x7B}, "OBD mode 01 positive PID 05 coolant temperature 83 °C", true, false},
        {{0x41, 0x0D, 0x32}, "OBD mode 01 positive PID 0D vehicle speed 50 km/h", true, false},
        {{0x41, 0x0C, 0x1A}, "OBD mode 01 positive PID 0C 1A", true, false}, // too short
        {{0x09, 0x02}, "OBD mode 09 request item 02 VIN", false, false},
        {{0x49, 0x02, 0x01, 'W', 'D', 'B', '1'},
         "OBD mode 09 positive item 02 VIN \"WDB1\"",
         true,
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const uds::TDecode d = uds::Decode(c.Payload.data(), c.Payload.size());
        EXPECT_TRUE(d.Valid);
        EXPECT_EQ(d.Text, c.Text);
        EXPECT_EQ(d.IsResponse, c.Response);
        EXPECT_EQ(d.IsNegative, c.Negative);
    }
    EXPECT_FALSE(uds::Decode(nullptr, 0).Valid);
}

TEST(Obd, PidFormulas) {
    struct TCase {
        uint8_t Pid;
        std::vector<uint8_t> Bytes;
        double Value;
    };
    // Two-byte values have the high byte first: 0x0FA0 is 4000, and 4000 / 4 gives 1000 rpm. Some
    // PIDs are offset: byte 0 of PID 05 means -40, and 128 is the zero point of PIDs 06 and 0E.
    const TCase cases[] = {
        {0x04, {255}, 100.0}, {0x05, {0}, -40.0},         {0x0C, {0x0F, 0xA0}, 1000.0},
        {0x0D, {120}, 120.0}, {0x10, {0x01, 0x2C}, 3.0},  {0x11, {51}, 20.0},
        {0x2F, {0}, 0.0},     {0x42, {0x30, 0xD4}, 12.5}, {0x06, {128}, 0.0},
        {0x0E, {128}, 0.0},   {0x46, {65}, 25.0},         {0x1F, {0x01, 0x00}, 256.0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Pid));
        const obd::TPid* pid = obd::FindPid(c.Pid);
        ASSERT_NE(pid, nullptr);
        // Value gets only a pointer and no length, so the sizes must agree before the formula
        // reads the row's bytes.
        ASSERT_EQ(pid->Bytes, static_cast<int>(c.Bytes.size()));
        EXPECT_DOUBLE_EQ(pid->Value(c.Bytes.data()), c.Value);
    }
    EXPECT_EQ(obd::FindPid(0x99), nullptr);
}

TEST(DescribeMessage, ServiceOrPgnWithTheFailure) {
    TProtocolMessage m;
    m.Protocol = EMessageProtocol::IsoTp;
    m.Data = {0x62, 0xF1, 0x90, 'A'};
    EXPECT_EQ(DescribeMessage(m), "ReadDataByIdentifier positive F190 VIN \"A\"");
    // Data still holds the UDS bytes, but the expected line now comes from the PGN.
    m.Protocol = EMessageProtocol::J1939;
    m.Pgn = 65226;
    EXPECT_EQ(DescribeMessage(m), "PGN 65226 DM1");
    m.Status = EMessageStatus::TimedOut;
    m.Problem = "no data packet 2 within 750 ms";
    EXPECT_EQ(DescribeMessage(m), "PGN 65226 DM1, timed out: no data packet 2 within 750 ms");
}
