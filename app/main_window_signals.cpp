// The window's share of the signals: the monitor fed by the engine's reader thread, the
// Signals page, loading DBC files (the "DBC" menu; read off the window's thread by the DBC
// loader) and remembering them in the INI file under [Dbc] as Count and File1..FileN.
#include "adapters/adapter_serial.h"
#include "app/dbc_loader.h"
#include "app/main_window.h"
#include "app/program_files.h"
#include "app/trace_files_panel.h"
#include "platform/ini_file.h"
#include "protocols/frame_decoder.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/messages_page.h"
#include "receive/view/trace_view.h"
#include "session/channel_session.h"
#include "signals/signal_databases.h"
#include "signals/signal_monitor.h"
#include "signals/view/signals_page.h"
#include "ui/message_boxes.h"

#include "ui_main_window.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <unordered_map>

namespace {

const char* const DbcSection = "Dbc";

} // namespace

void TfmMain::CreateSignalsPage() {
    SignalMonitor = std::make_unique<TSignalMonitor>();
    SignalsPage = new TSignalsPage(*SignalMonitor, ui->pcData);
    SetTraceDecode(); // the protocols' decode before any DBC file
    SetTableNames();
    // The messages put together from the trace of the channel shown, under its filter.
    auto* messages =
        new TMessagesPage([this] { return CurrentTraceList; },
                          [this] { return ui->mTrace->TraceModel().Filter(); }, ui->pcData);
    ui->pcData->addTab(messages, QStringLiteral("Messages"));
    ui->pcData->addTab(SignalsPage, QStringLiteral("Signals"));

    auto* menu = new QMenu(QStringLiteral("DBC"), this);
    menu->setObjectName(QStringLiteral("mnDbc"));
    QAction* load = menu->addAction(QStringLiteral("Load DBC..."));
    load->setObjectName(QStringLiteral("LoadDbc1"));
    QAction* unload = menu->addAction(QStringLiteral("Unload DBC files"));
    unload->setObjectName(QStringLiteral("UnloadDbc1"));
    menuBar()->insertMenu(ui->About1, menu);
    connect(load, &QAction::triggered, this, &TfmMain::LoadDbc1Click);
    connect(unload, &QAction::triggered, this, &TfmMain::UnloadDbcFiles);
    DbcLoader = std::make_unique<TDbcLoader>(this, [this](TDbcLoad loaded, bool atStart) {
        DbcFilesLoaded(std::move(loaded), atStart);
    });
    connect(menu, &QMenu::aboutToShow, this, [this, load, unload] {
        load->setEnabled(!DbcLoading());
        unload->setEnabled(!DbcLoading());
    });
    connect(SignalsPage, &TSignalsPage::ExportRequested, this, [this] {
        // The ticked signals, or all of them when none is ticked.
        std::shared_ptr<const TSignalDatabases> databases = SignalMonitor->Databases();
        std::vector<TSignalColumn> columns;
        for (const uint32_t state : SignalMonitor->Plotted()) {
            const TSignalRef& ref = SignalMonitor->Ref(state);
            columns.push_back({ref.Message, static_cast<int>(ref.Signal)});
        }
        if (columns.empty() && databases)
            columns = AllSignals(*databases);
        if (FilesPanel)
            FilesPanel->ExportSignals(databases, std::move(columns));
    });
}

bool TfmMain::DbcLoading() const {
    return DbcLoader && DbcLoader->Busy();
}

void TfmMain::HookSignalMonitor(bool hook) {
    TChannelSession* session = CurrentAdapter ? CurrentAdapter->GetSession(ChannelIndex) : nullptr;
    if (!session || !SignalMonitor || session->IsStarted())
        return;
    TChannelSession& engine = *session;
    if (SignalListener != 0) {
        engine.RemoveOnReceived(SignalListener);
        SignalListener = 0;
    }
    if (hook) {
        TSignalMonitor* monitor = SignalMonitor.get();
        SignalListener =
            engine.AddOnReceived([monitor](const TCanFrame& frame) { monitor->AddFrame(frame); });
    }
}

void TfmMain::LoadDbc1Click() {
    if (DbcLoading())
        return;
    std::vector<std::string> paths;
    if (ChooseDbcFiles) {
        paths = ChooseDbcFiles();
    } else {
        const QStringList names =
            QFileDialog::getOpenFileNames(this, QStringLiteral("Load DBC"), QString(),
                                          QStringLiteral("DBC files (*.dbc *.DBC);;All files (*)"));
        for (const QString& name : names)
            paths.push_back(name.toStdString());
    }
    if (!paths.empty())
        LoadDbcFiles(paths);
}

