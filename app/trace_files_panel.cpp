#include "app/trace_files_panel.h"

#include "adapters/adapter_custom.h"
#include "adapters/adapter_serial.h"
#include "core/count_text.h"
#include "logfiles/log_formats.h"
#include "logfiles/trace_recorder.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "receive/trace_list.h"
#include "session/channel_session.h"
#include "signals/signal_monitor.h"
#include "signals/signal_table.h"
#include "ui/file_dialogs.h"
#include "ui/message_boxes.h"

#include <QBoxLayout>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The count, grouped, and its words ("1 frame", "12,345 frames").
QString Counted(uint64_t count, const char* one, const char* many) {
    return QString::fromStdString(count_text::Counted(count, one, many));
}

// "Choose a file ending in .log (candump log), .asc (Vector ASC), ... or .db (SQLite)": the
// formats of the table the window opens, which it also saves and records in.
std::string MakeNotATraceFile() {
    std::vector<std::string> parts;
    for (const TLogFormatInfo& info : LogFormats()) {
        if (info.Readable() && !info.Extensions.empty())
            parts.push_back(std::string(info.Extensions[0]) + " (" + info.Name + ")");
    }
    std::string text = "Choose a file ending in ";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            text += i + 1 == parts.size() ? " or " : ", ";
        text += parts[i];
    }
    return text + ".";
}

const QString FileFilter = QString::fromStdString(ReadableLogFormatFilter());

QString Name(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// The reason of a failed read or write, for messages: the cause in words where the user
// can act on it.
std::string ErrorText(int error) {
    if (error == ENOSPC)
        return "the disk is full";
    if (error == EDQUOT)
        return "the disk quota is used up";
    if (error == platform::NotRegularFile)
        return "not a regular file (a FIFO, a device or a folder); only files are read and written";
    return platform::FileErrorText(error);
}

// The path the user chose, with ".log" added when it has no extension at all; the format
// from its extension, Unknown when it is none the window writes.
std::pair<std::string, TLogFormat> TraceFilePath(const QString& chosen) {
    QString path = chosen;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".log");
    std::string text = path.toStdString();
    TLogFormat format = LogFormatFromPath(text);
    if (!IsReadableLogFormat(format))
        format = TLogFormat::Unknown;
    return {std::move(text), format};
}

const std::string NotATraceFile = MakeNotATraceFile();

} // namespace

TTraceFilesPanel::TTraceFilesPanel(QWidget& parent, const std::string& iniFileName,
                                   TWidgets widgets)
    : QObject(&parent), Parent(parent), IniFileName(iniFileName), Widgets(widgets) {
    const platform::IniFile ini(IniFileName);
    const int limit = ini.ReadInteger("Window", TraceLimitKey, TPelmoraTraceList::DefaultLimit);
    Limit = limit >= 1 ? limit : TPelmoraTraceList::DefaultLimit;
    for (TChannelFiles& files : Channels)
        files.Recorder = std::make_unique<TTraceRecorder>();

    PollTimer = new QTimer(this);
    PollTimer->setInterval(PollMs);
    connect(PollTimer, &QTimer::timeout, this, &TTraceFilesPanel::Poll);

    MakeTraceButtons(Widgets);
    if (Widgets.TransmitGroup)
        MakeTransmitButtons(*Widgets.TransmitGroup);
    WindowTitle = Parent.windowTitle();
    if (Widgets.Pages) {
        TablePageText = Widgets.Pages->tabText(Widgets.Pages->indexOf(Widgets.TablePage));
        TracePageText = Widgets.Pages->tabText(Widgets.Pages->indexOf(Widgets.TracePage));
    }
    if (Widgets.TraceGroup)
        TraceGroupTitle = Widgets.TraceGroup->title();
    UpdateButtons();
}

TTraceFilesPanel::~TTraceFilesPanel() {
    Shutdown();
}

