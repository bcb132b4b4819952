// pelmora-convert with the protocol decode: the JSON lines carry "j1939", "isotp" and "uds",
// and --format messages writes the messages put together from several frames.
#include "child_process.h"
#include "temp_program_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The build supplies the path of the converter. The tests run it as a separate process and judge
// it by exit status, printed text and the file it wrote.
const std::string Convert = PELMORA_CONVERT_PATH;

using test_process::RunShell;

// A VIN read over ISO-TP, an address claim, a J1939 frame, a BAM of 20 bytes and a negative
// answer.
const char* const Log = "(1.000100) can0 7E0#0322F19000000000\n"
                        "(1.001000) can0 7E8#101462F190574442\n"
                        "(1.002000) can0 7E0#3000000000000000\n"
                        "(1.003000) can0 7E8#2131323334353637\n"
                        "(1.004000) can0 7E8#2238393031323334\n"
                        "(1.005000) can0 18EEFF00#4523612402000A90\n"
                        "(1.006000) can0 0CF00400#FFFFFF6813FFFFFF\n"
                        "(1.007000) can0 1CECFF00#201400030300FE00\n"
                        "(1.008000) can0 1CEBFF00#0101020304050607\n"
                        "(1.009000) can0 1CEBFF00#0201020304050607\n"
                        "(1.010000) can0 1CEBFF00#0301020304050607\n"
                        "(1.011000) can0 7E8#037F2231\n";

// A file that can't be opened gives an empty vector, so a test checks the count before it indexes
// a line.
std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each test gets a fresh folder with its own in.log, so output files of one test can't be mistaken
// for those of another.
class ProtocolToolsTest : public testing::Test {
protected:
    // The stream is a temporary that closes at the end of the statement, so the log is fully
    // written before the converter starts.
    void SetUp() override { std::ofstream(Dir.File("in.log")) << Log; }
    TTempProgramDir Dir{"pelmora-protocol-tools"};
};

} // namespace

