#pragma once

#include "app/record_options_dialog.h"
#include "app/trace_file_jobs.h"
#include "logfiles/trace_player.h"
#include "signals/signal_table.h"

#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class QBoxLayout;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWidget;
class TChannelSession;
class CAdapterCustom;
class TPelmoraTable;
class TPelmoraTraceList;
class TSignalMonitor;
class TTraceRecorder;

// The window's trace files: "Save trace..." and "Open trace..." beside "Clear trace" on the
// Trace page, with a progress bar and Stop for the job running; a file opened shown on the
// Trace and Table pages as a capture of its own, marked with the file's name, until "Back
// to live"; "Record to file..." writing every frame of the channel to a file as it comes;
// "Play file..." in the Transmit group sending a file's frames through the channel's engine;
// the trace limit from the INI file; and the question before an opening clears frames that
// are neither saved nor recorded.
//
// The file work runs on threads of its own (TTraceSaveJob, TTraceOpenJob, the recorder's
// writer, the player); the window thread only starts them, polls their progress every
// PollMs and takes their results, so the window and the channel go on meanwhile.
//
// The window calls the hooks below at the points of its channel life cycle and tells it so
// the adapter bound and the channel shown; the panel never calls the window. What it wants
// of the pages (a capture shown, the live channel back, the Trace page redrawn) and its log
// lines it announces as signals, which the window connects.
class TTraceFilesPanel : public QObject {
    Q_OBJECT

public:
    static constexpr int MaxChannels = 4;
    static constexpr int PollMs = 100;
    // The INI key, in section [Window], of the most entries the Trace page keeps.
    static constexpr const char* TraceLimitKey = "TraceLimit";

    struct TWidgets {
        QBoxLayout* TraceButtons = nullptr; // the Trace page's column of buttons
        int InsertAt = 0;                   // the place after "Clear trace" in it
        QPushButton* ClearTrace = nullptr;  // disabled while the live trace is being saved
        QTabWidget* Pages = nullptr;
        QWidget* TablePage = nullptr;
        QWidget* TracePage = nullptr;
        QGroupBox* TraceGroup = nullptr; // the Trace page's frame, captioned with a file's name
        QWidget* TransmitGroup = nullptr;
        QStatusBar* StatusBar = nullptr; // where a recording's trigger shows its state
        // The DBC files loaded, whose signals a recording's trigger may compare.
        const TSignalMonitor* SignalMonitor = nullptr;
    };

    // `parent`: the window, the parent of the panel's boxes and file dialogs, whose title
    // names a capture shown; `iniFileName`: where the trace limit is read.
    TTraceFilesPanel(QWidget& parent, const std::string& iniFileName, TWidgets widgets);
    ~TTraceFilesPanel() override;
    TTraceFilesPanel(const TTraceFilesPanel&) = delete;
    TTraceFilesPanel& operator=(const TTraceFilesPanel&) = delete;

    // ---- hooks of the window
    // An adapter was bound (`channel` shown): its channels' trace lists get the limit of the
    // INI file.
    void AdapterBound(CAdapterCustom* adapter, int channel);
    // Before an opening of `channel` (still closed). False: the user keeps the trace that
    // the opening would clear, or the trace is being saved; the channel stays closed.
    bool BeforeOpen(int channel);
    void Opened(int channel); // the opening succeeded; the trace was renumbered
    void BeforeClose(int channel);
    void Closed(int channel);
    // The live channel's trace list and table are bound again (`channel` shown): a capture
    // shown goes.
    void ChannelSelected(int channel);
    // The window goes without its close (a signal, the destructor): from here on problems
    // go to stderr, not to a box nobody can answer.
    void WindowGoing() { Quiet = true; }
    // The window goes (after its channels closed): every job ends, every file is closed.
    void Shutdown();

    // "Export signals...": the columns' signals of the live channel's trace (or the capture
    // shown) as a CSV table, one row per frame that changes one of them, written by a save
    // job with its progress on the Trace page.
    void ExportSignals(std::shared_ptr<const TSignalDatabases> databases,
                       std::vector<TSignalColumn> columns);

    // ---- state, for the window's tests
    int TraceLimit() const { return Limit; }
    const TTraceCapture* Capture() const { return Shown.get(); }
    bool IsSaving() const { return SaveJob != nullptr; }
    bool IsOpening() const { return OpenJob != nullptr; }
    bool IsPlaying() const { return PlayThread.joinable(); }
    bool IsRecording(int channel) const;
    const TRecordOptions& RecordOptions() const { return RecordSettings; }
    // Frames the channel's trace holds that are neither saved nor recorded.
    int64_t UnsavedCount(int channel);
    // The last save's result, once it finished.
    const std::optional<TTraceSaveJob::TResult>& LastSave() const { return LastSaveResult; }
    uint64_t LastPlayedFrames() const { return PlayedFrames.load(); }