void TTraceFilesPanel::MakeTraceButtons(const TWidgets& widgets) {
    QWidget* parent = widgets.TraceButtons ? widgets.TraceButtons->parentWidget() : nullptr;
    auto button = [&](const char* name, const QString& text) {
        auto* b = new QPushButton(text, parent);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };
    btSaveTrace = button("btSaveTrace", QStringLiteral("Save trace..."));
    btOpenTrace = button("btOpenTrace", QStringLiteral("Open trace..."));
    btBackToLive = button("btBackToLive", QStringLiteral("Back to live"));
    btRecordTrace = button("btRecordTrace", QStringLiteral("Record to file..."));
    btRecordTrace->setCheckable(true);
    btRecordOptions = button("btRecordOptions", QStringLiteral("Record options..."));
    lbTriggerStatus = new QLabel(&Parent);
    lbTriggerStatus->setObjectName(QStringLiteral("lbTriggerStatus"));
    lbTriggerStatus->hide();
    if (widgets.StatusBar)
        widgets.StatusBar->addPermanentWidget(lbTriggerStatus);
    lbRecordState = new QLabel(parent);
    lbRecordState->setObjectName(QStringLiteral("lbRecordState"));
    pbTraceJob = new QProgressBar(parent);
    pbTraceJob->setObjectName(QStringLiteral("pbTraceJob"));
    pbTraceJob->setRange(0, 1000);
    btStopTraceJob = button("btStopTraceJob", QStringLiteral("Stop"));
    lbTraceJob = new QLabel(parent);
    lbTraceJob->setObjectName(QStringLiteral("lbTraceJob"));
    for (QLabel* label : {lbRecordState, lbTraceJob}) {
        label->setWordWrap(true);
        label->setMaximumWidth(160);
    }
    if (widgets.TraceButtons) {
        int at = widgets.InsertAt;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 btSaveTrace, btOpenTrace, btBackToLive, btRecordTrace, btRecordOptions,
                 lbRecordState, pbTraceJob, btStopTraceJob, lbTraceJob})
            widgets.TraceButtons->insertWidget(at++, w);
    }
    connect(btSaveTrace, &QPushButton::clicked, this, &TTraceFilesPanel::SaveClicked);
    connect(btOpenTrace, &QPushButton::clicked, this, &TTraceFilesPanel::OpenClicked);
    connect(btRecordOptions, &QPushButton::clicked, this, &TTraceFilesPanel::RecordOptionsClicked);
    connect(btStopTraceJob, &QPushButton::clicked, this, &TTraceFilesPanel::StopJobClicked);
    connect(btBackToLive, &QPushButton::clicked, this, &TTraceFilesPanel::BackToLiveClicked);
    connect(btRecordTrace, &QPushButton::toggled, this, &TTraceFilesPanel::RecordToggled);
}

void TTraceFilesPanel::MakeTransmitButtons(QWidget& group) {
    auto* column = new QWidget(&group);
    column->setObjectName(QStringLiteral("pPlayFile"));
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    btPlayFile = new QPushButton(QStringLiteral("Play file..."), column);
    btPlayFile->setObjectName(QStringLiteral("btPlayFile"));
    pbPlayFile = new QProgressBar(column);
    pbPlayFile->setObjectName(QStringLiteral("pbPlayFile"));
    pbPlayFile->setRange(0, 1000);
    pbPlayFile->setMaximumWidth(120);
    btStopPlayFile = new QPushButton(QStringLiteral("Stop"), column);
    btStopPlayFile->setObjectName(QStringLiteral("btStopPlayFile"));
    lbPlayFile = new QLabel(column);
    lbPlayFile->setObjectName(QStringLiteral("lbPlayFile"));
    lbPlayFile->setWordWrap(true);
    lbPlayFile->setMaximumWidth(120);
    layout->addWidget(btPlayFile);
    layout->addWidget(pbPlayFile);
    layout->addWidget(btStopPlayFile);
    layout->addWidget(lbPlayFile);
    layout->addStretch(1);
    if (group.layout())
        group.layout()->addWidget(column);
    connect(btPlayFile, &QPushButton::clicked, this, &TTraceFilesPanel::PlayClicked);
    connect(btStopPlayFile, &QPushButton::clicked, this, &TTraceFilesPanel::StopPlayClicked);
}

// ---- the channels' state -----------------------------------------------------------------

TPelmoraTraceList* TTraceFilesPanel::ShownTraceList() const {
    if (Shown)
        return Shown->List.get();
    return BoundAdapter ? BoundAdapter->GetTraceList(ShownChannel) : nullptr;
}

bool TTraceFilesPanel::IsOpenAt(int channel) const {
    return BoundAdapter && BoundAdapter->IsOpenAt(channel);
}

void TTraceFilesPanel::ShowError(const std::string& message) {
    TMessageBoxes::Current().ShowError(&Parent, QString::fromStdString(message));
}

void TTraceFilesPanel::ShowInfo(const std::string& message) {
    TMessageBoxes::Current().ShowInfo(&Parent, QString::fromStdString(message));
}

TChannelSession* TTraceFilesPanel::Session(int channel) const {
    CAdapterCustom* adapter = BoundAdapter;
    return adapter && channel >= 0 && channel < MaxChannels ? adapter->GetSession(channel)
                                                            : nullptr;
}

std::string TTraceFilesPanel::InterfaceName(int channel) const {
    if (auto* serial = dynamic_cast<CAdapterSerial*>(BoundAdapter))
        if (!serial->PortName.empty())
            return serial->PortName;
    return "can" + std::to_string(channel);
}

std::string TTraceFilesPanel::TraceInterface(int channel) {
    const TChannelFiles& files = Files(channel);
    return files.Interface.empty() ? InterfaceName(channel) : files.Interface;
}

bool TTraceFilesPanel::IsRecording(int channel) const {
    return channel >= 0 && channel < MaxChannels &&
           Channels[static_cast<size_t>(channel)].Recorder->IsRecording();
}

