// Files that users edit by hand or that the machine fails to write: a transmit-list file and
// an INI file full of garbage, a folder that cannot be written, a disk that fills up during a
// save. Nothing crashes, the valid content loads, and no failed save costs the old file.
#include "fault_util.h"

#include "adapters/adapter_serial.h"
#include "engine/pelmora_manager.h"
#include "logfiles/byte_stream.h"
#include "logfiles/log_reader.h"
#include "logfiles/trace_recorder.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "transmit/can_send_list.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <random>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace {

// Bytes that are no text and never end a line.
std::string Binary(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        auto b = static_cast<char>(random() & 0xFF);
        if (b != '\n' && b != '\r' && b != ';')
            out += b;
    }
    return out;
}

std::string ListFile(const TFaultDir& dir) {
    return dir.File("trans_list_pelmora.dat");
}

// The text form of every entry of `list`, each ended by CR LF: what a save writes.
std::string SavedForm(TCanSendList& list) {
    std::string text;
    for (int i = 0; i < list.GetCount(); ++i)
        text += list.GetItem(i)->ToText() + "\r\n";
    return text;
}

std::unique_ptr<TCanSendItem> Entry(uint32_t id, const std::string& caption) {
    auto item = std::make_unique<TCanSendItem>();
    item->SendType = 1;
    item->Period = 100;
    item->Active = true;
    item->Frame.Id = id;
    item->Frame.Dlc = 8;
    for (int i = 0; i < 8; ++i)
        item->Frame.Data[i] = static_cast<uint8_t>(id + i);
    item->Caption = caption;
    return item;
}

// Writes a transmit list of `count` entries with the given caption length as the old file.
std::string WriteOldList(const TFaultDir& dir, int count) {
    TCanSendList list(false);
    list.Name = "pelmora";
    for (int i = 0; i < count; ++i)
        list.Add(Entry(0x100 + static_cast<uint32_t>(i), "old entry " + std::to_string(i)));
    EXPECT_EQ(list.Save(), 0);
    return TTempProgramDir::Read(ListFile(dir));
}

} // namespace

TEST(TransmitListFaults, GarbageLongLinesAndBinaryBytesLoadTheValidLinesAndKeepTheRest) {
    TFaultDir dir;
    const std::string longCaption(200 * 1024, 'c');
    // Control bytes are no part of a caption; the other bytes stay.
    const std::string binaryCaption = "bin\xFF\x80 end";
    const std::string binaryCaptionInFile =
        std::string("bin\x01\xFF", 5) + std::string(1, '\0') + "\x7F\x80 end";
    // The valid lines, as a save writes them back.
    const std::vector<std::string> valid = {
        "1;64;1;123;0;3;01A2FF;Engine RPM;",
        "0;0;0;7FF;1;0;;;",
        "2;0;1;100;0;8;0001020304050607;" + binaryCaption + ";",
        "1;3E8;0;18FF50E5;0;2;A1B2;" + longCaption + ";",
        "0;0;0;1;0;1;0F;last line without a line end;",
    };
    // The file, and what a save writes back: the entries in their own form with CR LF, every
    // other line (empty ones too) as it was, line end included.
    std::string file;
    std::string expected;
    const auto kept = [&](const std::string& line) {
        file += line;
        expected += line;
    };
    const auto entry = [&](const std::string& line, const std::string& end,
                           const std::string& saved) {
        file += line + end;
        expected += saved + "\r\n";
    };
    kept(Binary(4096, 1) + "\r\n");
    entry(valid[0], "\r\n", valid[0]);
    kept("\r\n\n   \r\n;;;;;;;;\r\n");
    kept(std::string(1024 * 1024, 'A') + "\r\n"); // a hex field far beyond 32 bits
    kept("1;64;1;123;0;9;;Dlc 9;\r\n");
    kept(std::string("\0\0\0;0;0;1;0;0;;;\r\n", 18));
    entry(valid[1], "\n", valid[1]); // LF alone
    kept(Binary(64 * 1024, 2) + "\n");
    entry("2;0;1;100;0;8;0001020304050607;" + binaryCaptionInFile + ";", "\r\n", valid[2]);
    kept("1;" + std::string(300 * 1024, ';') + "\r\n");
    entry(valid[3], "\r\n", valid[3]);
    kept("\xEF\xBB\xBF" + valid[0] + "\r\n"); // a byte-order mark makes the type field bad
    entry(valid[4], "", valid[4]);
    TTempProgramDir::Write(ListFile(dir), file);

    // The engine loads the file when it is created and saves it when it is destroyed.
    {
        TPelmoraManager engine;
        TCanSendList& list = engine.SendList();
        ASSERT_EQ(list.GetCount(), static_cast<int>(valid.size()));
        for (int i = 0; i < list.GetCount(); ++i)
            EXPECT_EQ(list.GetItem(i)->ToText(), valid[static_cast<size_t>(i)]) << "entry " << i;
        EXPECT_EQ(list.GetItem(2)->Caption, binaryCaption);
        EXPECT_EQ(list.GetItem(3)->Caption.size(), longCaption.size());
        // Every line not read, and the one whose caption lost its control bytes, is named.
        const std::string notes = list.LoadNotesText(100);
        EXPECT_NE(notes.find("changed: control characters in the caption are taken out"),
                  std::string::npos)
            << notes;
        EXPECT_NE(notes.find("the DLC \"9\" is not 0 to 8"), std::string::npos) << notes;
    }
    const std::string saved = TTempProgramDir::Read(ListFile(dir));
    EXPECT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);

    // And what was saved loads the same again.
    TCanSendList again(false);
    again.Name = "pelmora";
    ASSERT_EQ(again.Load(), 0);
    EXPECT_EQ(again.GetCount(), static_cast<int>(valid.size()));
    ASSERT_EQ(again.Save(), 0);
    EXPECT_TRUE(TTempProgramDir::Read(ListFile(dir)) == expected);

    // A file of binary bytes, several megabytes long, gives an empty list, and a save writes
    // it back byte for byte.
    const std::string binaryFile = Binary(4 * 1024 * 1024, 3);
    TTempProgramDir::Write(ListFile(dir), binaryFile);
    TCanSendList binary(false);
    binary.Name = "pelmora";
    EXPECT_EQ(binary.Load(), 0);
    EXPECT_EQ(binary.GetCount(), 0);
    ASSERT_EQ(binary.Save(), 0);
    EXPECT_TRUE(TTempProgramDir::Read(ListFile(dir)) == binaryFile);
}

