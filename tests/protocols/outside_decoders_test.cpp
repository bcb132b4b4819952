// The protocol decoders against decoders nobody here wrote: tshark reads the same candump log
// (ISO-TP frame kinds and reassembly, UDS service ids, J1939 PGN and addresses), and
// python3-canmatrix decodes the same 29-bit frames of a J1939 DBC by their PGN.
#include "protocols/frame_decoder.h"
#include "protocols/uds.h"

#include "core/frame_text.h"
#include "dbc/dbc_reader.h"
#include "dbc/signal_codec.h"

#include "can_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace protocols;

namespace {

// The build passes this folder in as a macro. The canmatrix test takes j1939.dbc from it and hands
// that same file to both decoders, so a difference can't come from the database.
const std::string DataDir = PELMORA_PROTOCOLS_DATA_DIR;

// Runs the probe through the shell with its output discarded. Exit status 0 counts as installed; a
// missing program makes the shell return a nonzero status, and the caller then skips its test
// instead of failing.
bool Installed(const std::string& probe) {
    return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// Owns one scratch folder. The destructor also runs when an ASSERT leaves the test early, so the
// logs and decoder outputs don't pile up in /tmp.
class TTempDir {
public:
    TTempDir() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/pelmora-protocols-test-XXXXXX";
        // On failure Path stays empty, which keeps the destructor from removing anything.
        if (mkdtemp(pattern) != nullptr)
            Path = pattern;
    }
    ~TTempDir() {
        // The overload with an error code reports a failed removal without throwing a filesystem
        // error out of the destructor.
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    std::string Path;
};

// Empty fields are kept, so a column keeps its index whatever is missing before it: "3;;5" gives
// "3", "" and "5". An empty line gives no fields at all.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, separator))
        fields.push_back(field);
    // getline yields nothing after a final separator, so "a;" would give one field. The added
    // empty one keeps a tshark row at its full column count when the last column is blank.
    if (!line.empty() && line.back() == separator)
        fields.emplace_back();
    return fields;
}

// Base 0 lets the prefix choose the base: "0x22" gives 34 and "49" gives 49. Empty text gives 0,
// so a caller that must tell absent from zero tests the field itself first.
unsigned Number(const std::string& text) {
    return text.empty() ? 0u : static_cast<unsigned>(std::stoul(text, nullptr, 0));
}

// A diagnostic conversation on the eight default pairs with J1939 traffic between: single and
// long UDS and OBD-II answers, negative ones, flow control from the tester.
std::vector<TCanFrame> Traffic(std::mt19937& rng) {
    std::vector<TCanFrame> frames;
    uint32_t tick = 0;
    // Stamps are milliseconds and grow by 1 to 5 with each frame, so log order, vector order and
    // time order agree. The comparison relies on that when it pairs output rows with frames by
    // index.
    auto add = [&](TCanFrame f) {
        f.TimeStamp = tick;
        tick += 1 + rng() % 5;
        frames.push_back(f);
    };
    // Gives 0 to n - 1; n must be above zero.
    auto random = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const uint8_t services[] = {0x10, 0x11, 0x22, 0x27, 0x2E, 0x31, 0x3E, 0x19, 0x01, 0x09};
    for (int exchange = 0; exchange < 150; ++exchange) {
        // Picks one of eight pairs: 3 means requests on 7E3 and answers on 7EB.
        const uint32_t ecu = static_cast<uint32_t>(random(8));
        // sizeof serves as the element count because the entries are one byte each.
        const uint8_t service = services[random(sizeof services)];
        // The request: one single frame.
        TCanFrame request = MakeFrame(0x7E0 + ecu, true, false, {});
        // Counts the service byte too, and at most 6 always fits a single frame. The payload fills
        // bytes 1 to requestLength: with 3, bytes 2 and 3 are random and bytes 4 to 7 are 0xAA
        // padding.
        const int requestLength = 1 + random(6);
        request.Dlc = 8;
        request.Data[0] = static_cast<uint8_t>(requestLength);
        request.Data[1] = service;
        for (int i = 2; i < 8; ++i)
            request.Data[i] = static_cast<uint8_t>(i <= requestLength ? rng() : 0xAA);
        add(request);
        // The answer: negative, single or long.
        std::vector<uint8_t> answer;
        const int kind = random(3);
        if (kind == 0) {
            answer = {0x7F, service, static_cast<uint8_t>(0x10 + random(0x70))};
        } else {
            // Kind 1 gives 1 to 7 bytes, which fit a single frame; kind 2 gives 8 to 307, which
            // need a first frame and consecutive ones.
            const int length = kind == 1 ? 1 + random(7) : 8 + random(300);
            // A positive answer repeats the service with 0x40 added, so 0x22 is answered by 0x62.
            answer.push_back(static_cast<uint8_t>(service + 0x40));
            while (static_cast<int>(answer.size()) < length)
                answer.push_back(static_cast<uint8_t>(rng()));
        }
        TCanFrame f = MakeFrame(0x7E8 + ecu, true, false, {});
        f.Dlc = 8;
        f.Data.fill(0xAA);
        if (answer.size() <= 7) {
            f.Data[0] = static_cast<uint8_t>(answer.size());
            std::copy(answer.begin(), answer.end(), f.Data.begin() + 1);
            add(f);
        } else {
            // The length has 12 bits: its top four share the first byte with the frame type and
            // the low eight follow. 300 is 0x12C and gives 0x11 0x2C, which leaves six bytes for
            // payload.
            f.Data[0] = static_cast<uint8_t>(0x10 | (answer.size() >> 8));
            f.Data[1] = static_cast<uint8_t>(answer.size());
            std::copy_n(answer.begin(), 6, f.Data.begin() + 2);
            add(f);
            // Continue, with block size 0 and separation time 0: the ECU may send all the rest
            // without waiting for another flow control, so one is enough here.
            add(MakeFrame(0x7E0 + ecu, true, false, {0x30, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}));
            std::size_t at = 6;
            // The first frame took six bytes and counts as number 0, so numbering starts at 1. The
            // mask below wraps it from 15 to 0, which answers of more than 15 consecutive frames
            // reach.
            for (uint8_t sequence = 1; at < answer.size(); ++sequence) {
                TCanFrame c = MakeFrame(0x7E8 + ecu, true, false, {});
                c.Data.fill(0xAA);
                c.Data[0] = static_cast<uint8_t>(0x20 | (sequence & 0x0F));
                const std::size_t take = std::min<std::size_t>(7, answer.size() - at);
                std::copy_n(answer.begin() + static_cast<long>(at), take, c.Data.begin() + 1);
                // The last frame is sent either padded to 8 bytes or cut to what it carries. An
                // answer of 10 bytes leaves 4 for it, so its length is 8 or 5; for a full frame
                // both choices are 8.
                c.Dlc = random(2) == 0 ? 8 : static_cast<int>(take + 1);
                at += take;
                add(c);
            }
        }
        // J1939 frames of any identifier.
        for (int i = random(4); i > 0; --i) {
            TCanFrame j = MakeFrame(rng() & 0x1FFFFFFF, false, false, {});
            j.Dlc = 8;
            for (uint8_t& b : j.Data)
                b = static_cast<uint8_t>(rng());
            add(j);
        }
    }
    return frames;
}

void WriteCandump(const std::string& path, const std::vector<TCanFrame>& frames) {
    std::ofstream out(path);
    for (const TCanFrame& f : frames) {
        char line[64];
        // Milliseconds become seconds with six decimals: 1234 is written as 1.234000.
        std::snprintf(line, sizeof line, "(%u.%06u) can0 %s#", f.TimeStamp / 1000,
                      (f.TimeStamp % 1000) * 1000, frame_text::IdText(f.Id, f.IsStandard).c_str());
        out << line;
        // Only Dlc bytes are written, so tshark sees a shortened last frame as short.
        for (int i = 0; i < f.Dlc; ++i) {
            std::snprintf(line, sizeof line, "%02X", f.Data[i]);
            out << line;
        }
        out << '\n';
    }
}

} // namespace