void TTraceFilesPanel::CheckNumbering(int channel) {
    CAdapterCustom* adapter = BoundAdapter;
    TPelmoraTraceList* list = adapter ? adapter->GetTraceList(channel) : nullptr;
    if (!list)
        return;
    TChannelFiles& files = Files(channel);
    const uint64_t removed = list->GetRemovedCount();
    if (removed == files.RemovedMark)
        return;
    // Cleared or renumbered: what was covered is gone; a recording goes on from entry 0.
    files.RemovedMark = removed;
    files.Covered.clear();
    if (files.RecordFrom >= 0)
        files.RecordFrom = 0;
}

void TTraceFilesPanel::Cover(int channel, int64_t first, int64_t end) {
    if (end > first)
        Files(channel).Covered.emplace_back(first, end);
}

int64_t TTraceFilesPanel::UnsavedCount(int channel) {
    CAdapterCustom* adapter = BoundAdapter;
    TPelmoraTraceList* list =
        adapter && channel >= 0 && channel < MaxChannels ? adapter->GetTraceList(channel) : nullptr;
    if (!list)
        return 0;
    CheckNumbering(channel);
    const TPelmoraTraceList::TSpan span = list->Span();
    const TChannelFiles& files = Files(channel);
    std::vector<std::pair<int64_t, int64_t>> covered = files.Covered;
    if (files.RecordFrom >= 0)
        covered.emplace_back(files.RecordFrom, span.End());
    std::sort(covered.begin(), covered.end());
    int64_t kept = 0;
    int64_t reached = span.Dropped; // entries below are counted already or not kept
    for (auto [first, end] : covered) {
        first = std::max(first, reached);
        end = std::min(end, span.End());
        if (end > first) {
            kept += end - first;
            reached = end;
        }
    }
    return std::max<int64_t>(0, span.Count - kept);
}

QString TTraceFilesPanel::GroupedNumber(int64_t value) {
    const uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return QString::fromStdString((value < 0 ? "-" : "") + count_text::Grouped(magnitude));
}

QString TTraceFilesPanel::UnsavedQuestion(int64_t frames) {
    return QStringLiteral("The trace holds %1. Clear it and open?")
        .arg(Counted(frames, "frame that is not saved", "frames that are not saved"));
}

// ---- hooks of the window -----------------------------------------------------------------

void TTraceFilesPanel::AdapterBound(CAdapterCustom* adapter, int channel) {
    BoundAdapter = adapter;
    ShownChannel = channel;
    if (!adapter)
        return;
    for (int c = 0; c < adapter->GetChannelCount() && c < MaxChannels; ++c) {
        if (TPelmoraTraceList* list = adapter->GetTraceList(c))
            list->SetLimit(Limit);
    }
    UpdateButtons();
}

bool TTraceFilesPanel::BeforeOpen(int channel) {
    if (channel < 0 || channel >= MaxChannels)
        return true;
    if (Shown)
        emit LiveWanted(); // back to live first
    if (SaveJob && SaveChannel == channel) {
        ShowError("The trace is being saved. Wait until it is saved, or stop it, "
                  "before opening the channel.");
        return false;
    }
    const int64_t unsaved = UnsavedCount(channel);
    if (unsaved > 0 && !TMessageBoxes::Current().AskYesNo(&Parent, UnsavedQuestion(unsaved)))
        return false;
    // The recorder's hooks go on while the channel is stopped; they stay for every opening.
    TChannelFiles& files = Files(channel);
    if (TChannelSession* engine = Session(channel);
        engine && files.HandlersOn != engine && !engine->IsStarted()) {
        TTraceRecorder* recorder = files.Recorder.get();
        files.ReceivedListener = engine->AddOnReceived(
            [recorder](const TCanFrame& f) { recorder->Add(f, TDirection::Rx); });
        files.SentListener =
            engine->AddOnSent([recorder](const TCanFrame& f) { recorder->Add(f, TDirection::Tx); });
        files.HandlersOn = engine;
    }
    // Every entry of this opening is stamped after this pair.
    files.Opening = TraceClockNow(true);
    // A recording started while the channel was closed holds this opening's frames.
    files.OpeningInterface = InterfaceName(channel);
    files.Recorder->SetInterface(files.OpeningInterface);
    return true;
}

void TTraceFilesPanel::Opened(int channel) {
    if (channel < 0 || channel >= MaxChannels)
        return;
    TChannelFiles& files = Files(channel);
    files.Clock = files.Opening;
    files.Interface = files.OpeningInterface;
    files.Covered.clear();
    if (files.RecordFrom >= 0)
        files.RecordFrom = 0;
    if (CAdapterCustom* adapter = BoundAdapter)
        if (TPelmoraTraceList* list = adapter->GetTraceList(channel))
            files.RemovedMark = list->GetRemovedCount();
    UpdateButtons();
}

void TTraceFilesPanel::BeforeClose(int channel) {
    if (PlayThread.joinable() && PlayChannel == channel) {
        Player->Stop();
        FinishPlay();
    }
}

void TTraceFilesPanel::Closed(int channel) {
    StopRecording(channel);
    UpdateButtons();
}

