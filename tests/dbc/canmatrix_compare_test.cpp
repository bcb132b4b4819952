// The decoder against python3-canmatrix: both read data/compare.dbc (Intel and Motorola,
// signed, scaled, 32- and 64-bit floats, 64-bit integers, multiplexing and extended
// multiplexing) and decode the same random frames; every signal either decodes must match.
#include "dbc/dbc_reader.h"
#include "dbc/signal_codec.h"

#include "dbc_data_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace dbc;

namespace {

const std::string Python = "/usr/bin/python3";

// The exit status is 0 only if the interpreter starts and the import works, so a missing Python
// and a missing module both lead to a skip.
bool CanmatrixInstalled() {
    const std::string command = Python + " -c 'import canmatrix.formats' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Raw stays text so that 64-bit integers are compared digit for digit; a double could not hold
// them all exactly.
struct TReference {
    std::string Raw;
    double Physical = 0;
    std::string Text;
};

// NaN matches NaN, and infinities must agree in sign, because their difference would be NaN and
// fail the last test. The tolerance is 1e-9 up to magnitude 1 and relative above it: values near
// 1,000,000 may differ by 0.001.
bool Close(double a, double b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

class TTempDir {
public:
    TTempDir() {
        // mkdtemp writes the final name into this array, so it must be writable. If it fails, Path
        // stays empty, which the test asserts against and the destructor checks.
        char pattern[] = "/tmp/pelmora-dbc-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr)
            Path = pattern;
    }
    ~TTempDir() {
        std::error_code ignored;
        if (!Path.empty())
            std::filesystem::remove_all(Path, ignored);
    }
    std::string Path;
};

TEST(Canmatrix, EverySignalOfRandomFramesDecodesAlike) {
    if (!CanmatrixInstalled())
        GTEST_SKIP() << "python3-canmatrix is not installed (" << Python << " cannot import it)";
    const std::string dbcPath = DataDir + "/compare.dbc";
    TLoadResult loaded = ReadDbcFile(dbcPath);
    ASSERT_TRUE(loaded.Ok()) << loaded.Errors[0].Text();
    const TDatabase& db = *loaded.Database;

    // Random frames of every message; for the multiplexed ones, half the frames with a
    // multiplexer value that selects something.
    std::mt19937_64 rng(2024);
    // Parallel lists: messages[k] is the definition frames[k] was made from. The pointers lead
    // into db.Messages, which must not change while they are in use.
    std::vector<TCanFrame> frames;
    std::vector<const TMessage*> messages;
    for (int round = 0; round < 400; ++round) {
        for (const TMessage& m : db.Messages) {
            TCanFrame f;
            f.Id = m.Id;
            f.IsStandard = !m.IsExtended;
            f.Dlc = m.Dlc;
            uint64_t bits = rng();
            for (int i = 0; i < 8; ++i)
                f.Data[i] = static_cast<uint8_t>(bits >> (8 * i));
            // Only the low four bits are replaced, by 0 to 2: 0xA7 with a draw of 1 becomes 0xA1.
            // The upper bits stay random.
            if (round % 2 == 0 && m.Name == "Muxed")
                f.Data[0] = static_cast<uint8_t>((f.Data[0] & 0xF0) | (rng() % 3));
            // Here the low five bits take a value from 0 to 31 and the top three stay.
            if (round % 2 == 0 && m.Name == "ExtMuxed")
                f.Data[0] = static_cast<uint8_t>((f.Data[0] & 0xE0) | (rng() % 32));
            if (round % 4 == 0 && m.Name == "Floats") // ordinary floats, not only odd bit patterns
                for (int at : {0, 4}) {
                    // The float at byte 0 is stored lowest byte first, the one at byte 4 highest
                    // first. 1.0f, 0x3F800000, becomes 00 00 80 3F or 3F 80 00 00.
                    const float v = std::uniform_real_distribution<float>(-1e4f, 1e4f)(rng);
                    uint32_t u;
                    std::memcpy(&u, &v, 4);
                    for (int i = 0; i < 4; ++i)
                        f.Data[at + i] = static_cast<uint8_t>(u >> (at == 0 ? 8 * i : 24 - 8 * i));
                }
            frames.push_back(f);
            messages.push_back(&m);
        }
    }

    TTempDir dir;
    ASSERT_FALSE(dir.Path.empty());
    const std::string framesPath = dir.Path + "/frames.txt";
    const std::string outPath = dir.Path + "/decoded.txt";
    {
        // The enclosing block closes the stream, so the whole file is written before the script
        // opens it.
        std::ofstream out(framesPath);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            out << messages[k]->FileId << ' ';
            char hex[3];
            // Data is indexed up to Dlc, so the messages of compare.dbc must not be longer than
            // eight bytes.
            for (int i = 0; i < frames[k].Dlc; ++i) {
                std::snprintf(hex, sizeof hex, "%02x", frames[k].Data[i]);
                out << hex;
            }
            out << '\n';
        }
    }
    const std::string errPath = dir.Path + "/stderr.txt";
    const std::string command = Python + " " + PELMORA_CANMATRIX_SCRIPT + " '" + dbcPath + "' '" +
                                framesPath + "' '" + outPath + "' >/dev/null 2>'" + errPath + "'";
    if (std::system(command.c_str()) != 0) {
        std::ifstream err(errPath);
        FAIL() << command << "\n" << std::string(std::istreambuf_iterator<char>(err), {});
    }

    std::vector<std::map<std::string, TReference>> reference;
    {
        std::ifstream in(outPath);
        std::string line;
        while (std::getline(in, line)) {
            // Each "frame " line opens a new map, even if no signal follows, so that reference[k]
            // stays in step with frames[k]. The lines after it hold name, raw, physical and text,
            // separated by tabs.
            if (line.rfind("frame ", 0) == 0) {
                reference.emplace_back();
                continue;
            }
            ASSERT_FALSE(reference.empty());
            std::istringstream fields(line);
            std::string name, raw, physical, text;
            std::getline(fields, name, '\t');
            std::getline(fields, raw, '\t');
            std::getline(fields, physical, '\t');
            std::getline(fields, text);
            reference.back()[name] = {raw, std::strtod(physical.c_str(), nullptr), text};
        }
    }
    // The loop below indexes reference by frame number, so a different count must end the test
    // here.
    ASSERT_EQ(reference.size(), frames.size());

    std::vector<TDecodedSignal> out(db.MaxSignals());
    // Counted by signal name alone, so signals of the same name in different messages share one
    // count.
    std::map<std::string, int> compared;
    for (std::size_t k = 0; k < frames.size(); ++k) {
        const TMessage& m = *messages[k];
        DecodeFrame(m, frames[k], out);
        std::size_t present = 0;
        for (std::size_t i = 0; i < m.Signals.size(); ++i) {
            const TSignal& s = m.Signals[i];
            auto it = reference[k].find(s.Name);
            if (out[i].State != ESignalState::Present) {
                EXPECT_EQ(it, reference[k].end()) << "frame " << k << " " << m.Name << "." << s.Name
                                                  << ": canmatrix decodes it, we do not";
                continue;
            }
            ++present;
            ASSERT_NE(it, reference[k].end()) << "frame " << k << " " << m.Name << "." << s.Name
                                              << ": we decode it, canmatrix does not";
            const TReference& ref = it->second;
            EXPECT_TRUE(Close(out[i].Physical, ref.Physical))
                << "frame " << k << " " << m.Name << "." << s.Name << ": " << out[i].Physical
                << " against " << ref.Physical;
            // Raw is held as a signed number. For an unsigned signal it is cast back first, or a
            // 64-bit value with the top bit set would print as negative: -1 stands for
            // 18446744073709551615.
            if (s.ValueType == EValueType::Integer) {
                const std::string raw = s.IsSigned
                                            ? std::to_string(out[i].Raw)
                                            : std::to_string(static_cast<uint64_t>(out[i].Raw));
                EXPECT_EQ(raw, ref.Raw) << "frame " << k << " " << m.Name << "." << s.Name;
            }
            EXPECT_EQ(out[i].ValueText ? *out[i].ValueText : std::string(), ref.Text)
                << "frame " << k << " " << m.Name << "." << s.Name;
            ++compared[s.Name];
        }
        // The loop walks only our own signals; this count catches a signal that the reference has
        // under a name we do not know.
        EXPECT_EQ(present, reference[k].size()) << "frame " << k << " " << m.Name;
    }
    // Every signal of the file was compared, most of them many times.
    for (const TMessage& m : db.Messages)
        for (const TSignal& s : m.Signals)
            EXPECT_GE(compared[s.Name], 20) << m.Name << "." << s.Name;
}

} // namespace
