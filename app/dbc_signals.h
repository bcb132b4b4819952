#pragma once

#include "core/can_frame.h"
#include "receive/view/frame_table_model.h"
#include "receive/view/trace_view.h"
#include "signals/signal_table.h"
#include "transmit/view/signal_fill.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class TChannelSession;
class TDbcLoader;
class TSignalDatabases;
class TSignalMonitor;
class TSignalsPage;
struct TDbcLoad;

// The DBC files of the window and what follows from them: the signal monitor fed with the
// frames of the channel shown (on its reader thread), the Signals page over it, the "DBC"
// menu, the loading (off the window's thread by the DBC loader) and the list remembered in
// the INI file under [Dbc] as Count and File1..FileN; and the decoders the other pages and
// the transmit dialog take from the set loaded.
class TDbcSignals : public QObject {
    Q_OBJECT

public:
    // `window`: the parent of the boxes and the progress box; `iniFileName`: where the list
    // is remembered.
    TDbcSignals(QWidget& window, std::string iniFileName);
    ~TDbcSignals() override;

    // The Signals page, made once on `parent`.
    TSignalsPage* MakePage(QWidget* parent);
    // The "DBC" menu, in `bar` before `before`.
    void MakeMenu(QMenuBar& bar, QAction* before);

    // Hands the received frames of `session` to the monitor (nullptr: of none), while no
    // channel is started; the session before is let go.
    void Bind(TChannelSession* session);

    // Starts reading the files (added to those loaded; a file loaded already is read again)
    // off the window's thread; once read, the set replaces the one before, what went wrong
    // is told (Problem) and the loaded files are remembered. A stopped loading keeps the set
    // before.
    void Load(const std::vector<std::string>& paths);
    // Asks for the files (ChooseFiles, or a file dialog) and loads them (the menu's "Load
    // DBC...").
    void LoadChosen();
    // Forgets every loaded file (and in the INI file).
    void Unload();
    // The files remembered in the INI file, read at start off the window's thread.
    void Restore();
    // True while DBC files are being read (the menu's actions wait meanwhile).
    bool Loading() const;

    // Asks for the DBC files to load; the tests set it, unset a file dialog asks.
    std::function<std::vector<std::string>()> ChooseFiles;
    // Whether the list may be written to the INI file now (the program's files are this
    // monitor's and were read whole); unset, it may.
    std::function<bool()> CanSaveList;

    // The decoders from the set loaded now: the Trace page's decode column, the Table page's
    // names, the details panes' message, the transmit dialog's fill from signal values
    // (empty without a set).
    TTraceView::DecodeFunction TraceDecode() const;
    TFrameTableModel::TNameLookup TableNames() const;
    std::function<std::string(const TCanFrame&)> MessageDescription() const;
    TSignalFill SignalFill() const;

    TSignalMonitor* Monitor() const { return SignalMonitor.get(); }
    TSignalsPage* Page() const { return SignalsPage; }
    TDbcLoader* Loader() const { return DbcLoader.get(); }

signals:
    // The set loaded changed: the pages take the new decoders.
    void DatabasesChanged();
    // Something went wrong reading files; `atStart`: the remembered ones, read at start.
    void Problem(const std::string& message, bool atStart);
    // "Export signals..." was clicked: the ticked signals, or all of them when none is.
    void ExportWanted(std::shared_ptr<const TSignalDatabases> databases,
                      std::vector<TSignalColumn> columns);

private:
    void FilesLoaded(TDbcLoad load, bool atStart);
    void SaveList(const std::vector<std::string>& files);
    // The set loaded now, or nullptr when none or empty.
    std::shared_ptr<const TSignalDatabases> NonEmptySet() const;

    QWidget& Window;
    std::string IniFileName;
    std::unique_ptr<TSignalMonitor> SignalMonitor;
    std::unique_ptr<TDbcLoader> DbcLoader;
    TSignalsPage* SignalsPage = nullptr;
    TChannelSession* Session = nullptr;
    uint32_t Listener = 0; // the monitor's handle among the session's frame takers
};