TEST(TransmitListFaults, TargetThatIsAFolderIsReportedAndLeftAlone) {
    TFaultDir dir;
    ASSERT_EQ(::mkdir(ListFile(dir).c_str(), 0755), 0);
    TTempProgramDir::Write(ListFile(dir) + "/inside", "keep");
    TCanSendList list(false);
    list.Name = "pelmora";
    list.Load(); // no entries and no crash, whatever it reports
    EXPECT_EQ(list.GetCount(), 0);
    list.Add(Entry(1, "x"));
    EXPECT_NE(list.Save(), 0);
    EXPECT_EQ(TTempProgramDir::Read(ListFile(dir) + "/inside"), "keep");
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"trans_list_pelmora.dat"}); // no temp file
}

TEST(IniFaults, GarbageLoadsTheValidKeysAndSavesWithoutGrowing) {
    TFaultDir dir;
    const std::string ini = dir.File("PelmoraCanMonitor.ini");
    std::string file;
    file += std::string("\0\x01 no equals here\r\n", 19);
    file += "[Other]\r\n";
    file += "key=value\r\n";
    file += std::string(1024 * 1024, 'k') + "=long\n";
    file += "x" + Binary(16 * 1024, 4) + "\n"; // a key line where it holds "="
    file += "[Pelmora\n";                      // never closed: not a section
    file += "CanRate=125000\n";
    file += "[Pelmora]\n";
    file += "CanRate=12x\n";
    file += "CanMode=257\n";
    file += "Port=COM7\n";
    file += "[Pelmora]\n";
    file += "CanRate=500000\n";
    file += "[ ] ]]\n";
    file += "=no key\n";
    TTempProgramDir::Write(ini, file);

    CAdapterPelmora adapter;
    adapter.LoadSettings(ini);
    EXPECT_EQ(adapter.Manager().Settings().Rate, 250000); // the first CanRate is no number
    EXPECT_EQ(adapter.Manager().Settings().Mode, 1);      // 257, low 8 bits
    EXPECT_EQ(adapter.PortName, "COM7");

    adapter.Manager().Settings().Rate = 500000;
    adapter.SaveSettings(ini);
    const std::string saved = TTempProgramDir::Read(ini);
    {
        platform::IniFile after(ini);
        EXPECT_EQ(after.ReadString("Other", "key", ""), "value");
        EXPECT_EQ(after.ReadString("Other", std::string(1024 * 1024, 'k'), ""), "long");
        EXPECT_EQ(after.ReadInteger("Other", "CanRate", 0), 125000);
        EXPECT_EQ(after.ReadInteger("Pelmora", "CanRate", 0), 500000);
    }

    // Loading and saving again reads the same and writes the same file.
    CAdapterPelmora again;
    again.LoadSettings(ini);
    EXPECT_EQ(again.Manager().Settings().Rate, 500000);
    EXPECT_EQ(again.Manager().Settings().Mode, 1);
    EXPECT_EQ(again.PortName, "COM7");
    // The first save may drop blank lines left where dropped lines were; after that the
    // file stays as it is, save after save.
    again.SaveSettings(ini);
    const std::string second = TTempProgramDir::Read(ini);
    for (int i = 0; i < 3; ++i)
        again.SaveSettings(ini);
    EXPECT_TRUE(TTempProgramDir::Read(ini) == second) << "the file changes at every save";
    auto withoutLeadingBlankLines = [](const std::string& text) {
        return text.substr(std::min(text.find_first_not_of("\r\n"), text.size()));
    };
    EXPECT_TRUE(withoutLeadingBlankLines(second) == withoutLeadingBlankLines(saved))
        << "the second save changed the file: " << saved.size() << " bytes, then " << second.size();
}