TEST(Tshark, IsoTpUdsAndJ1939FieldsMatchFrameByFrame) {
    if (!Installed("tshark -v"))
        GTEST_SKIP() << "tshark is not installed";
    TTempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    // A fixed seed makes the engine repeat its sequence, so a failing frame number can be found
    // again.
    std::mt19937 rng(1939);
    const std::vector<TCanFrame> frames = Traffic(rng);
    const std::string log = dir.Path + "/traffic.log";
    const std::string fields = dir.Path + "/fields.txt";
    WriteCandump(log, frames);
    // The order of the -e options defines the columns: f[0] is the frame number, f[1] the ISO-TP
    // type, f[5] the UDS service, f[10] the PGN. Adding or moving one means changing the indexes
    // and the expected count of 13 below.
    const std::string command =
        "tshark -r " + log +
        " -o iso15765.can.ids:0x7E0-0x7EF -d can.subdissector,j1939"
        " -d iso15765.subdissector,uds -T fields -E separator=';' -e frame.number"
        " -e iso15765.message_type -e iso15765.data_length -e iso15765.frame_length"
        " -e iso15765.sequence_number -e uds.sid -e uds.reply -e uds.err.sid -e uds.err.code"
        " -e iso15765.reassembled.length -e j1939.pgn -e j1939.src_addr -e j1939.dst_addr"
        " >" +
        fields + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::ifstream in(fields);
    std::string line;
    // One decoder sees the whole log in order, because a consecutive frame makes sense only after
    // the first frame fed before it.
    TFrameDecoder decoder;
    std::vector<TProtocolMessage> messages;
    std::size_t index = 0;
    int isoTpFrames = 0, udsMessages = 0, longMessages = 0, j1939Frames = 0;
    while (std::getline(in, line)) {
        ASSERT_LT(index, frames.size());
        SCOPED_TRACE("frame " + std::to_string(index + 1) + ": " + line);
        const std::vector<std::string> f = Split(line, ';');
        ASSERT_EQ(f.size(), 13u);
        // Cleared for each frame, so what it holds after Feed was finished by this very frame.
        messages.clear();
        const TFrameDecode d = decoder.Feed(frames[index], messages);
        ++index;
        if (!f[1].empty()) {
            ++isoTpFrames;
            ASSERT_TRUE(d.HasIsoTp);
            // tshark numbers the kinds from 0 for a single frame, while the enum is one higher,
            // hence the subtraction.
            EXPECT_EQ(static_cast<unsigned>(d.IsoTp.Kind) - 1, Number(f[1]));
            // tshark reports the length of a single frame and that of a first frame in different
            // columns. For flow control only the kind is compared.
            if (d.IsoTp.Kind == isotp::EFrameKind::Single) {
                EXPECT_EQ(d.IsoTp.Length, Number(f[2]));
            } else if (d.IsoTp.Kind == isotp::EFrameKind::First) {
                EXPECT_EQ(d.IsoTp.Length, Number(f[3]));
            } else if (d.IsoTp.Kind == isotp::EFrameKind::Consecutive) {
                EXPECT_EQ(d.IsoTp.Sequence, Number(f[4]));
            }
        } else {
            EXPECT_FALSE(d.HasIsoTp);
        }
        if (!f[5].empty()) {
            // tshark names the service on the frame that completes the message.
            ++udsMessages;
            ASSERT_EQ(messages.size(), 1u);
            const TProtocolMessage& m = messages[0];
            EXPECT_EQ(m.Status, EMessageStatus::Complete);
            const uds::TDecode u = uds::Decode(m.Data.data(), m.Data.size());
            EXPECT_EQ(u.IsResponse, Number(f[6]) == 1);
            // A negative answer starts with 0x7F and names the refused service in its second byte,
            // so tshark puts service and code in their own error columns: 7F 22 31 is compared as
            // 0x22 and 0x31.
            if (u.IsNegative) {
                EXPECT_EQ(u.Service, Number(f[7]));
                EXPECT_EQ(u.NegativeCode, Number(f[8]));
            } else {
                // The mask clears the 0x40 bit of a positive answer, so 0x62 compares as 0x22; a
                // request passes unchanged.
                EXPECT_EQ(m.Data[0] & 0xBF, Number(f[5]));
            }
            if (!f[9].empty()) {
                ++longMessages;
                EXPECT_EQ(m.Data.size(), Number(f[9]));
            }
        } else if (d.HasIsoTp) {
            // First frames, flow control and consecutive frames before the last must not deliver a
            // message.
            EXPECT_TRUE(messages.empty());
        }
        if (!f[10].empty()) {
            ++j1939Frames;
            ASSERT_TRUE(d.HasJ1939);
            EXPECT_EQ(d.J1939.Pgn, Number(f[10]));
            EXPECT_EQ(d.J1939.Source, Number(f[11]));
            // Only PDU1 identifiers carry a destination address; in PDU2 that byte belongs to the
            // PGN.
            if (d.J1939.IsPdu1) {
                EXPECT_EQ(d.J1939.Destination, Number(f[12]));
            }
        }
    }
    EXPECT_EQ(index, frames.size());
    // The traffic holds enough of every kind for the comparison to mean something.
    EXPECT_GT(isoTpFrames, 500);
    // 150 exchanges hold one request and one answer each, 300 messages in all, so the limit leaves
    // some room.
    EXPECT_GT(udsMessages, 250);
    EXPECT_GT(longMessages, 30);
    EXPECT_GT(j1939Frames, 100);
}