void TTraceFilesPanel::ChannelSelected(int channel) {
    ShownChannel = channel;
    if (Shown) {
        // The pages show the live channel again; the capture goes (kept while it is saved).
        Shown.reset();
        ClearCaptureMarks();
        if (!SaveJob)
            lbTraceJob->clear(); // it told of the file; a save under way keeps its line
        emit TraceRefreshWanted();
    }
    UpdateButtons();
}

void TTraceFilesPanel::Shutdown() {
    if (SaveJob) {
        SaveJob->Stop();
        SaveJob->Join();
        SaveJob.reset();
        std::fprintf(stderr, "PelmoraCanMonitor: saving the trace was stopped as the "
                             "program ended; the file holds the frames written so far\n");
    }
    SaveCapture.reset();
    if (OpenJob) {
        OpenJob->Stop();
        OpenJob->Join();
        OpenJob.reset();
    }
    if (PlayThread.joinable()) {
        Player->Stop();
        PlayThread.join();
    }
    for (int c = 0; c < MaxChannels; ++c) {
        TChannelFiles& files = Files(c);
        if (files.Recorder->HasFile()) {
            const int error = files.Recorder->Close();
            if (error != 0)
                std::fprintf(stderr,
                             "PelmoraCanMonitor: the recording %s could not be written: %s\n",
                             files.RecordPath.c_str(), ErrorText(error).c_str());
            files.RecordFrom = -1;
        }
        // The channels are closed now: nothing calls the hooks any more.
        if (files.HandlersOn && !files.HandlersOn->IsStarted()) {
            files.HandlersOn->RemoveOnReceived(files.ReceivedListener);
            files.HandlersOn->RemoveOnSent(files.SentListener);
        }
        files.HandlersOn = nullptr;
    }
    if (PollTimer)
        PollTimer->stop();
}

// ---- save and open -----------------------------------------------------------------------

void TTraceFilesPanel::SaveClicked() {
    if (SaveJob || OpenJob)
        return;
    TPelmoraTraceList* list = ShownTraceList();
    if (!list || list->GetCount() == 0) {
        ShowInfo("The trace holds no frames.");
        return;
    }
    const QString chosen =
        TFileDialogs::Current().SaveFileName(&Parent, QStringLiteral("Save trace"), FileFilter);
    if (chosen.isEmpty())
        return;
    auto [path, format] = TraceFilePath(chosen);
    if (format == TLogFormat::Unknown) {
        ShowError(NotATraceFile);
        return;
    }
    StartSave(path, format, {});
}

void TTraceFilesPanel::ExportSignals(std::shared_ptr<const TSignalDatabases> databases,
                                     std::vector<TSignalColumn> columns) {
    if (SaveJob || OpenJob)
        return;
    TPelmoraTraceList* list = ShownTraceList();
    if (!databases || databases->Empty() || columns.empty()) {
        ShowInfo("Load a DBC file to export its signals.");
        return;
    }
    if (!list || list->GetCount() == 0) {
        ShowInfo("The trace holds no frames.");
        return;
    }
    const QString chosen = TFileDialogs::Current().SaveFileName(
        &Parent, QStringLiteral("Export signals"), QStringLiteral("CSV files (*.csv)"));
    if (chosen.isEmpty())
        return;
    std::string path = chosen.toStdString();
    if (LogFormatFromPath(path) != TLogFormat::Csv)
        path += ".csv";
    StartSave(
        path, TLogFormat::Csv,
        [databases, columns](std::unique_ptr<TByteSink> sink) -> std::unique_ptr<TRecordStage> {
            return std::make_unique<TSignalTableWriter>(databases, columns, TSignalTableOptions{},
                                                        std::move(sink));
        });
}

void TTraceFilesPanel::StartSave(const std::string& path, TLogFormat format,
                                 TTraceSaveJob::TMakeOutput output) {
    TPelmoraTraceList* list = ShownTraceList();
    SavingSignals = static_cast<bool>(output);
    // The capture shown, or the live channel's trace up to now; the channel goes on.
    const TPelmoraTraceList::TSpan span = list->Span();
    TTraceClock clock;
    std::string interfaceName;
    if (Shown && list == Shown->List.get()) {
        SaveChannel = -1;
        SaveCapture = Shown;
        clock = Shown->Clock;
        interfaceName = Shown->Interface;
    } else {
        SaveChannel = ShownChannel;
        SaveCapture.reset();
        const TChannelFiles& files = Files(SaveChannel);
        clock = files.Clock ? *files.Clock : TraceClockNow(false);
        interfaceName = TraceInterface(SaveChannel);
    }
    SaveRemovedMark = list->GetRemovedCount();
    SaveJob = std::make_unique<TTraceSaveJob>(*list, span.Dropped, span.End(), clock, path, format,
                                              interfaceName);
    SaveJob->SetOutput(std::move(output));
    SaveJob->Start();
    lbTraceJob->setText(
        (SavingSignals ? QStringLiteral("Exporting signals to %1") : QStringLiteral("Saving to %1"))
            .arg(Name(path)));
    ShowJobProgress(*SaveJob);
    UpdateButtons();
    StartPolling();
}