// Root writes into a folder whatever its mode says, so the folder is made read-only the way
// that stops root too: a read-only bind mount, in a mount namespace of the test's own.
TEST(FolderFaults, ReadOnlyFolderKeepsTheOldTransmitListAndIniWhole) {
    TFaultDir dir;
    const std::string oldList = WriteOldList(dir, 3);
    const std::string ini = dir.File("PelmoraCanMonitor.ini");
    TTempProgramDir::Write(ini, "[Pelmora]\r\nCanRate=125000\r\nCanMode=0\r\nPort=COM3\r\n");
    const std::string oldIni = TTempProgramDir::Read(ini);

    TIsolatedResult result = RunIsolated([&](TChildChecks& c) {
        std::string folder = dir.Dir().substr(0, dir.Dir().size() - 1);
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
                0) {
            c.Skip(std::string("no read-only bind mount: ") + std::strerror(errno));
            return;
        }
        int fd = ::open(dir.File("probe").c_str(), O_WRONLY | O_CREAT, 0644);
        c.Check(fd < 0 && errno == EROFS, "the folder is still writable");
        if (fd >= 0)
            ::close(fd);
        {
            TPelmoraManager engine; // loads the old list, saves at the end and fails
            TCanSendList& list = engine.SendList();
            c.Check(list.GetCount() == 3, "the old list did not load");
            list.Delete(0);
            for (int i = 0; i < 50; ++i)
                list.Add(Entry(0x400 + static_cast<uint32_t>(i), "new"));
            c.Check(list.Save() == EROFS, "a save into the read-only folder did not fail");
        }
        c.Check(TTempProgramDir::Read(ListFile(dir)) == oldList, "the old transmit list changed");

        platform::IniFile file(ini);
        c.Check(file.WriteInteger("Pelmora", "CanRate", 1000000) == EROFS,
                "an INI write into the read-only folder did not fail");
        c.Check(file.ReadInteger("Pelmora", "CanRate", 0) == 125000,
                "a failed INI write changed what reads back");
        CAdapterPelmora adapter;
        adapter.LoadSettings(ini);
        c.Check(adapter.Manager().Settings().Rate == 125000, "the INI did not load");
        adapter.Manager().Settings().Rate = 33333;
        adapter.SaveSettings(ini); // fails silently
        c.Check(TTempProgramDir::Read(ini) == oldIni, "the old INI changed");
        CAdapterPelmora fresh;
        fresh.LoadSettings(dir.File("missing.ini")); // cannot be created: the defaults
        c.Check(fresh.Manager().Settings().Rate == 250000, "missing INI: not the default rate");
    });
    if (!result.SkipReason.empty())
        GTEST_SKIP() << result.SkipReason;
    for (const auto& failure : result.Failures)
        ADD_FAILURE() << failure;
    EXPECT_EQ(TTempProgramDir::Read(ListFile(dir)), oldList);
    EXPECT_EQ(TTempProgramDir::Read(ini), oldIni);
    EXPECT_EQ(dir.Names(),
              (std::vector<std::string>{"PelmoraCanMonitor.ini", "trans_list_pelmora.dat"}));
}

