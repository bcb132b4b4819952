#include "app/dbc_signals.h"

#include "app/dbc_loader.h"
#include "dbc/signal_codec.h"
#include "platform/ini_file.h"
#include "protocols/frame_decoder.h"
#include "session/channel_session.h"
#include "signals/signal_databases.h"
#include "signals/signal_monitor.h"
#include "signals/view/signal_values_dialog.h"
#include "signals/view/signals_page.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace {

const char* const DbcSection = "Dbc";

} // namespace

TDbcSignals::TDbcSignals(QWidget& window, std::string iniFileName)
    : Window(window), IniFileName(std::move(iniFileName)),
      SignalMonitor(std::make_unique<TSignalMonitor>()) {
    DbcLoader = std::make_unique<TDbcLoader>(&window, [this](TDbcLoad loaded, bool atStart) {
        FilesLoaded(std::move(loaded), atStart);
    });
}

// The window lets the session go (Bind(nullptr)) before the adapters go.
TDbcSignals::~TDbcSignals() = default;

TSignalsPage* TDbcSignals::MakePage(QWidget* parent) {
    SignalsPage = new TSignalsPage(*SignalMonitor, parent);
    connect(SignalsPage, &TSignalsPage::ExportRequested, this, [this] {
        std::shared_ptr<const TSignalDatabases> databases = SignalMonitor->Databases();
        std::vector<TSignalColumn> columns;
        for (const uint32_t state : SignalMonitor->Plotted()) {
            const TSignalRef& ref = SignalMonitor->Ref(state);
            columns.push_back({ref.Message, static_cast<int>(ref.Signal)});
        }
        if (columns.empty() && databases)
            columns = AllSignals(*databases);
        emit ExportWanted(databases, std::move(columns));
    });
    return SignalsPage;
}

void TDbcSignals::MakeMenu(QMenuBar& bar, QAction* before) {
    auto* menu = new QMenu(QStringLiteral("DBC"), &Window);
    menu->setObjectName(QStringLiteral("mnDbc"));
    QAction* load = menu->addAction(QStringLiteral("Load DBC..."));
    load->setObjectName(QStringLiteral("LoadDbc1"));
    QAction* unload = menu->addAction(QStringLiteral("Unload DBC files"));
    unload->setObjectName(QStringLiteral("UnloadDbc1"));
    bar.insertMenu(before, menu);
    connect(load, &QAction::triggered, this, &TDbcSignals::LoadChosen);
    connect(unload, &QAction::triggered, this, &TDbcSignals::Unload);
    connect(menu, &QMenu::aboutToShow, this, [this, load, unload] {
        load->setEnabled(!Loading());
        unload->setEnabled(!Loading());
    });
}

void TDbcSignals::Bind(TChannelSession* session) {
    // The takers of a started session's frames may not change; the adapter box is locked
    // while a channel is open, so a session is let go and taken while none is started.
    if (Session && Listener != 0 && !Session->IsStarted())
        Session->RemoveOnReceived(Listener);
    Listener = 0;
    Session = session;
    if (!Session || Session->IsStarted())
        return;
    TSignalMonitor* monitor = SignalMonitor.get();
    Listener =
        Session->AddOnReceived([monitor](const TCanFrame& frame) { monitor->AddFrame(frame); });
}

bool TDbcSignals::Loading() const {
    return DbcLoader && DbcLoader->Busy();
}

void TDbcSignals::LoadChosen() {
    if (Loading())
        return;
    std::vector<std::string> paths;
    if (ChooseFiles) {
        paths = ChooseFiles();
    } else {
        const QStringList names =
            QFileDialog::getOpenFileNames(&Window, QStringLiteral("Load DBC"), QString(),
                                          QStringLiteral("DBC files (*.dbc *.DBC);;All files (*)"));
        for (const QString& name : names)
            paths.push_back(name.toStdString());
    }
    if (!paths.empty())
        Load(paths);
}