void TTraceFilesPanel::FinishSave() {
    SaveJob->Join();
    const TTraceSaveJob::TResult result = SaveJob->Result();
    const std::string path = SaveJob->Path();
    SaveJob.reset();
    SaveCapture.reset();
    LastSaveResult = result;
    if (result.Error != 0) {
        lbTraceJob->setText(QStringLiteral("Not saved"));
        ShowError("The trace could not be saved to " + path + ": " + ErrorText(result.Error));
    } else if (SavingSignals) {
        // A table of signals is no copy of the trace: the frames count as unsaved still.
        const QString text = QStringLiteral("%1 %2 to %3")
                                 .arg(result.Stopped ? QStringLiteral("Stopped: exported")
                                                     : QStringLiteral("Exported"))
                                 .arg(Counted(result.Written, "row of signals", "rows of signals"))
                                 .arg(Name(path));
        lbTraceJob->setText(text);
        emit LogLine(text.toStdString());
    } else {
        QString text =
            QStringLiteral("%1 %2 to %3")
                .arg(result.Stopped ? QStringLiteral("Stopped: saved") : QStringLiteral("Saved"))
                .arg(Counted(result.Written, "frame", "frames"))
                .arg(Name(path));
        if (result.Missed > 0)
            text += QStringLiteral("; %1 no longer kept")
                        .arg(Counted(result.Missed, "older frame was", "older frames were"));
        if (result.Skipped > 0)
            text += QStringLiteral("; %1 not classic CAN left out")
                        .arg(Counted(result.Skipped, "frame that is", "frames that are"));
        lbTraceJob->setText(text);
        emit LogLine(text.toStdString());
        if (!result.Stopped && SaveChannel >= 0) {
            CAdapterCustom* adapter = BoundAdapter;
            TPelmoraTraceList* list = adapter ? adapter->GetTraceList(SaveChannel) : nullptr;
            CheckNumbering(SaveChannel);
            if (list && list->GetRemovedCount() == SaveRemovedMark)
                Cover(SaveChannel, result.First, result.End);
        }
    }
    SaveChannel = -1;
    SavingSignals = false;
    UpdateButtons();
}

void TTraceFilesPanel::OpenClicked() {
    if (SaveJob || OpenJob)
        return;
    const QString chosen =
        TFileDialogs::Current().OpenFileName(&Parent, QStringLiteral("Open trace"), FileFilter);
    if (chosen.isEmpty())
        return;
    OpenJob = std::make_unique<TTraceOpenJob>(chosen.toStdString(), Limit);
    OpenJob->Start();
    lbTraceJob->setText(QStringLiteral("Reading %1").arg(Name(OpenJob->Path())));
    ShowJobProgress(*OpenJob);
    UpdateButtons();
    StartPolling();
}

void TTraceFilesPanel::FinishOpen() {
    OpenJob->Join();
    const TTraceOpenJob::TResult result = OpenJob->Result();
    const std::string path = OpenJob->Path();
    std::shared_ptr<TTraceCapture> capture = OpenJob->TakeCapture();
    OpenJob.reset();
    if (result.Error != 0) {
        lbTraceJob->setText(QStringLiteral("Not opened"));
        ShowError(result.Error == EINVAL ? std::string(NotATraceFile)
                                         : path + " could not be read: " + ErrorText(result.Error));
    } else if (!capture) {
        lbTraceJob->setText(QStringLiteral("Opening stopped"));
    } else {
        std::shared_ptr<TTraceCapture> previous = std::move(Shown);
        Shown = std::move(capture);
        emit CaptureReady(Shown->List.get(), Shown->Table.get(), Shown->Clock, Shown->LastTick);
        previous.reset(); // no page shows it now
        ShowCaptureMarks(QString::fromStdString(Shown->Name));
        QString text = QStringLiteral("%1: %2")
                           .arg(QString::fromStdString(Shown->Name))
                           .arg(Counted(result.Frames, "frame", "frames"));
        if (result.BadLines > 0 && result.PositionUnit == "line")
            text += QStringLiteral("; %1 not readable, skipped (the first: line %2, %3)")
                        .arg(Counted(result.BadLines, "line", "lines"))
                        .arg(result.FirstBadLine)
                        .arg(QString::fromStdString(result.FirstBadReason));
        else if (result.BadLines > 0)
            text += QStringLiteral("; %1 not readable, skipped (the first: %2 %3, %4)")
                        .arg(Counted(result.BadLines, "record", "records"))
                        .arg(QString::fromStdString(result.PositionUnit))
                        .arg(result.FirstBadLine)
                        .arg(QString::fromStdString(result.FirstBadReason));
        if (result.ErrorFrames > 0)
            text += QStringLiteral("; %1 skipped")
                        .arg(Counted(result.ErrorFrames, "error frame", "error frames"));
        if (result.CanFdSkipped > 0)
            text += QStringLiteral("; %1 skipped")
                        .arg(Counted(result.CanFdSkipped, "CAN FD frame", "CAN FD frames"));
        if (result.TimesBackwards > 0)
            text += result.TimesBackwards == 1
                        ? QStringLiteral("; 1 frame earlier than the frame before it (the times "
                                         "go backwards), shown at that frame's time")
                        : QStringLiteral("; %1 frames earlier than the frame before them (the "
                                         "times go backwards), shown at that frame's time")
                              .arg(GroupedNumber(static_cast<int64_t>(result.TimesBackwards)));
        lbTraceJob->setText(text);
        emit LogLine(text.toStdString());
    }
    UpdateButtons();
}