// Covers the default output, where each of the 12 log frames gives one JSON line. What is known
// only once a message is complete appears on the line of the frame that completes it.
TEST_F(ProtocolToolsTest, JsonLinesCarryTheDecode) {
    int status = -1;
    // Standard error is merged into the result, so a failed run shows its reason in the assertion.
    const std::string out = RunShell(
        Convert + " " + Dir.File("in.log") + " " + Dir.File("out.jsonl") + " 2>&1", status);
    ASSERT_EQ(status, 0) << out;
    const std::vector<std::string> lines = Lines(Dir.File("out.jsonl"));
    // Must stop the test on a mismatch, because the cases below index lines up to 11.
    ASSERT_EQ(lines.size(), 12u);
    // Every line is JSON.
    const std::string parsed = RunShell(
        "/usr/bin/python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]' " +
            Dir.File("out.jsonl") + " 2>&1",
        status);
    EXPECT_EQ(status, 0) << parsed;
    // Line counts from 0 in the order of the log. Part is searched for as plain text, so key order
    // and spacing matter; where it ends with the closing braces, it also shows that nothing
    // follows.
    struct TCase {
        std::size_t Line;
        const char* Part;
    };
    const TCase cases[] = {
        {0, "\"signals\": {}, \"isotp\": {\"kind\": \"single\", \"length\": 3}, \"uds\": {\"sid\": "
            "34, \"service\": \"ReadDataByIdentifier\", \"response\": false, \"negative\": false, "
            "\"text\": \"ReadDataByIdentifier request F190 VIN\"}}"},
        {1, "\"isotp\": {\"kind\": \"first\", \"length\": 20}}"},
        {2, "\"isotp\": {\"kind\": \"flow control\", \"status\": \"continue\", \"block_size\": 0, "
            "\"st_min\": 0}}"},
        {4, "\"isotp\": {\"kind\": \"consecutive\", \"seq\": 2, \"message_length\": 20, "
            "\"message_status\": \"complete\"}, \"uds\": {\"sid\": 34, \"service\": "
            "\"ReadDataByIdentifier\", \"response\": true, \"negative\": false, \"text\": "
            "\"ReadDataByIdentifier positive F190 VIN \\\"WDB12345678901234\\\"\"}}"},
        {5,
         "\"j1939\": {\"priority\": 6, \"pgn\": 60928, \"pgn_name\": \"Address Claimed\", "
         "\"sa\": 0, \"sa_name\": \"Engine\", \"da\": 255, \"claim\": {\"identity\": 74565, "
         "\"manufacturer\": 291, \"ecu_instance\": 2, \"function_instance\": 0, \"function\": 0, "
         "\"vehicle_system\": 5, \"vehicle_system_instance\": 0, \"industry_group\": 1, "
         "\"arbitrary_address\": true}}}"},
        {6, "\"j1939\": {\"priority\": 3, \"pgn\": 61444, \"pgn_name\": \"EEC1\", \"sa\": 0, "
            "\"sa_name\": \"Engine\", \"da\": 255}}"},
        {10, "\"message\": {\"pgn\": 65024, \"length\": 20, \"status\": \"complete\"}}}"},
        {11, "\"uds\": {\"sid\": 34, \"service\": \"ReadDataByIdentifier\", \"response\": true, "
             "\"negative\": true, \"code\": 49, \"code_name\": \"requestOutOfRange\", \"text\": "
             "\"ReadDataByIdentifier negative: requestOutOfRange (31)\"}}"},
    };
    for (const TCase& c : cases)
        EXPECT_NE(lines[c.Line].find(c.Part), std::string::npos) << lines[c.Line];

    // --no-protocols: the lines as before the decoders.
    RunShell(Convert + " --no-protocols " + Dir.File("in.log") + " " + Dir.File("plain.jsonl"),
             status);
    ASSERT_EQ(status, 0);
    for (const std::string& line : Lines(Dir.File("plain.jsonl"))) {
        EXPECT_EQ(line.find("isotp"), std::string::npos);
        EXPECT_EQ(line.find("j1939"), std::string::npos);
        // The expected ending is 28 characters long, so both numbers change together. It shows
        // that the line closes right after the signals, with no decode appended.
        EXPECT_EQ(line.substr(line.size() - 28), "\"name\": null, \"signals\": {}}");
    }
}

// Twelve frames become four messages: the request, the answer of 20 bytes, the BAM and the
// negative answer. Flow control, the address claim and the lone J1939 frame give no line.
TEST_F(ProtocolToolsTest, MessagesFormatWritesTheReassembledMessages) {
    int status = -1;
    const std::string out = RunShell(Convert + " --format messages " + Dir.File("in.log") + " " +
                                         Dir.File("out.txt") + " 2>&1",
                                     status);
    ASSERT_EQ(status, 0) << out;
    // The count is printed to the console, not written to the output file.
    EXPECT_NE(out.find("4 messages written"), std::string::npos) << out;
    // A message spans its first to its last frame, so the long answer runs from 1.001 to 1.004.
    // Identifiers are decimal: 2024 is 7E8, and 485293824 is 1CECFF00, the frame that announced
    // the BAM and not those that carried its data. The three data frames hold 21 bytes but 20 were
    // announced, so the data ends with 06 and the last 07 is dropped.
    const std::vector<std::string> expected = {
        "{\"t\": 1.000100, \"t_end\": 1.000100, \"dir\": \"rx\", \"protocol\": \"isotp\", \"id\": "
        "2016, \"ext\": false, \"length\": 3, \"announced\": 3, \"status\": \"complete\", "
        "\"data\": \"22F190\", \"uds\": {\"sid\": 34, \"service\": \"ReadDataByIdentifier\", "
        "\"response\": false, \"negative\": false, \"text\": \"ReadDataByIdentifier request F190 "
        "VIN\"}}",
        "{\"t\": 1.001000, \"t_end\": 1.004000, \"dir\": \"rx\", \"protocol\": \"isotp\", \"id\": "
        "2024, \"ext\": false, \"length\": 20, \"announced\": 20, \"status\": \"complete\", "
        "\"data\": \"62F1905744423132333435363738393031323334\", \"uds\": {\"sid\": 34, "
        "\"service\": \"ReadDataByIdentifier\", \"response\": true, \"negative\": false, \"text\": "
        "\"ReadDataByIdentifier positive F190 VIN \\\"WDB12345678901234\\\"\"}}",
        "{\"t\": 1.007000, \"t_end\": 1.010000, \"dir\": \"rx\", \"protocol\": \"j1939\", \"id\": "
        "485293824, \"ext\": true, \"pgn\": 65024, \"sa\": 0, \"sa_name\": \"Engine\", \"da\": "
        "255, "
        "\"length\": 20, \"announced\": 20, \"status\": \"complete\", \"data\": "
        "\"0102030405060701020304050607010203040506\"}",
        "{\"t\": 1.011000, \"t_end\": 1.011000, \"dir\": \"rx\", \"protocol\": \"isotp\", \"id\": "
        "2024, \"ext\": false, \"length\": 3, \"announced\": 3, \"status\": \"complete\", "
        "\"data\": \"7F2231\", \"uds\": {\"sid\": 34, \"service\": \"ReadDataByIdentifier\", "
        "\"response\": true, \"negative\": true, \"code\": 49, \"code_name\": "
        "\"requestOutOfRange\", \"text\": \"ReadDataByIdentifier negative: requestOutOfRange "
        "(31)\"}}",
    };
    // Compares whole lines, so the order of messages, the order of keys and the number formats are
    // all fixed here.
    EXPECT_EQ(Lines(Dir.File("out.txt")), expected);
}