// A 64 KiB tmpfs, mounted in a mount namespace of the test's own, filled up before the save.
TEST(FolderFaults, DiskFullDuringSaveKeepsTheOldFilesWhole) {
    TFaultDir dir;
    TIsolatedResult result = RunIsolated([&](TChildChecks& c) {
        std::string folder = dir.Dir().substr(0, dir.Dir().size() - 1);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
            c.Skip(std::string("no tmpfs mount: ") + std::strerror(errno));
            return;
        }
        const std::string oldList = WriteOldList(dir, 3);
        const std::string ini = dir.File("PelmoraCanMonitor.ini");
        c.Check(platform::WriteFileAtomically(ini, "[Pelmora]\r\nCanRate=125000\r\n") == 0,
                "cannot write the INI file");
        const std::string oldIni = TTempProgramDir::Read(ini);

        // Fill every byte that is left.
        int filler = ::open(dir.File("filler").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, "f", 1) > 0) {
        }
        c.Check(errno == ENOSPC, "filling the disk ended without ENOSPC");
        ::close(filler);

        TCanSendList list(false);
        list.Name = "pelmora";
        list.Load();
        c.Check(list.GetCount() == 3, "the old list did not load");
        for (int i = 0; i < 100; ++i)
            list.Add(Entry(0x500 + static_cast<uint32_t>(i), std::string(200, 'n')));
        c.Check(list.Save() == ENOSPC, "a save on a full disk did not report ENOSPC");
        c.Check(TTempProgramDir::Read(ListFile(dir)) == oldList, "the old transmit list changed");
        {
            TPelmoraManager engine; // its save at the end fails as well
            engine.SendList().Add(Entry(0x600, std::string(64 * 1024, 'e')));
        }
        c.Check(TTempProgramDir::Read(ListFile(dir)) == oldList,
                "the engine's failed save changed the list");

        platform::IniFile file(ini);
        c.Check(file.WriteString("Pelmora", "Port", std::string(8192, 'p')) == ENOSPC,
                "an INI write on a full disk did not report ENOSPC");
        c.Check(TTempProgramDir::Read(ini) == oldIni, "the old INI changed");
        c.Check(file.ReadString("Pelmora", "Port", "none") == "none",
                "a failed INI write changed what reads back");

        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        c.Check(names == std::vector<std::string>{"PelmoraCanMonitor.ini", "filler",
                                                  "trans_list_pelmora.dat"},
                "a temporary file was left on the full disk");

        // Once there is room again, the same save succeeds.
        ::unlink(dir.File("filler").c_str());
        c.Check(list.Save() == 0, "the save failed with room on the disk");
        c.Check(TTempProgramDir::Read(ListFile(dir)) == SavedForm(list),
                "the new list was not written");
        ::umount(folder.c_str());
    });
    if (!result.SkipReason.empty())
        GTEST_SKIP() << result.SkipReason;
    for (const auto& failure : result.Failures)
        ADD_FAILURE() << failure;
}

// A recording onto a 64 KiB tmpfs that fills up: the recording ends by itself with ENOSPC,
// the file ends on a whole line, and the frames counted as written are the frames in it.
TEST(FolderFaults, DiskFullEndsARecordingOnAWholeLine) {
    TFaultDir dir;
    TIsolatedResult result = RunIsolated([&](TChildChecks& c) {
        std::string folder = dir.Dir().substr(0, dir.Dir().size() - 1);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
            c.Skip(std::string("no tmpfs mount: ") + std::strerror(errno));
            return;
        }
        for (const char* name : {"full.log", "full.asc"}) {
            const std::string path = dir.File(name);
            TTraceRecorder recorder;
            c.Check(recorder.Open(path, TLogFormat::Unknown, "COM1") == 0, "cannot record");
            uint32_t added = 0;
            for (; added < 200000 && recorder.IsRecording(); ++added) {
                TCanFrame frame{};
                frame.Id = 0x123;
                frame.IsStandard = true;
                frame.Dlc = 8;
                frame.Data[0] = static_cast<uint8_t>(added);
                recorder.Add(frame, TDirection::Rx);
                if (added % 1000 == 999)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            c.Check(WaitUntil([&] { return !recorder.IsRecording(); }),
                    std::string(name) + ": the recording went on on a full disk");
            c.Check(recorder.HasFile(), "the failed file was closed before Close");
            c.Check(recorder.Error() == ENOSPC, "the recording's error is not ENOSPC");
            c.Check(recorder.Close() == ENOSPC, "Close did not report ENOSPC");
            const TRecorderCounts counts = recorder.Counts();
            const std::string text = TTempProgramDir::Read(path);
            c.Check(!text.empty() && text.back() == '\n',
                    std::string(name) + ": the file does not end on a whole line");
            auto reader =
                MakeLogReader(LogFormatFromPath(path), std::make_unique<TMemorySource>(text));
            TLogRecord record;
            uint64_t frames = 0;
            for (TReadStatus s; (s = reader->Next(record)) != TReadStatus::End;) {
                c.Check(s == TReadStatus::Frame, std::string(name) + ": a line does not read");
                frames += s == TReadStatus::Frame ? 1 : 0;
            }
            c.Check(frames > 0 && frames == counts.Written,
                    std::string(name) + ": " + std::to_string(counts.Written) +
                        " frames counted as written, " + std::to_string(frames) + " in the file");
            c.Check(counts.Lost == counts.Queued - counts.Written && counts.LostQueueFull == 0,
                    std::string(name) + ": frames lost are not the frames not written");
            ::unlink(path.c_str());
        }
    });
    if (!result.SkipReason.empty())
        GTEST_SKIP() << result.SkipReason;
    for (const auto& failure : result.Failures)
        ADD_FAILURE() << failure;
}