void TTraceFilesPanel::StopJobClicked() {
    if (SaveJob)
        SaveJob->Stop();
    if (OpenJob)
        OpenJob->Stop();
}

void TTraceFilesPanel::BackToLiveClicked() {
    emit LiveWanted(); // ChannelSelected lets the capture go
}

void TTraceFilesPanel::ShowCaptureMarks(const QString& name) {
    Parent.setWindowTitle(WindowTitle + QStringLiteral(" - ") + name);
    if (Widgets.Pages) {
        Widgets.Pages->setTabText(Widgets.Pages->indexOf(Widgets.TablePage),
                                  TablePageText + QStringLiteral(": ") + name);
        Widgets.Pages->setTabText(Widgets.Pages->indexOf(Widgets.TracePage),
                                  TracePageText + QStringLiteral(": ") + name);
    }
    if (Widgets.TraceGroup)
        Widgets.TraceGroup->setTitle(QStringLiteral("File %1 (not the live channel)").arg(name));
}

void TTraceFilesPanel::ClearCaptureMarks() {
    Parent.setWindowTitle(WindowTitle);
    if (Widgets.Pages) {
        Widgets.Pages->setTabText(Widgets.Pages->indexOf(Widgets.TablePage), TablePageText);
        Widgets.Pages->setTabText(Widgets.Pages->indexOf(Widgets.TracePage), TracePageText);
    }
    if (Widgets.TraceGroup)
        Widgets.TraceGroup->setTitle(TraceGroupTitle);
}

// ---- recording ---------------------------------------------------------------------------

void TTraceFilesPanel::RecordToggled(bool on) {
    const int channel = ShownChannel;
    if (channel < 0 || channel >= MaxChannels)
        return;
    if (!on) {
        StopRecording(channel);
        UpdateButtons();
        return;
    }
    auto undo = [this] {
        const QSignalBlocker blocker(btRecordTrace);
        btRecordTrace->setChecked(false);
    };
    TChannelFiles& files = Files(channel);
    if (!Session(channel) || files.Recorder->HasFile()) {
        undo();
        return;
    }
    const QString chosen =
        TFileDialogs::Current().SaveFileName(&Parent, QStringLiteral("Record to file"), FileFilter);
    if (chosen.isEmpty()) {
        undo();
        return;
    }
    auto [path, format] = TraceFilePath(chosen);
    if (format == TLogFormat::Unknown) {
        undo();
        ShowError(NotATraceFile);
        return;
    }
    int error = 0;
    const std::string interfaceName =
        IsOpenAt(channel) ? TraceInterface(channel) : InterfaceName(channel);
    files.Trigger = nullptr;
    if (RecordSettings.Mode != TRecordOptions::EMode::Everything) {
        std::string problem;
        std::unique_ptr<TTriggerSession> trigger = MakeTrigger(path, format, problem);
        if (!trigger) {
            undo();
            ShowError("The recording to " + path + " could not start: " + problem);
            return;
        }
        files.Trigger = trigger->Progress();
        error = files.Recorder->Open(std::move(trigger), interfaceName);
    } else if (std::unique_ptr<TLogWriter> writer = CreateLogWriter(format, path, true, error)) {
        error = files.Recorder->Open(std::move(writer), interfaceName);
    }
    if (error != 0) {
        files.Trigger = nullptr;
        undo();
        ShowError("The recording file " + path + " could not be made: " + ErrorText(error));
        return;
    }
    files.RecordPath = path;
    CheckNumbering(channel);
    // Entries traced from here on are in the file.
    TPelmoraTraceList* list = BoundAdapter->GetTraceList(channel);
    files.RecordFrom = list ? list->Span().End() : 0;
    lbRecordState->setText(QStringLiteral("Recording to %1").arg(Name(path)));
    ShowTriggerStatus(channel);
    UpdateButtons();
    StartPolling();
}

void TTraceFilesPanel::RecordOptionsClicked() {
    const TSignalMonitor* monitor = Widgets.SignalMonitor;
    TRecordOptionsDialog dialog(RecordSettings, monitor ? monitor->Databases() : nullptr, &Parent);
    if (TMessageBoxes::Current().ExecDialog(dialog) != QDialog::Accepted)
        return;
    RecordSettings = dialog.Options();
    btRecordOptions->setToolTip(RecordSettings.Summary());
    if (!IsRecording(ShownChannel))
        lbRecordState->setText(RecordSettings.Summary());
}