TEST_F(ProtocolToolsTest, AnUnfinishedMessageIsWrittenAsTimedOut) {
    // The first frame announces 0x14, 20 bytes, and brings 6; the one consecutive frame brings 7.
    // The log then ends, leaving 13 of 20.
    std::ofstream(Dir.File("cut.log")) << "(2.000000) can0 7E8#101462F190574442\n"
                                          "(2.001000) can0 7E8#2131323334353637\n";
    int status = -1;
    RunShell(Convert + " --format messages " + Dir.File("cut.log") + " " + Dir.File("cut.jsonl"),
             status);
    ASSERT_EQ(status, 0);
    const std::vector<std::string> lines = Lines(Dir.File("cut.jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    // The log covers only 1 ms, so no later frame shows that the 1000 ms have passed. The
    // converter has to report the open message when the input ends, with the bytes it has.
    EXPECT_NE(lines[0].find("\"length\": 13, \"announced\": 20, \"status\": \"timed out\", "
                            "\"problem\": \"no consecutive frame within 1000 ms\""),
              std::string::npos)
        << lines[0];
    // The end time is that of the last frame received, not the moment the wait would have run out.
    EXPECT_NE(lines[0].find("\"t_end\": 2.001000"), std::string::npos) << lines[0];
}

// Wrong usage must end with status 2, and the message must name the actual problem.
TEST_F(ProtocolToolsTest, BadUsage) {
    int status = -1;
    const std::string out = RunShell(Convert + " --format wav " + Dir.File("in.log") + " " +
                                         Dir.File("x.jsonl") + " 2>&1",
                                     status);
    EXPECT_EQ(status, 2);
    // The list of accepted formats in the error text has to end with messages.
    EXPECT_NE(out.find(", or messages"), std::string::npos) << out;
    // The messages format takes no database. This test creates no a.dbc, so the refusal can't
    // depend on reading one.
    RunShell(Convert + " --format messages --dbc a.dbc " + Dir.File("in.log") + " " +
                 Dir.File("x.jsonl") + " 2>&1",
             status);
    EXPECT_EQ(status, 2);
    // Adding --signals must bring up the conflict between the two output modes, so the text is
    // checked as well as the status.
    const std::string both = RunShell(Convert + " --format messages --dbc a.dbc --signals " +
                                          Dir.File("in.log") + " " + Dir.File("x.csv") + " 2>&1",
                                      status);
    EXPECT_EQ(status, 2);
    EXPECT_NE(both.find("--signals and --format messages cannot be combined"), std::string::npos)
        << both;
}