    // "The trace holds N frames that are not saved. Clear it and open?", N grouped by
    // thousands with commas ("1 frame that is not saved" for one).
    static QString UnsavedQuestion(int64_t frames);
    static QString GroupedNumber(int64_t value);

signals:
    // A capture read from a file is to be shown on the Trace and Table pages.
    void CaptureReady(TPelmoraTraceList* list, TPelmoraTable* table, const TTraceClock& clock,
                      uint32_t lastTick);
    // The pages are to show the live channel again (which lets a capture shown go).
    void LiveWanted();
    // The Trace page is to show its trace list's entries afresh.
    void TraceRefreshWanted();
    // A line for the Log page.
    void LogLine(const std::string& text);

private:
    struct TChannelFiles {
        std::unique_ptr<TTraceRecorder> Recorder;
        TChannelSession* HandlersOn = nullptr; // the session whose hooks feed the recorder
        uint32_t ReceivedListener = 0;         // the recorder's handles there
        uint32_t SentListener = 0;
        std::string RecordPath;
        // The recording's trigger state (the session itself belongs to the recorder).
        std::shared_ptr<const TTriggerProgress> Trigger;
        int64_t RecordFrom = -1; // the first entry recorded, -1 while not recording
        // Entries saved or recorded, [first, end), while the numbering is that of RemovedMark.
        std::vector<std::pair<int64_t, int64_t>> Covered;
        uint64_t RemovedMark = 0;
        std::optional<TTraceClock> Clock;   // taken before the opening that succeeded last
        std::optional<TTraceClock> Opening; // taken before the opening running now
        // The port of the opening that succeeded last (its frames are the trace's), and of
        // the opening running now.
        std::string Interface;
        std::string OpeningInterface;
    };

    void MakeTraceButtons(const TWidgets& widgets);
    void MakeTransmitButtons(QWidget& group);
    TChannelFiles& Files(int channel) { return Channels[static_cast<size_t>(channel)]; }
    TChannelSession* Session(int channel) const;
    // The port name the adapter opens (or opened last) the channel on; "can<channel>" for an
    // adapter without port names.
    std::string InterfaceName(int channel) const;
    // The port name of the frames in the channel's trace: that of its last opening.
    std::string TraceInterface(int channel);
    // Drops the coverage when the trace list was cleared or renumbered since it was noted.
    void CheckNumbering(int channel);
    void Cover(int channel, int64_t first, int64_t end);

    void SaveClicked();
    // Saves the list shown into `path` (a trace file of `format`, or through `output`).
    void StartSave(const std::string& path, TLogFormat format, TTraceSaveJob::TMakeOutput output);
    void OpenClicked();
    void StopJobClicked();
    void BackToLiveClicked();
    void RecordToggled(bool on);
    void RecordOptionsClicked();
    // The recorder's stage for `path`: a trigger session over event files, or null for a
    // plain recording (RecordSettings says every frame). On a failure `problem` says why.
    std::unique_ptr<TTriggerSession> MakeTrigger(const std::string& path, TLogFormat format,
                                                 std::string& problem);
    void ShowTriggerStatus(int channel);
    void PlayClicked();
    void StopPlayClicked();

    void Poll(); // progress and the end of each job
    void FinishSave();
    void FinishOpen();
    void FinishPlay();
    void StopRecording(int channel);
    void ShowCaptureMarks(const QString& name);
    void ClearCaptureMarks();
    void StartPolling();
    void UpdateButtons();
    void ShowJobProgress(const TJobProgress& job);

    // A problem to the user: a message box, or stderr once the window goes.
    void Report(const std::string& message);

    // The trace list the Trace page shows: the capture's, else the live channel's.
    TPelmoraTraceList* ShownTraceList() const;
    bool IsOpenAt(int channel) const;
    void ShowError(const std::string& message);
    void ShowInfo(const std::string& message);

    QWidget& Parent;
    const std::string IniFileName;
    CAdapterCustom* BoundAdapter = nullptr;
    int ShownChannel = 0;
    TWidgets Widgets;
    bool Quiet = false;
    int Limit = TPelmoraTraceList::DefaultLimit;
    std::array<TChannelFiles, MaxChannels> Channels;

    std::unique_ptr<TTraceSaveJob> SaveJob;
    int SaveChannel = -1; // the live channel saved, -1 for a capture
    uint64_t SaveRemovedMark = 0;
    std::shared_ptr<TTraceCapture> SaveCapture; // kept while it is saved
    std::optional<TTraceSaveJob::TResult> LastSaveResult;
    std::unique_ptr<TTraceOpenJob> OpenJob;
    std::shared_ptr<TTraceCapture> Shown; // the capture on the pages

    std::unique_ptr<TTracePlayer> Player;
    std::thread PlayThread;
    std::atomic<bool> PlayDone{false};
    std::atomic<uint64_t> PlayedFrames{0};
    TPlayResult PlayResult; // written by the play thread before PlayDone
    std::string PlayPath;
    int PlayChannel = -1;

    TRecordOptions RecordSettings;
    bool SavingSignals = false; // the save job running exports signals

    QTimer* PollTimer = nullptr;
    QString WindowTitle, TablePageText, TracePageText, TraceGroupTitle;

public:
    // The controls, named for the tests: btSaveTrace, btOpenTrace, btBackToLive,
    // btRecordTrace, btRecordOptions, lbRecordState, lbTriggerStatus, pbTraceJob, btStopTraceJob,
    // lbTraceJob, btPlayFile, pbPlayFile, btStopPlayFile, lbPlayFile.
    QPushButton* btSaveTrace = nullptr;
    QPushButton* btOpenTrace = nullptr;
    QPushButton* btBackToLive = nullptr;
    QPushButton* btRecordTrace = nullptr;
    QLabel* lbRecordState = nullptr;
    // "Record options...": how the next recordings record; their trigger's state on the
    // window's status bar ("Trigger armed: 2 events, 1,234 frames saved").
    QPushButton* btRecordOptions = nullptr;
    QLabel* lbTriggerStatus = nullptr;
    QProgressBar* pbTraceJob = nullptr;
    QPushButton* btStopTraceJob = nullptr;
    QLabel* lbTraceJob = nullptr;
    QPushButton* btPlayFile = nullptr;
    QProgressBar* pbPlayFile = nullptr;
    QPushButton* btStopPlayFile = nullptr;
    QLabel* lbPlayFile = nullptr;
};
