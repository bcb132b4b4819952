// The soak run: a simulated adapter floods the line at its limit (115200 baud) with line
// noise, while the monitor runs with the user at work: clearing the trace and the table,
// switching pages, toggling periodic entries and sending. At the end every frame the
// simulator sent without damage must be in the trace, once and in order, and in the table's
// counts; every frame the monitor traced as sent must have reached the simulator; and the
// memory of the monitor must have grown with the trace only. Nothing may be missing but the
// entries a clear of the trace removed before the check could copy them, whose number the
// trace reports exactly; frames received from the opening on all count. The last lines,
// "figure NAME VALUE", are what bench/run reads.
//
//   pelmora-soak [--seconds N | --minutes N] [--noise P] [--seed N] [--no-window]
//
// The simulator runs in a child process (forked before anything else starts), so the
// monitor's memory holds only its own. What the check needs of the trace is kept in a file
// beside the run as the trace is cleared. With the window (the Qt build), the user's actions
// go through the main window on Qt's offscreen platform; otherwise through the models.
#include "adapters/adapter_serial.h"
#include "engine/pelmora_manager.h"
#include "link/wire_packets.h"
#include "platform/program_dir.h"
#include "platform/tick.h"
#include "receive/pelmora_table.h"
#include "receive/trace_list.h"
#include "tools/adapter_sim.h"
#include "tools/cli_support.h"
#include "transmit/can_send_list.h"
#include "transmit/periodic_send_thread.h"

#ifdef PELMORA_SOAK_WINDOW
#include "app/main_window.h"
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "transmit/view/send_grid_panel.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QTabWidget>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PELMORA_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PELMORA_SOAK_SANITIZED 1
#endif
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct TSoakOptions {
    double Seconds = 25;
    double Noise = 0.05;
    uint32_t Seed = 1;
    bool Window = true;
};

// Identifiers of the transmit entries and of the simulator's own extra frames.
constexpr uint32_t RequestId = 0x7E0;       // the simulator asks; the on-request entry answers
constexpr uint32_t ExtendedId = 0x18DAF110; // extended frames among the flood
constexpr uint32_t SingleId = 0x321;

// ---- small helpers ------------------------------------------------------------------------