void TDbcSignals::Load(const std::vector<std::string>& paths) {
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

void TDbcSignals::FilesLoaded(TDbcLoad load, bool atStart) {
    if (load.Stopped)
        return; // the set loaded before stays, and so does the INI file's list
    SignalMonitor->SetDatabases(load.Databases);
    if (SignalsPage)
        SignalsPage->Reload();
    emit DatabasesChanged();
    // A remembered file that could not be read stays remembered for the next start.
    if (!atStart)
        SaveList(load.Databases->Files());
    if (load.Ok())
        return;
    const std::string message = (load.HasErrors() ? "Some DBC files could not be read completely:\n"
                                                  : "Some DBC files hold no messages:\n") +
                                load.Report();
    emit Problem(message, atStart);
}

void TDbcSignals::Unload() {
    if (Loading())
        return;
    SignalMonitor->SetDatabases(nullptr);
    if (SignalsPage)
        SignalsPage->Reload();
    emit DatabasesChanged();
    SaveList({});
}

void TDbcSignals::Restore() {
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

void TDbcSignals::SaveList(const std::vector<std::string>& files) {
    // A second monitor in the folder, or an INI file that could not be read, saves nothing.
    if (CanSaveList && !CanSaveList())
        return;
    platform::IniFile ini(IniFileName);
    const int old = ini.ReadInteger(DbcSection, "Count", 0);
    ini.WriteInteger(DbcSection, "Count", static_cast<int>(files.size()));
    for (std::size_t i = 0; i < files.size(); ++i)
        ini.WriteString(DbcSection, "File" + std::to_string(i + 1), files[i]);
    for (int i = static_cast<int>(files.size()) + 1; i <= old; ++i)
        ini.WriteString(DbcSection, "File" + std::to_string(i), "");
}

std::shared_ptr<const TSignalDatabases> TDbcSignals::NonEmptySet() const {
    std::shared_ptr<const TSignalDatabases> databases = SignalMonitor->Databases();
    if (databases && databases->Empty())
        databases.reset();
    return databases;
}

// The DBC message's name (J1939 messages by their PGN), the J1939 identifier's fields (with
// the names the trace's address claims gave the addresses), the ISO-TP frame kind.
TTraceView::DecodeFunction TDbcSignals::TraceDecode() const {
    return [databases = NonEmptySet()](const TCanFrame& frame,
                                       const protocols::j1939::TAddressBook* addresses) {
        std::string text = protocols::DescribeFrame(
            protocols::DecodeAlone(frame, protocols::TDecoderSettings{}), addresses);
        if (databases) {
            const std::string_view name = MessageNameOf(*databases, frame.Id, !frame.IsStandard);
            if (!name.empty())
                text = text.empty() ? std::string(name) : std::string(name) + "  " + text;
        }
        return text;
    };
}

// The DBC message's name and, for a 29-bit identifier, its J1939 PGN and source (the
// identifier alone fixes them, as a row has one identifier). The names are looked up when a
// row is painted. The lookup keeps the set it reads alive and each text it made, so a name
// it hands out stays valid until the next lookup replaces it.
TFrameTableModel::TNameLookup TDbcSignals::TableNames() const {
    auto texts = std::make_shared<std::unordered_map<uint32_t, std::string>>();
    return [databases = NonEmptySet(), texts](uint32_t id, bool isStandard) -> std::string_view {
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
    };
}

// The message's name and every signal's value with its unit and value text, a line each;
// the set is the one loaded when the pane describes the frame.
std::function<std::string(const TCanFrame&)> TDbcSignals::MessageDescription() const {
    const TSignalMonitor* monitor = SignalMonitor.get();
    return [monitor](const TCanFrame& frame) -> std::string {
        const std::shared_ptr<const TSignalDatabases> databases = monitor->Databases();
        const dbc::TMessage* message =
            databases ? databases->Find(frame.Id, !frame.IsStandard) : nullptr;
        if (!message)
            return "";
        std::vector<dbc::TDecodedSignal> decoded(message->Signals.size());
        dbc::DecodeFrame(*message, frame, decoded);
        std::string text = "DBC:   " + message->Name;
        for (size_t i = 0; i < decoded.size(); ++i) {
            const dbc::TSignal& signal = message->Signals[i];
            text += "\n  " + signal.Name + " = ";
            if (decoded[i].State != dbc::ESignalState::Present) {
                text += "-";
                continue;
            }
            char value[64];
            std::snprintf(value, sizeof value, "%.10g", decoded[i].Physical);
            text += value;
            if (!signal.Unit.empty())
                text += " " + signal.Unit;
            if (decoded[i].ValueText)
                text += " \"" + *decoded[i].ValueText + "\"";
        }
        return text;
    };
}

TSignalFill TDbcSignals::SignalFill() const {
    std::shared_ptr<const TSignalDatabases> databases = NonEmptySet();
    if (!databases)
        return {};
    return [databases](QWidget* parent, TCanFrame& frame) {
        return FillFrameFromSignals(parent, databases, frame.IsStandard, frame);
    };
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_dbc_signals.cpp"