TEST(Canmatrix, J1939MessagesDecodeByPgnWhateverTheAddresses) {
    if (!Installed("/usr/bin/python3 -c 'import canmatrix.formats'"))
        GTEST_SKIP() << "python3-canmatrix is not installed";
    const std::string dbcPath = DataDir + "/j1939.dbc";
    dbc::TLoadResult loaded = dbc::ReadDbcFile(dbcPath);
    ASSERT_TRUE(loaded.Ok()) << loaded.Errors[0].Text();
    const dbc::TDatabase& db = *loaded.Database;
    const j1939::TDbcIndex index(db);
    // The file's four messages plus one unknown PGN make five frames a round, 1000 in 200 rounds.
    ASSERT_EQ(index.J1939Messages(), 4u);

    // Each message's PGN with random priority, source and (PDU1) destination, and frames of
    // PGNs the file lacks.
    std::mt19937 rng(61444);
    std::vector<TCanFrame> frames;
    for (int round = 0; round < 200; ++round) {
        for (const dbc::TMessage& m : db.Messages) {
            // Only the PGN is kept from the DBC identifier; priority and addresses are drawn anew
            // below.
            const j1939::TId id = j1939::DecodeId(m.Id);
            TCanFrame f;
            f.Id = j1939::MakeId(static_cast<uint8_t>(rng() % 8), id.Pgn,
                                 static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()));
            f.Dlc = 8;
            for (uint8_t& b : f.Data)
                b = static_cast<uint8_t>(rng());
            frames.push_back(f);
        }
        TCanFrame other;
        // Cycles through PGNs 65000 to 65019. None of them may be added to j1939.dbc, or the "-"
        // rows would no longer match.
        other.Id = j1939::MakeId(6, 65000 + round % 20, 0x33, 0xFF);
        other.Dlc = 8;
        frames.push_back(other);
    }
    TTempDir dir;
    const std::string framesPath = dir.Path + "/frames.txt";
    const std::string outPath = dir.Path + "/decoded.txt";
    {
        // The enclosing block closes the stream, so the file is complete before the script opens
        // it.
        std::ofstream out(framesPath);
        for (const TCanFrame& f : frames) {
            char text[32];
            std::snprintf(text, sizeof text, "%08X ", f.Id);
            out << text;
            for (uint8_t b : f.Data) {
                std::snprintf(text, sizeof text, "%02X", b);
                out << text;
            }
            out << '\n';
        }
    }
    const std::string command = std::string("/usr/bin/python3 ") + PELMORA_CANMATRIX_J1939_SCRIPT +
                                " " + dbcPath + " " + framesPath + " " + outPath;
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::ifstream in(outPath);
    std::string line;
    std::vector<dbc::TDecodedSignal> decoded(db.MaxSignals());
    std::size_t frame = 0;
    int compared = 0;
    // On each pass of the loop, line already holds the header of the current frame: three fields,
    // the last being the message name or "-" for no match.
    std::getline(in, line);
    while (frame < frames.size()) {
        SCOPED_TRACE(line);
        const std::vector<std::string> head = Split(line, ' ');
        ASSERT_EQ(head.size(), 3u);
        const dbc::TMessage* m = index.Find(frames[frame].Id, true);
        if (head[2] == "-") {
            EXPECT_EQ(m, nullptr);
            ++frame;
            std::getline(in, line);
            continue;
        }
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->Name, head[2]);
        dbc::DecodeFrame(*m, frames[frame], decoded);
        // Reads signal rows up to the next header. That header stays in line for the next pass, so
        // nothing may read from the stream between the two loops.
        while (std::getline(in, line) && line.rfind("frame ", 0) != 0) {
            const std::vector<std::string> f = Split(line, '\t');
            // A row holds name, raw value, physical value and, if the value has one, its text.
            // Tabs separate them, so a text may contain spaces.
            ASSERT_GE(f.size(), 3u);
            const int s = m->FindSignal(f[0]);
            ASSERT_GE(s, 0);
            EXPECT_EQ(std::to_string(decoded[s].Raw), f[1]);
            EXPECT_NEAR(decoded[s].Physical, std::stod(f[2]), 1e-9);
            const std::string text = decoded[s].ValueText ? *decoded[s].ValueText : "";
            EXPECT_EQ(text, f.size() > 3 ? f[3] : "");
            ++compared;
        }
        ++frame;
    }
    // Without this, output made of headers alone would pass with nothing compared.
    EXPECT_GT(compared, 1500);
}