bool WriteAllFd(int fd, const void* data, size_t size) {
    auto* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// One line from `fd`, without its end; false at the end of the stream or after `ms`.
bool ReadLine(int fd, std::string& line, int ms) {
    line.clear();
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            continue;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

uint64_t WrittenBytes() { // what this process has written with write(2) and friends
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return 0;
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool SameFrame(const TCanFrame& a, const TCanFrame& b) {
    return a.Id == b.Id && a.Dlc == b.Dlc && a.Data == b.Data && a.IsRequest == b.IsRequest &&
           a.IsStandard == b.IsStandard;
}

TCanFrame FrameOf(const TPelmoraTraceItem& t) {
    TCanFrame f;
    f.Id = t.Id;
    f.Dlc = t.Dlc;
    f.Data = t.Data;
    f.IsRequest = t.IsRequest;
    f.IsStandard = t.IsStandard;
    f.TimeStamp = t.TimeStamp;
    return f;
}

int32_t EncodedSize(const TCanFrame& f, bool service) {
    TPelmoraPacketCustom packet;
    packet.Id = f.Id;
    packet.Data = f.Data;
    packet.Dlc = static_cast<uint8_t>(f.Dlc);
    packet.IsRequest = f.IsRequest;
    packet.IsExtended = !f.IsStandard;
    packet.IsService = service;
    packet.Encode();
    return packet.GetSize();
}

template <class T> void Put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
template <class T> bool Get(const std::string& in, size_t& pos, T& value) {
    if (pos + sizeof value > in.size())
        return false;
    std::memcpy(&value, in.data() + pos, sizeof value);
    pos += sizeof value;
    return true;
}

// ---- the simulated adapter, in its own process --------------------------------------------

// What the simulator reports at the end.
struct TSimReport {
    std::vector<TCanFrame> Sent;     // intact frames, in the order written
    std::vector<TCanFrame> Received; // CAN frames from the monitor, in order
    uint64_t LostToNoise = 0;        // packets the noise broke
    uint64_t NoiseBytes = 0;         // bytes on the line that were no intact packet
    uint64_t LineBytes = 0;          // every byte written to the line
};

[[noreturn]] void RunSimulator(const TSoakOptions& options, int commands, int replies,
                               const std::string& reportPath) {
    const uint64_t written0 = WrittenBytes();
    uint64_t ownWrites = 0; // replies to the parent, not line bytes
    auto reply = [&](const std::string& text) {
        WriteAllFd(replies, text.data(), text.size());
        ownWrites += text.size();
    };

    TAdapterSimOptions simOptions;
    simOptions.Traffic = TAdapterSimOptions::TTraffic::Flood;
    simOptions.Paced = true; // the line's limit
    simOptions.NoisePerPacket = options.Noise;
    simOptions.Seed = options.Seed;
    simOptions.AnswerRemote = false;
    TAdapterSimulator sim(simOptions);
    std::string error;
    if (!sim.Start(&error)) {
        reply("error " + error + "\n");
        ::_exit(1);
    }
    reply("ready " + sim.GetPortName() + "\n");

    bool injecting = true;
    uint32_t counter = 0;
    auto nextRemote = Clock::now(), nextExtended = Clock::now();
    for (;;) {
        pollfd p{commands, POLLIN, 0};
        if (::poll(&p, 1, 5) > 0) {
            char c = 0;
            if (::read(commands, &c, 1) != 1)
                c = 'Q';
            if (c == 'S') {
                injecting = false;
                sim.SetTraffic(TAdapterSimOptions::TTraffic::None);
                // Stopped once nothing more goes out for a while.
                uint64_t last = sim.GetFramesSent();
                for (auto quietSince = Clock::now();
                     Clock::now() - quietSince < std::chrono::milliseconds(200);) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    if (sim.GetFramesSent() != last) {
                        last = sim.GetFramesSent();
                        quietSince = Clock::now();
                    }
                }
                reply("stopped " + std::to_string(last) + "\n");
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last frames in
                TSimReport report;
                report.Sent = sim.GetSentFrames();
                report.LostToNoise = sim.GetLostToNoise();
                uint64_t intact = 0;
                for (const TCanFrame& f : report.Sent)
                    intact += static_cast<uint64_t>(EncodedSize(f, false));
                for (const TSimPacket& packet : sim.GetReceivedPackets()) {
                    if (packet.IsService)
                        intact += static_cast<uint64_t>(EncodedSize(packet.Frame, true));
                    else
                        report.Received.push_back(packet.Frame);
                }
                report.LineBytes = WrittenBytes() - written0 - ownWrites;
                report.NoiseBytes = report.LineBytes > intact ? report.LineBytes - intact : 0;
                sim.Stop();

                std::string out;
                Put(out, report.LostToNoise);
                Put(out, report.NoiseBytes);
                Put(out, report.LineBytes);
                for (auto* list : {&report.Sent, &report.Received}) {
                    Put(out, static_cast<uint64_t>(list->size()));
                    for (const TCanFrame& f : *list)
                        Put(out, f);
                }
                std::ofstream(reportPath, std::ios::binary) << out;
                reply("done\n");
                ::_exit(0);
            }
        }
        // Bus frames go out only on an open channel: the window's port list opens the
        // device to look at it before the user opens the channel, and frames written to
        // that look would be lost without any fault of the monitor.
        if (!injecting || !sim.IsChannelOpen())
            continue;
        auto now = Clock::now();
        if (now >= nextRemote) { // asks for the on-request entry's frame
            TCanFrame remote;
            remote.Id = RequestId;
            remote.Dlc = 0;
            remote.IsRequest = true;
            remote.IsStandard = true;
            sim.InjectFrame(remote, false);
            nextRemote = now + std::chrono::milliseconds(100);
        }
        if (now >= nextExtended) {
            TCanFrame ext;
            ext.Id = ExtendedId;
            ext.Dlc = 3;
            ext.Data = {static_cast<uint8_t>(counter), static_cast<uint8_t>(counter >> 8), 0xA5};
            ext.IsStandard = false;
            ++counter;
            sim.InjectFrame(ext, true);
            nextExtended = now + std::chrono::milliseconds(37);
        }
    }
}

bool ReadReport(const std::string& path, TSimReport& report) {
    std::ifstream file(path, std::ios::binary);
    std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    size_t pos = 0;
    if (!Get(in, pos, report.LostToNoise) || !Get(in, pos, report.NoiseBytes) ||
        !Get(in, pos, report.LineBytes))
        return false;
    for (auto* list : {&report.Sent, &report.Received}) {
        uint64_t n = 0;
        if (!Get(in, pos, n))
            return false;
        list->resize(n);
        for (auto& f : *list)
            if (!Get(in, pos, f))
                return false;
    }
    return true;
}

// ---- what the check keeps of the trace ----------------------------------------------------

// Trace entries as they were before each clear, and the clears themselves, in a file.
class TTraceArchive {
public:
    explicit TTraceArchive(std::string path) : Path(std::move(path)), Out(Path, std::ios::binary) {}

    // Copies what the trace holds, then clears it. Entries added between the copy and the
    // clear are gone without being seen; the trace's count of removed entries says exactly
    // how many (only this thread removes entries), and the check finds that many missing
    // right at this clear, no more.
    void CopyAndClear(TPelmoraTraceList& trace, const std::function<void()>& clear) {
        std::vector<TPelmoraTraceItem> items;
        const uint64_t removedBefore = trace.GetRemovedCount();
        trace.CopyItems(0, trace.GetCount(), items);
        clear();
        const uint32_t tick = platform::GetTickCount();
        const uint64_t removed = trace.GetRemovedCount() - removedBefore;
        Write(items);
        Put(Buffer, static_cast<uint8_t>(1));
        Put(Buffer, tick);
        Put(Buffer, removed - items.size());
        Flush();
        ++Clears;
    }
    // The entries at the end, with no clear after them.
    void CopyRest(TPelmoraTraceList& trace) {
        std::vector<TPelmoraTraceItem> items;
        trace.CopyItems(0, trace.GetCount(), items);
        Write(items);
        Out.flush();
    }

    struct TRecord {
        bool IsClear = false;
        uint32_t Tick = 0;
        uint64_t Unseen = 0; // entries the clear removed that the copy before it did not see
        TPelmoraTraceItem Item;
    };
    std::vector<TRecord> ReadAll(uint8_t direction) const {
        std::ifstream file(Path, std::ios::binary);
        std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::vector<TRecord> out;
        size_t pos = 0;
        uint8_t kind = 0;
        while (Get(in, pos, kind)) {
            TRecord r;
            if (kind == 1) {
                r.IsClear = true;
                Get(in, pos, r.Tick);
                Get(in, pos, r.Unseen);
                out.push_back(r);
            } else {
                Get(in, pos, r.Item);
                if (r.Item.Direction == direction)
                    out.push_back(r);
            }
        }
        return out;
    }

    uint64_t Clears = 0;
    uint64_t Entries = 0;

private:
    void Write(const std::vector<TPelmoraTraceItem>& items) {
        for (const auto& item : items) {
            Put(Buffer, static_cast<uint8_t>(0));
            Put(Buffer, item);
        }
        Entries += items.size();
        Flush();
    }
    void Flush() {
        Out.write(Buffer.data(), static_cast<std::streamsize>(Buffer.size()));
        Buffer.clear();
    }

    std::string Path;
    std::ofstream Out;
    std::string Buffer;
};

// What the trace of one direction shows against what the other side has.
struct TStreamMatch {
    int64_t LostAtOpening = 0;           // missing before the first entry after the opening
    int64_t Lost = 0;                    // missing anywhere else but right at a clear
    std::vector<int64_t> MissingAtClear; // missing right after each clear, in order
    std::vector<size_t> LostAt;          // the first few lost ones (not at a clear), by index
};

// Matches the trace, segment by segment, against what the other side has: the same frames,
// once each and in order. Frames missing right after a clear are counted for that clear
// (the caller holds them against what the clear removed unseen); frames missing anywhere
// else are lost. false with `failure` set when the trace holds a frame twice, out of order,
// or one the other side never had.
// How much earlier than the monitor's tick of a sent frame the simulator may stamp its
// arrival: the send thread takes that tick before it writes, so only the ticks' rounding.
constexpr int32_t SentTickSlackMs = 1;

bool MatchStream(const std::vector<TTraceArchive::TRecord>& records,
                 const std::vector<TCanFrame>& truth, bool checkTicks, TStreamMatch& match,
                 std::string& failure) {
    // A periodic entry sends the same frame again and again, so a sent frame is told from
    // its neighbours by time as well: the simulator cannot have received it before the
    // monitor sent it. Without this, an entry removed unseen by a clear would be matched by
    // the next copy of the same frame, and the miscount shown further on.
    const bool truthIsArrival = !checkTicks;
    const auto same = [truthIsArrival](const TCanFrame& traced, const TCanFrame& other) {
        if (!SameFrame(traced, other))
            return false;
        return !truthIsArrival ||
               static_cast<int32_t>(other.TimeStamp - traced.TimeStamp) >= -SentTickSlackMs;
    };
    match = {};
    size_t pos = 0;
    bool segmentStart = true;
    int clear = -1; // the opening
    uint32_t clearTick = 0;
    for (const auto& r : records) {
        if (r.IsClear) {
            match.MissingAtClear.push_back(0);
            ++clear;
            segmentStart = true;
            clearTick = r.Tick;
            continue;
        }
        const TCanFrame f = FrameOf(r.Item);
        if (pos < truth.size() && same(f, truth[pos])) {
            ++pos;
            segmentStart = false;
            continue;
        }
        if (pos > 0 && same(f, truth[pos - 1])) {
            failure = "frame " + std::to_string(pos - 1) + " is in the trace twice";
            return false;
        }
        size_t j = pos;
        while (j < truth.size() && !same(f, truth[j]))
            ++j;
        if (j >= truth.size()) {
            failure = "a traced frame after frame " + std::to_string(pos) + " of " +
                      std::to_string(truth.size()) + " was not sent, or is out of order";
            return false;
        }
        const auto gap = static_cast<int64_t>(j - pos);
        if (!segmentStart) {
            match.Lost += gap;
            for (size_t k = pos; k < j && match.LostAt.size() < 8; ++k)
                match.LostAt.push_back(k);
        } else if (clear < 0) {
            match.LostAtOpening += gap;
        } else {
            match.MissingAtClear[static_cast<size_t>(clear)] += gap;
            if (checkTicks)
                for (size_t k = pos; k < j; ++k)
                    if (static_cast<int32_t>(truth[k].TimeStamp - clearTick) > 1) {
                        failure =
                            "frame " + std::to_string(k) + " is missing, sent after the clear";
                        return false;
                    }
        }
        pos = j + 1;
        segmentStart = false;
    }
    match.Lost += static_cast<int64_t>(truth.size() - pos); // missing at the end
    return true;
}

// What a loss at the opening needs to be explained: the first frames the simulator wrote
// and the first the trace holds, each with its tick against the click on Open.
void PrintOpening(const std::vector<TCanFrame>& sent,
                  const std::vector<TTraceArchive::TRecord>& traced, uint32_t openingTick,
                  uint32_t openedTick) {
    std::fprintf(stderr, "soak: the opening took %d ms\n",
                 static_cast<int32_t>(openedTick - openingTick));
    const auto print = [openingTick](const char* what, size_t index, const TCanFrame& f) {
        std::fprintf(stderr, "soak:   %s %zu: id %X%s dlc %d%s at %+d ms\n", what, index, f.Id,
                     f.IsStandard ? "" : " (29-bit)", f.Dlc, f.IsRequest ? " remote" : "",
                     static_cast<int32_t>(f.TimeStamp - openingTick));
    };
    for (size_t i = 0; i < std::min<size_t>(sent.size(), 4); ++i)
        print("written", i, sent[i]);
    size_t shown = 0;
    for (size_t i = 0; i < traced.size() && shown < 4; ++i)
        if (!traced[i].IsClear)
            print("traced", shown++, FrameOf(traced[i].Item));
}

// The frames lost in the middle of the run, with their neighbours as written.
void PrintLost(const std::vector<TCanFrame>& sent, const std::vector<size_t>& lost,
               uint32_t openingTick) {
    for (size_t k : lost) {
        for (size_t i = k > 0 ? k - 1 : k; i <= k + 1 && i < sent.size(); ++i) {
            const TCanFrame& f = sent[i];
            std::fprintf(stderr, "soak:   %s %zu: id %X%s dlc %d%s at %+d ms\n",
                         i == k ? "lost" : "beside", i, f.Id, f.IsStandard ? "" : " (29-bit)",
                         f.Dlc, f.IsRequest ? " remote" : "",
                         static_cast<int32_t>(f.TimeStamp - openingTick));
        }
    }
}

// ---- the monitor and the user -------------------------------------------------------------

// What the user does, whatever drives it: the window or the models.
class TMonitor {
public:
    virtual ~TMonitor() = default;
    virtual bool Open(const std::string& port, std::string& error) = 0;
    virtual void Close() = 0;
    virtual CAdapterPelmora& Adapter() = 0;
    virtual TCanSendList& SendList() = 0;
    virtual void ClearTrace() = 0;
    virtual void ClearTable() = 0;
    virtual void SwitchPage(int) {}
    virtual void Send(TCanSendItem& item) { item.Send(); }
    virtual void Toggle(TCanSendItem& item) {
        SendList().Change([&] { item.Active = !item.Active; });
    }
    // Lets the window's thread do its work for about `ms`.
    virtual void Idle(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
    virtual const char* Name() const = 0;
};

class TModelMonitor : public TMonitor {
public:
    TModelMonitor() : Periodic(&Pelmora.Manager().SendList(), true) {}
    ~TModelMonitor() override { Periodic.Terminate(); }

    bool Open(const std::string& port, std::string& error) override {
        Pelmora.LoadSettings(platform::ProgramDir() + "PelmoraCanMonitor.ini");
        Pelmora.PortName = port;
        // As the window does: the table emptied before, the old trace entries after.
        TPelmoraTraceList& trace = Pelmora.Manager().TraceList();
        const int oldEntries = trace.GetCount();
        Pelmora.Manager().Table().Clear();
        if (!Pelmora.OpenChannel(0)) {
            error = Pelmora.LastError;
            return false;
        }
        trace.RemoveFirst(oldEntries);
        Periodic.Resume();
        return true;
    }
    void Close() override {
        Periodic.Pause();
        Pelmora.CloseChannel(0);
    }
    CAdapterPelmora& Adapter() override { return Pelmora; }
    TCanSendList& SendList() override { return Pelmora.Manager().SendList(); }
    void ClearTrace() override { Pelmora.Manager().TraceList().Clear(); }
    void ClearTable() override { Pelmora.Manager().Table().RequestClear(); }
    void Idle(int ms) override {
        while (!Pelmora.Manager().Logger().IsEmpty())
            Pelmora.Manager().Logger().PopFirst();
        TMonitor::Idle(ms);
    }
    const char* Name() const override { return "engine and models"; }

private:
    CAdapterPelmora Pelmora;
    TPeriodicSendThread Periodic;
};

#ifdef PELMORA_SOAK_WINDOW
// Answers every box at once, so nothing waits for a person.
class TQuietBoxes : public TMessageBoxes {
public:
    void ShowError(QWidget*, const QString& text) override { Errors.push_back(text.toStdString()); }
    void ShowInfo(QWidget*, const QString&) override {}
    bool AskYesNo(QWidget*, const QString&) override { return true; }
    int ExecDialog(QDialog&) override { return 0; }
    std::vector<std::string> Errors;
};

class TWindowMonitor : public TMonitor {
public:
    TWindowMonitor() {
        Previous = TMessageBoxes::Install(&Boxes);
        Window = std::make_unique<TfmMain>();
        Window->show();
        QCoreApplication::processEvents();
    }
    ~TWindowMonitor() override {
        Window.reset();
        TMessageBoxes::Install(Previous);
    }

    bool Open(const std::string& port, std::string& error) override {
        auto* combo = Window->findChild<QComboBox*>("cbComPort");
        if (!combo) {
            error = "no cbComPort";
            return false;
        }
        combo->setEditText(QString::fromStdString(port));
        Window->OpenChannel(Window->GetChannelIndex());
        QCoreApplication::processEvents();
        if (!Window->IsCurrentChannelOpen()) {
            error = Boxes.Errors.empty() ? "the channel did not open" : Boxes.Errors.back();
            return false;
        }
        return true;
    }
    void Close() override {
        Window->CloseChannel(Window->GetChannelIndex(), true);
        QCoreApplication::processEvents();
    }
    CAdapterPelmora& Adapter() override {
        return *dynamic_cast<CAdapterPelmora*>(Window->Adapter());
    }
    TCanSendList& SendList() override { return *Window->TransmitGrid()->SendList(); }
    void ClearTrace() override { Window->GetTracePage()->Clear(); }
    void ClearTable() override { Window->GetTablePage()->Clear(); }
    void SwitchPage(int page) override {
        if (auto* pages = Window->findChild<QTabWidget*>("pcData"))
            pages->setCurrentIndex(page % pages->count());
    }
    void Send(TCanSendItem& item) override {
        item.Send();
        Window->TransmitGrid()->UpdateSendGrid();
    }
    void Toggle(TCanSendItem& item) override {
        TMonitor::Toggle(item);
        Window->TransmitGrid()->UpdateSendGrid();
    }
    void Idle(int ms) override {
        auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    const char* Name() const override { return "main window (offscreen)"; }

private:
    TQuietBoxes Boxes;
    TMessageBoxes* Previous = nullptr;
    std::unique_ptr<TfmMain> Window;
};
#endif

std::unique_ptr<TCanSendItem> Entry(int32_t type, int32_t period, uint32_t id, uint8_t seed,
                                    const char* caption) {
    auto item = std::make_unique<TCanSendItem>();
    item->Caption = caption;
    item->SendType = type;
    item->Period = period;
    item->Active = type != 0;
    item->Frame.Id = id;
    item->Frame.Dlc = 8;
    item->Frame.IsStandard = true;
    for (int i = 0; i < 8; ++i)
        item->Frame.Data[static_cast<size_t>(i)] = static_cast<uint8_t>(seed + i);
    return item;
}

enum TSoakOption : int { OptSeconds = 256, OptMinutes, OptNoise, OptSeed, OptNoWindow };

const ::option LongOptions[] = {
    {"seconds", required_argument, nullptr, OptSeconds},
    {"minutes", required_argument, nullptr, OptMinutes},
    {"noise", required_argument, nullptr, OptNoise},
    {"seed", required_argument, nullptr, OptSeed},
    {"no-window", no_argument, nullptr, OptNoWindow},
    {nullptr, 0, nullptr, 0},
};

// false on anything the usage line does not allow, a value out of range included.
bool ParseOptions(int argc, char** argv, TSoakOptions& options) {
    constexpr double MaxSeconds = 1e9;
    cli::TOptionReader reader(argc, argv, "", LongOptions);
    for (int c; (c = reader.Next()) != cli::TOptionReader::End;) {
        std::optional<double> decimal;
        std::optional<uint64_t> whole;
        switch (c) {
        case OptSeconds:
            decimal = cli::ParseDecimal(reader.Value(), 0, MaxSeconds, cli::TLowBound::Exclusive);
            if (!decimal)
                return false;
            options.Seconds = *decimal;
            break;
        case OptMinutes:
            decimal =
                cli::ParseDecimal(reader.Value(), 0, MaxSeconds / 60, cli::TLowBound::Exclusive);
            if (!decimal)
                return false;
            options.Seconds = 60 * *decimal;
            break;
        case OptNoise:
            decimal = cli::ParseDecimal(reader.Value(), 0, 1);
            if (!decimal)
                return false;
            options.Noise = *decimal;
            break;
        case OptSeed:
            whole = cli::ParseWholeNumber(reader.Value(), 0, UINT32_MAX);
            if (!whole)
                return false;
            options.Seed = static_cast<uint32_t>(*whole);
            break;
        case OptNoWindow:
            options.Window = false;
            break;
        default: // unknown, or a value missing
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    TSoakOptions options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: pelmora-soak [--seconds N | --minutes N] [--noise P] "
                             "[--seed N] [--no-window]\n");
        return cli::UsageExitStatus;
    }
    char pattern[] = "/tmp/pelmora-soak-XXXXXX";
    if (!::mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string dir = std::string(pattern) + "/";
    platform::SetProgramDir(dir);
    struct TRemoveDir {
        std::string Path;
        ~TRemoveDir() {
            std::error_code ignored;
            std::filesystem::remove_all(Path, ignored);
        }
    } removeDir{dir};

    // The simulator's process, before this one starts any thread.
    int toSim[2], fromSim[2];
    if (::pipe(toSim) != 0 || ::pipe(fromSim) != 0) {
        std::perror("pipe");
        return 1;
    }
    const std::string reportPath = dir + "sim_report.bin";
    pid_t simPid = ::fork();
    if (simPid < 0) {
        std::perror("fork");
        return 1;
    }
    if (simPid == 0) {
        ::close(toSim[1]);
        ::close(fromSim[0]);
        RunSimulator(options, toSim[0], fromSim[1], reportPath);
    }
    ::close(toSim[0]);
    ::close(fromSim[1]);
    auto endSim = [&] {
        ::close(toSim[1]);
        int status = 0;
        ::waitpid(simPid, &status, 0);
    };
    std::string line;
    if (!ReadLine(fromSim[0], line, 10000) || line.rfind("ready ", 0) != 0) {
        std::fprintf(stderr, "soak: the simulator did not start: %s\n", line.c_str());
        endSim();
        return 1;
    }
    const std::string port = line.substr(6);

#ifdef PELMORA_SOAK_WINDOW
    std::unique_ptr<QApplication> app;
    if (options.Window) {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int qtArgc = 1;
        static char qtName[] = "pelmora-soak";
        static char* qtArgv[] = {qtName, nullptr};
        app = std::make_unique<QApplication>(qtArgc, qtArgv);
    }
#else
    options.Window = false;
#endif

    int failures = 0;
    auto fail = [&](const std::string& what) {
        std::fprintf(stderr, "soak: FAILED: %s\n", what.c_str());
        ++failures;
    };

    TTraceArchive archive(dir + "trace_archive.bin");
    std::map<std::string, uint64_t> actions;
    std::vector<size_t> heapAfterClear;
    double bytesPerEntry = 0;
    uint64_t tableRows = 0;
    std::map<uint32_t, std::pair<int32_t, TCanFrame>> table; // key -> count, last data
    uint32_t lastTableClearTick = 0;
    uint32_t openingTick = 0; // the Open click
    uint32_t openedTick = 0;  // its return
    uint64_t parserPackets = 0, parserChecksumErrors = 0;
    const char* monitorName = "";
    double elapsed = 0;
    {
        std::unique_ptr<TMonitor> monitor;
#ifdef PELMORA_SOAK_WINDOW
        if (options.Window)
            monitor = std::make_unique<TWindowMonitor>();
#endif
        if (!monitor)
            monitor = std::make_unique<TModelMonitor>();
        monitorName = monitor->Name();

        TCanSendList& list = monitor->SendList();
        while (list.GetCount() > 0)
            list.Delete(0);
        list.Add(Entry(1, 10, 0x200, 0x10, "periodic 10 ms"));
        list.Add(Entry(1, 25, 0x201, 0x20, "periodic 25 ms"));
        list.Add(Entry(1, 50, 0x202, 0x30, "periodic 50 ms"));
        list.Add(Entry(2, 0, RequestId, 0x40, "on request"));
        list.Add(Entry(0, 0, SingleId, 0x50, "single"));
        list.SetStandard(true); // the channel's mode: Standard

        std::string error;
        openingTick = platform::GetTickCount();
        if (!monitor->Open(port, error)) {
            fail("the channel did not open: " + error);
            endSim();
            return 1;
        }
        openedTick = platform::GetTickCount();
        lastTableClearTick = openedTick;
        TPelmoraTraceList& trace = monitor->Adapter().Manager().TraceList();

        std::mt19937 random(options.Seed);
        auto every = [&](int lo, int hi) {
            return Clock::now() +
                   std::chrono::milliseconds(
                       lo + static_cast<int>(random() % static_cast<unsigned>(hi - lo + 1)));
        };
        const auto start = Clock::now();
        const auto end =
            start + std::chrono::milliseconds(static_cast<int64_t>(options.Seconds * 1000));
        auto nextSend = every(100, 200), nextToggle = every(300, 700), nextPage = every(400, 900),
             nextClearTrace = every(1000, 3000), nextClearTable = every(1500, 4000);
        size_t lastEntries = 0;
        while (Clock::now() < end) {
            monitor->Idle(5);
            auto now = Clock::now();
            if (now >= nextSend) {
                monitor->Send(*list.GetItem(4));
                ++actions["send"];
                nextSend = every(100, 200);
            }
            if (now >= nextToggle) {
                monitor->Toggle(*list.GetItem(static_cast<int>(random() % 4)));
                ++actions["toggle"];
                nextToggle = every(300, 700);
            }
            if (now >= nextPage) {
                monitor->SwitchPage(static_cast<int>(random() % 3));
                ++actions["page"];
                nextPage = every(400, 900);
            }
            if (now >= nextClearTable && now + std::chrono::seconds(2) < end) {
                monitor->ClearTable();
                lastTableClearTick = platform::GetTickCount();
                ++actions["clear table"];
                nextClearTable = every(1500, 4000);
            }
            if (now >= nextClearTrace) {
                const size_t before = HeapInUse();
                lastEntries = static_cast<size_t>(trace.GetCount());
                archive.CopyAndClear(trace, [&] { monitor->ClearTrace(); });
                const size_t after = HeapInUse();
                if (lastEntries > 1000 && before > after)
                    bytesPerEntry =
                        static_cast<double>(before - after) / static_cast<double>(lastEntries);
                heapAfterClear.push_back(after);
                ++actions["clear trace"];
                nextClearTrace = every(1000, 3000);
            }
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();

        // The end: the simulator stops, the periodic entries stop, everything in flight lands.
        WriteAllFd(toSim[1], "S", 1);
        if (!ReadLine(fromSim[0], line, 10000) || line.rfind("stopped ", 0) != 0)
            fail("the simulator did not stop");
        for (int i = 0; i < 4; ++i)
            list.Change([&] { list.GetItem(i)->Active = false; });
        int lastCount = -1;
        for (auto quietSince = Clock::now();
             Clock::now() - quietSince < std::chrono::milliseconds(300);) {
            monitor->Idle(20);
            if (trace.GetCount() != lastCount) {
                lastCount = trace.GetCount();
                quietSince = Clock::now();
            }
        }
        parserPackets = monitor->Adapter().Manager().LinkCounters().Packets;
        parserChecksumErrors = monitor->Adapter().Manager().LinkCounters().ChecksumErrors;
        monitor->Close(); // the reader has ended: the table is this thread's to read
        archive.CopyRest(trace);
        TPelmoraTable& rows = monitor->Adapter().Manager().Table();
        tableRows = static_cast<uint64_t>(rows.GetCount());
        for (int i = 0; i < rows.GetCount(); ++i) {
            const TPelmoraTableItem* item = rows.GetItem(i);
            TCanFrame last;
            last.Id = item->Id;
            last.Dlc = item->Dlc;
            last.Data = item->Data;
            table[item->Key] = {item->Count, last};
        }
    }
    WriteAllFd(toSim[1], "Q", 1);
    if (!ReadLine(fromSim[0], line, 20000) || line != "done")
        fail("the simulator did not report");
    endSim();

    TSimReport report;
    if (!ReadReport(reportPath, report)) {
        fail("no simulator report");
        return 1;
    }

    // Received: every intact frame in the trace, once, in order; sent: every frame traced as
    // sent reached the simulator, once, in order. What went missing right at a clear must be
    // exactly what that clear removed unseen; anything else missing is lost.
    std::string failure;
    const auto rxRecords = archive.ReadAll(0);
    const auto txRecords = archive.ReadAll(1);
    TStreamMatch rx, tx;
    if (!MatchStream(rxRecords, report.Sent, true, rx, failure))
        fail("received frames: " + failure);
    if (!MatchStream(txRecords, report.Received, false, tx, failure))
        fail("sent frames: " + failure);
    std::vector<uint64_t> unseen;
    for (const auto& r : rxRecords)
        if (r.IsClear)
            unseen.push_back(r.Unseen);
    rx.MissingAtClear.resize(unseen.size());
    tx.MissingAtClear.resize(unseen.size());
    int64_t unseenTotal = 0, notRemovedAtClears = 0;
    for (size_t c = 0; c < unseen.size(); ++c) {
        const int64_t missing = rx.MissingAtClear[c] + tx.MissingAtClear[c];
        const auto removed = static_cast<int64_t>(unseen[c]);
        unseenTotal += removed;
        if (missing > removed)
            notRemovedAtClears += missing - removed; // lost, though near a clear
        else if (missing < removed)
            fail("clear " + std::to_string(c + 1) + " removed " + std::to_string(removed) +
                 " entries unseen, of which only " + std::to_string(missing) +
                 " are missing from the trace");
    }
    // Lost at a clear beyond what it removed: counted as received frames, the larger share.
    const int64_t rxLost = rx.Lost + rx.LostAtOpening + notRemovedAtClears;
    const int64_t txLost = tx.Lost + tx.LostAtOpening;
    if (rx.LostAtOpening > 0) {
        fail(std::to_string(rx.LostAtOpening) + " frames received at the opening are missing");
        PrintOpening(report.Sent, rxRecords, openingTick, openedTick);
    }
    if (rxLost > 0) {
        fail(std::to_string(rxLost) + " received frames are missing from the trace");
        PrintLost(report.Sent, rx.LostAt, openingTick);
    }
    if (txLost > 0)
        fail(std::to_string(txLost) + " frames the simulator received are missing from the trace");
    std::vector<TCanFrame> txTraced;
    for (const auto& r : txRecords)
        if (!r.IsClear)
            txTraced.push_back(FrameOf(r.Item));

    // The table counts the frames since its last clear took effect.
    uint64_t tableTotal = 0;
    for (const auto& [key, row] : table)
        tableTotal += static_cast<uint64_t>(row.first);
    if (tableTotal > report.Sent.size()) {
        fail("the table counts more frames than were sent");
    } else {
        const size_t from = report.Sent.size() - tableTotal;
        std::map<uint32_t, std::pair<int32_t, TCanFrame>> expected;
        for (size_t i = from; i < report.Sent.size(); ++i) {
            const TCanFrame& f = report.Sent[i];
            auto& row = expected[MakeKey(f.Id, f.IsRequest, f.IsStandard)];
            ++row.first;
            row.second = f;
        }
        if (expected.size() != table.size())
            fail("the table has " + std::to_string(table.size()) +
                 " rows, the frames since its clear " + std::to_string(expected.size()));
        for (const auto& [key, row] : expected) {
            auto found = table.find(key);
            const auto& last = row.second;
            const int dlc = std::clamp(last.Dlc, 0, 8);
            if (found == table.end() || found->second.first != row.first ||
                found->second.second.Dlc != dlc ||
                !std::equal(last.Data.begin(), last.Data.begin() + dlc,
                            found->second.second.Data.begin())) {
                fail("table row " + std::to_string(key) +
                     " does not count the frames since its clear");
                break;
            }
        }
        if (from > 0 &&
            static_cast<int32_t>(report.Sent[from - 1].TimeStamp - lastTableClearTick) > 1000)
            fail("the table was cleared long after it was asked to");
    }

    // Memory: after each clear the monitor holds what it held after the first one. The
    // sanitizers' allocators keep freed memory aside, so there it is shown, not checked.
    long heapGrowth = 0;
    if (heapAfterClear.size() >= 2) {
        const size_t first = heapAfterClear.front();
        size_t highest = first;
        for (size_t h : heapAfterClear)
            highest = std::max(highest, h);
        heapGrowth = static_cast<long>(highest) - static_cast<long>(first);
    }
#ifndef PELMORA_SOAK_SANITIZED
    if (heapGrowth > 4L * 1024 * 1024)
        fail("memory grew by " + std::to_string(heapGrowth) + " bytes with the trace cleared");
#endif

    std::printf("soak: %s, %.1f s at the line's limit\n", monitorName, elapsed);
    std::printf("  frames sent by the simulator intact    %zu (%.0f per second)\n",
                report.Sent.size(), static_cast<double>(report.Sent.size()) / elapsed);
    std::printf("  frames received and checked in order   %zu; %" PRId64 " lost, %" PRId64
                " of them at the opening\n",
                report.Sent.size() - static_cast<size_t>(std::max<int64_t>(rxLost, 0)), rxLost,
                rx.LostAtOpening);
    std::printf("  clears of the trace                    %" PRIu64 ", removing %" PRId64
                " entries before the check could copy them (each found missing right there)\n",
                archive.Clears, unseenTotal);
    std::printf("  packets broken by line noise           %" PRIu64 "\n", report.LostToNoise);
    std::printf("  bytes of noise on the line             %" PRIu64 " of %" PRIu64 "\n",
                report.NoiseBytes, report.LineBytes);
    std::printf("  parser: packets %" PRIu64 ", checksum failures %" PRIu64 "\n", parserPackets,
                parserChecksumErrors);
    std::printf("  frames sent by the monitor             %zu traced and checked, %zu received by "
                "the simulator, %" PRId64 " lost\n",
                txTraced.size(), report.Received.size(), txLost);
    std::printf("  table rows at the end                  %" PRIu64 " counting %" PRIu64
                " frames\n",
                tableRows, tableTotal);
    std::printf("  user actions:");
    for (const auto& [name, count] : actions)
        std::printf(" %s %" PRIu64 ",", name.c_str(), count);
    std::printf("\n");
    std::printf(
        "  heap after each clear: first %zu, growth %ld bytes; %.1f bytes per traced frame\n",
        heapAfterClear.empty() ? size_t{0} : heapAfterClear.front(), heapGrowth, bytesPerEntry);
    // The figures bench/run reads.
    std::printf("figure frames_lost %" PRId64 "\n", rxLost);
    std::printf("figure frames_lost_at_opening %" PRId64 "\n", rx.LostAtOpening);
    std::printf("figure sent_frames_lost %" PRId64 "\n", txLost);
    std::printf("figure seconds %.1f\n", elapsed);
    std::printf("soak: %s\n", failures == 0 ? "passed, nothing lost" : "FAILED");
    return failures == 0 ? 0 : 1;
}