std::unique_ptr<TTriggerSession>
TTraceFilesPanel::MakeTrigger(const std::string& path, TLogFormat format, std::string& problem) {
    int error = 0;
    const auto mode =
        RecordSettings.NumberedFiles ? TEventFiles::EMode::Numbered : TEventFiles::EMode::Appended;
    std::unique_ptr<TEventFiles> files = TEventFiles::Open(path, format, mode, error);
    if (!files) {
        problem = ErrorText(error);
        return nullptr;
    }
    const TSignalMonitor* monitor = Widgets.SignalMonitor;
    return TTriggerSession::Make(RecordSettings.Trigger, monitor ? monitor->Databases() : nullptr,
                                 std::move(files), problem);
}

void TTraceFilesPanel::ShowTriggerStatus(int channel) {
    const TTriggerProgress* trigger = channel >= 0 && channel < MaxChannels && IsRecording(channel)
                                          ? Files(channel).Trigger.get()
                                          : nullptr;
    if (!trigger) {
        lbTriggerStatus->hide();
        return;
    }
    const TTriggerStatus status = trigger->Status();
    QString text;
    if (status.State == ETriggerState::Marking)
        text = QStringLiteral("Trigger marks: %1").arg(GroupedNumber(int64_t(status.Marks)));
    else
        text = QStringLiteral("Trigger %1: %2, %3")
                   .arg(QString::fromLatin1(TriggerStateName(status.State)))
                   .arg(Counted(status.Events, "event", "events"))
                   .arg(Counted(status.FramesSaved, "frame saved", "frames saved"));
    if (status.PreTimeCut > 0)
        text += QStringLiteral(", %1 with less time before (the ring was full)")
                    .arg(GroupedNumber(int64_t(status.PreTimeCut)));
    lbTriggerStatus->setText(text);
    lbTriggerStatus->show();
}

void TTraceFilesPanel::StopRecording(int channel) {
    if (channel < 0 || channel >= MaxChannels || !Files(channel).Recorder->HasFile())
        return;
    TChannelFiles& files = Files(channel);
    CheckNumbering(channel);
    const int error = files.Recorder->Close();
    const TRecorderCounts counts = files.Recorder->Counts();
    QString triggerText;
    if (files.Trigger) {
        const TTriggerStatus status = files.Trigger->Status();
        triggerText = status.State == ETriggerState::Marking
                          ? QStringLiteral(" with %1").arg(Counted(status.Marks, "mark", "marks"))
                          : QStringLiteral(" in %1").arg(Counted(status.Events, "event", "events"));
    }
    files.Trigger = nullptr;
    ShowTriggerStatus(channel);
    TPelmoraTraceList* list = BoundAdapter ? BoundAdapter->GetTraceList(channel) : nullptr;
    if (error == 0 && counts.Lost == 0 && files.RecordFrom >= 0 && list)
        Cover(channel, files.RecordFrom, list->Span().End());
    files.RecordFrom = -1;
    QString text = QStringLiteral("Recorded %1%2 to %3")
                       .arg(Counted(counts.Written, "frame", "frames"))
                       .arg(triggerText)
                       .arg(Name(files.RecordPath));
    if (counts.LostQueueFull > 0)
        text += QStringLiteral("; %1 lost (the disk did not keep up)")
                    .arg(GroupedNumber(static_cast<int64_t>(counts.LostQueueFull)));
    if (error != 0)
        text += QStringLiteral("; stopped: %1").arg(QString::fromStdString(ErrorText(error)));
    if (channel == ShownChannel)
        lbRecordState->setText(text);
    emit LogLine(text.toStdString());
    if (error != 0)
        Report("The recording to " + files.RecordPath + " stopped: " + ErrorText(error) +
               ". The file holds the frames written before, ending on a whole line.");
    UpdateButtons();
}

// ---- playing -----------------------------------------------------------------------------

void TTraceFilesPanel::PlayClicked() {
    if (PlayThread.joinable())
        return;
    const int channel = ShownChannel;
    TChannelSession* engine = Session(channel);
    if (!engine || !IsOpenAt(ShownChannel)) {
        ShowError("Open the channel to play a file on it.");
        return;
    }
    const QString chosen =
        TFileDialogs::Current().OpenFileName(&Parent, QStringLiteral("Play file"), FileFilter);
    if (chosen.isEmpty())
        return;
    PlayPath = chosen.toStdString();
    PlayChannel = channel;
    PlayDone = false;
    PlayedFrames = 0;
    TPlayOptions options;
    options.RegularFileOnly = true;
    Player = std::make_unique<TTracePlayer>(
        options,
        [engine](const TCanFrame& frame) {
            TCanFrame copy = frame;
            engine->SendFrame(copy, TFrameFormat::FromFrame);
        },
        [engine] { return engine->GetSendQueueCount(); });
    PlayThread = std::thread([this] {
        PlayResult = Player->Play(PlayPath);
        PlayDone = true;
    });
    lbPlayFile->setText(QStringLiteral("Playing %1").arg(Name(PlayPath)));
    pbPlayFile->setValue(0);
    UpdateButtons();
    StartPolling();
}

