// The details pane's text of a frame: identifier, data in four forms, times and message.
#include "receive/frame_details.h"

#include <gtest/gtest.h>

// Builds three frames, a standard data frame, an extended remote frame and a J1939 request, and
// compares the whole text made of each. Lines that do not apply must be absent: no J1939 line for
// an 11-bit identifier, no time or message line when those inputs are empty.
TEST(FrameDetails, TheFrameTakenApart) {
    TCanFrame data;
    data.Id = 0x123;
    data.IsStandard = true;
    data.Dlc = 4;
    data.Data = {0x01, 0xA2, 0x41, 0x7F};
    TCanFrame request; // a J1939 request (PDU1: the PS byte is the destination)
    request.Id = 0x18EA00F9;
    request.Dlc = 3;
    request.Data = {0x00, 0xEE, 0x00};
    TCanFrame remote;
    // PF is FF, at least 240, so the PS byte 50 belongs to the PGN: FF50 hex is 65360, sent to
    // all. In the request PF is EA, so PS 00 is the destination and the PGN is EA00.
    remote.Id = 0x18FF50E5;
    remote.IsRequest = true;
    remote.Dlc = 8;
    const struct {
        TCanFrame Frame;
        std::vector<std::string> Times;
        std::string Message;
        std::string Text;
    } cases[] = {
        {data,
         {"ts: 1023", "t: 0.023749"},
         "DBC:   Engine\n  Speed = 1250 rpm",
         "ID:    123 hex = 291 dec, 11-bit; length 4\n"
         "hex:   01 A2 41 7F\n"
         "dec:   1 162 65 127\n"
         "bin:   00000001 10100010 01000001 01111111\n"
         "ASCII: ..A.\n"
         "time:  ts: 1023   t: 0.023749\n"
         "DBC:   Engine\n  Speed = 1250 rpm"},
        {remote,
         {},
         "",
         "ID:    18FF50E5 hex = 419385573 dec, 29-bit; length 8; remote frame (no data)\n"
         "J1939: priority 6, PGN 65360 (FF50), SA E5, to all"},
        {request,
         {},
         "",
         "ID:    18EA00F9 hex = 417988857 dec, 29-bit; length 3\n"
         "J1939: priority 6, PGN 59904 (EA00) Request, SA F9, DA 00\n"
         "hex:   00 EE 00\n"
         "dec:   0 238 0\n"
         "bin:   00000000 11101110 00000000\n"
         "ASCII: ..."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FrameDetailsText(c.Frame, c.Times, c.Message), c.Text);
    }
}