void TfmMain::LoadDbcFiles(const std::vector<std::string>& paths) {
    // The files loaded before, then the new ones; a file named again is read again in its
    // old place.
    std::vector<std::string> files;
    if (const auto loaded = SignalMonitor->Databases())
        files = loaded->Files();
    for (const std::string& path : paths) {
        if (std::find(files.begin(), files.end(), path) == files.end())
            files.push_back(path);
    }
    DbcLoader->Load(std::move(files), false);
}

void TfmMain::DbcFilesLoaded(TDbcLoad load, bool atStart) {
    if (load.Stopped)
        return; // the set loaded before stays, and so does the INI file's list
    SignalMonitor->SetDatabases(load.Databases);
    DatabasesChanged();
    // A remembered file that could not be read stays remembered for the next start.
    if (!atStart)
        SaveDbcFileList(load.Databases->Files());
    if (load.Ok())
        return;
    const std::string message = (load.HasErrors() ? "Some DBC files could not be read completely:\n"
                                                  : "Some DBC files hold no messages:\n") +
                                load.Report();
    if (atStart && !Shown)
        StartFileMessages.push_back(message);
    else
        ShowError(message);
}

void TfmMain::UnloadDbcFiles() {
    if (DbcLoading())
        return;
    SignalMonitor->SetDatabases(nullptr);
    DatabasesChanged();
    SaveDbcFileList({});
}

void TfmMain::RestoreDbcFiles() {
    std::vector<std::string> files;
    {
        const platform::IniFile ini(IniFileName);
        const int count = std::clamp(ini.ReadInteger(DbcSection, "Count", 0), 0, 1000);
        for (int i = 1; i <= count; ++i) {
            std::string file = ini.ReadString(DbcSection, "File" + std::to_string(i), "");
            if (!file.empty())
                files.push_back(std::move(file));
        }
    }
    if (files.empty())
        return;
    DbcLoader->Load(std::move(files), true);
}

void TfmMain::DatabasesChanged() {
    SignalsPage->Reload();
    SetTraceDecode();
    SetTableNames();
}

// The Table page's name column: the DBC message's name and, for a 29-bit identifier, its
// J1939 PGN and source (the identifier alone fixes them, as a row has one identifier).
// The names are looked up when a row is painted. The lookup keeps the set it reads alive
// and each text it made, so a name it hands out stays valid until the next lookup replaces
// it.
void TfmMain::SetTableNames() {
    std::shared_ptr<const TSignalDatabases> databases = SignalMonitor->Databases();
    if (databases && databases->Empty())
        databases.reset();
    auto texts = std::make_shared<std::unordered_map<uint32_t, std::string>>();
    TableView->Rows().SetNameLookup([databases = std::move(databases),
                                     texts](uint32_t id, bool isStandard) -> std::string_view {
        const std::string_view name =
            databases ? MessageNameOf(*databases, id, !isStandard) : std::string_view();
        if (isStandard)
            return name;
        auto [place, added] = texts->try_emplace(id);
        if (added) {
            protocols::TDecoderSettings settings;
            settings.IsoTp = false;
            TCanFrame frame{};
            frame.Id = id;
            frame.IsStandard = false;
            const std::string j1939 =
                protocols::DescribeFrame(protocols::DecodeAlone(frame, settings), nullptr);
            place->second = name.empty() || j1939.empty() ? std::string(name) + j1939
                                                          : std::string(name) + "  " + j1939;
        }
        return place->second;
    });
}

// The Trace page's decode column: the DBC message's name (J1939 messages by their PGN), the
// J1939 identifier's fields, the ISO-TP frame kind.
void TfmMain::SetTraceDecode() {
    std::shared_ptr<const TSignalDatabases> databases = SignalMonitor->Databases();
    if (databases && databases->Empty())
        databases.reset();
    ui->mTrace->SetDecode([databases = std::move(databases)](
                              const TCanFrame& frame,
                              const protocols::j1939::TAddressBook* addresses) {
        std::string text = protocols::DescribeFrame(
            protocols::DecodeAlone(frame, protocols::TDecoderSettings{}), addresses);
        if (databases) {
            const std::string_view name = MessageNameOf(*databases, frame.Id, !frame.IsStandard);
            if (!name.empty())
                text = text.empty() ? std::string(name) : std::string(name) + "  " + text;
        }
        return text;
    });
}

void TfmMain::SaveDbcFileList(const std::vector<std::string>& files) {
    // A second monitor in the folder, or an INI file that could not be read, saves nothing.
    if (!Files || !Files->OwnsFolder() || IniLoadError != 0)
        return;
    platform::IniFile ini(IniFileName);
    const int old = ini.ReadInteger(DbcSection, "Count", 0);
    ini.WriteInteger(DbcSection, "Count", static_cast<int>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i)
        ini.WriteString(DbcSection, "File" + std::to_string(i + 1), files[i]);
    for (int i = static_cast<int>(files.size()) + 1; i <= old; ++i)
        ini.WriteString(DbcSection, "File" + std::to_string(i), "");
}