void TTraceFilesPanel::StopPlayClicked() {
    if (PlayThread.joinable())
        Player->Stop();
}

void TTraceFilesPanel::FinishPlay() {
    if (!PlayThread.joinable())
        return;
    PlayThread.join();
    const TPlayResult result = PlayResult;
    PlayedFrames = result.FramesSent;
    Player.reset();
    PlayChannel = -1;
    if (result.Error != 0) {
        lbPlayFile->setText(QStringLiteral("Not played"));
        Report(result.Error == EINVAL
                   ? NotATraceFile
                   : PlayPath + " could not be read: " + ErrorText(result.Error));
    } else {
        QString text =
            QStringLiteral("%1 %2 of %3")
                .arg(result.Stopped ? QStringLiteral("Stopped: played") : QStringLiteral("Played"))
                .arg(Counted(result.FramesSent, "frame", "frames"))
                .arg(Name(PlayPath));
        if (result.BadLines > 0)
            text +=
                QStringLiteral("; %1 not readable").arg(Counted(result.BadLines, "line", "lines"));
        lbPlayFile->setText(text);
        emit LogLine(text.toStdString());
    }
    UpdateButtons();
}

void TTraceFilesPanel::Report(const std::string& message) {
    if (Quiet)
        std::fprintf(stderr, "PelmoraCanMonitor: %s\n", message.c_str());
    else
        ShowError(message);
}

// ---- progress ----------------------------------------------------------------------------

void TTraceFilesPanel::StartPolling() {
    if (!PollTimer->isActive())
        PollTimer->start();
}

void TTraceFilesPanel::ShowJobProgress(const TJobProgress& job) {
    const uint64_t total = job.Total();
    pbTraceJob->setValue(total == 0 ? 0 : static_cast<int>(job.Done() * 1000 / total));
}

void TTraceFilesPanel::Poll() {
    if (SaveJob) {
        if (SaveJob->Finished())
            FinishSave();
        else
            ShowJobProgress(*SaveJob);
    }
    if (OpenJob) {
        if (OpenJob->Finished())
            FinishOpen();
        else
            ShowJobProgress(*OpenJob);
    }
    if (PlayThread.joinable()) {
        if (PlayDone.load()) {
            FinishPlay();
        } else if (Player) {
            const TPlayProgress progress = Player->Progress();
            PlayedFrames = progress.FramesSent;
            pbPlayFile->setValue(
                progress.FileBytes == 0
                    ? 0
                    : static_cast<int>(progress.BytesRead * 1000 / progress.FileBytes));
        }
    }
    // A recording that a failed write ended (the disk full) is closed and said.
    for (int c = 0; c < MaxChannels; ++c) {
        if (Files(c).Recorder->HasFile() && !IsRecording(c))
            StopRecording(c);
    }
    const int channel = ShownChannel;
    if (IsRecording(channel)) {
        const TRecorderCounts counts = Files(channel).Recorder->Counts();
        QString text = QStringLiteral("Recording to %1: %2")
                           .arg(Name(Files(channel).RecordPath))
                           .arg(Counted(counts.Written, "frame", "frames"));
        if (counts.Lost > 0)
            text +=
                QStringLiteral(", %1 lost").arg(GroupedNumber(static_cast<int64_t>(counts.Lost)));
        lbRecordState->setText(text);
    }
    ShowTriggerStatus(channel);
    bool recording = false;
    for (int c = 0; c < MaxChannels; ++c)
        recording = recording || IsRecording(c);
    if (!SaveJob && !OpenJob && !PlayThread.joinable() && !recording)
        PollTimer->stop();
}

void TTraceFilesPanel::UpdateButtons() {
    if (!btSaveTrace)
        return;
    const bool busy = SaveJob || OpenJob;
    btSaveTrace->setEnabled(!busy);
    btOpenTrace->setEnabled(!busy);
    pbTraceJob->setVisible(busy);
    btStopTraceJob->setVisible(busy);
    btBackToLive->setVisible(Shown != nullptr);
    if (Widgets.ClearTrace)
        Widgets.ClearTrace->setEnabled(!(SaveJob && SaveChannel >= 0));
    const int channel = ShownChannel;
    {
        const QSignalBlocker blocker(btRecordTrace);
        btRecordTrace->setEnabled(Session(channel) != nullptr);
        btRecordTrace->setChecked(IsRecording(channel));
    }
    if (!IsRecording(channel) && lbRecordState->text().startsWith(QStringLiteral("Recording")))
        lbRecordState->clear();
    if (btPlayFile) {
        const bool playing = PlayThread.joinable();
        btPlayFile->setEnabled(!playing && Session(channel) && IsOpenAt(ShownChannel));
        pbPlayFile->setVisible(playing);
        btStopPlayFile->setVisible(playing);
    }
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_trace_files_panel.cpp"
