#pragma once

#include "adapters/adapter_factory.h"
#include "receive/trace_time.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAdapterCustom;
class CAdapterSerial;
class QKeyEvent;
class QTimer;
class TCanRateList;
class TDbcLoader;
struct TDbcLoad;
class TCanSendList;
class TChannelStatusBar;
class TComPortGroup;
class TfrChannelMan;
class TListViewFrameTable;
class TLogPage;
class TLogger;
class TPelmoraTable;
class TPelmoraTraceList;
class TFrameDetailsPane;
class TPeriodicSendThread;
class TRowActions;
class TProgramFiles;
class TSendGridPanel;
class TSignalMonitor;
class TSignalsPage;
class TSocketcandControl;
class TTablePageTools;
class TTracePageTools;
class TTraceFilesPanel;
class TWindowLayout;
struct TCanSettings;

namespace Ui {
class TfmMain;
}

// The main window: it owns the COM port list, the adapter factory (and through it the
// adapters), the bit-rate list, the four channel frames, the four periodic send threads and
// the table view, and binds the pages and the transmit grid to the channel shown.
//
// Life cycle: the constructor runs FormCreate, the first show FormShow, a close request
// FormCloseQuery and then FormClose, the destructor FormDestroy.
class TfmMain : public QMainWindow {
    Q_OBJECT

public:
    static constexpr int MaxChannels = 4;

    // `kinds`: the adapter kinds to offer; none given, the factory's own (Pelmora, slcan).
    explicit TfmMain(std::optional<std::vector<TAdapterKind>> kinds = std::nullopt,
                     QWidget* parent = nullptr);
    ~TfmMain() override;

    // ---- life cycle
    void FormCreate();
    void FormShow();
    bool FormCloseQuery(); // true: the window may close
    void FormClose();
    void FormDestroy();

    void InitAdapters();
    void SelectAdapter(int index);
    // The adapter box's choice: binds that kind, unless a channel is open.
    void cbSelectAdapterChange(int index);
    void FillControls();

    // ---- window operations other parts call
    void ShowError(const std::string& message);
    void ShowInfo(const std::string& message);
    void AddLogLine(const std::string& text);

    // ---- channels
    bool IsChannelOpenAt(int i) const;
    bool IsCurrentChannelOpen() const;
    TCanSettings* CurrentSettings() const;
    void UpdateControls();
    void OpenChannel(int i);
    void CloseChannel(int i, bool quiet);
    void SelectChannel(int i);

    // ---- receive pages
    void CreateTableView();
    void FlushLog();
    void UpdateTrace();
    void ClearTrace();
    void ClearTable();
    // The Trace page's filter line, time form and find bar.
    TTracePageTools* GetTraceTools() const { return TraceTools; }
    // The Table page's filter line.
    TTablePageTools* GetTableTools() const { return TableTools; }
    // The details panes of the selected line.
    TFrameDetailsPane* GetTraceDetails() const { return TraceDetails; }
    TFrameDetailsPane* GetTableDetails() const { return TableDetails; }

    // ---- status bar
    // Reads the shown channel's counters into the status bar (the status timer's work).
    void UpdateStatusBar();
    TChannelStatusBar* GetStatusBar() const { return ChannelStatus; }
    QTimer* StatusTimer() const { return tmStatus; }

    // ---- COM ports
    void RefreshPortList();
    void WMDeviceChange(); // a port device arrived or went
    // Shows `portName` in the port box in place of the saved port (the program's --port);
    // it is used, checked and saved as a typed name when OPEN is pressed.
    void PreselectPort(const std::string& portName);

    // ---- the transmit grid of the channel shown
    TSendGridPanel* TransmitGrid() const { return SendGridPanel; }

    // ---- About box
    void ShowAbout();
    // Opens the README from the Help menu; unset, the desktop's viewer. Tests set it.
    std::function<void(const QString&)> OpenAddress;

    // ---- signals (main_window_signals.cpp)
    // Creates the monitor that decodes received frames by the loaded DBC files and the
    // Signals page over it; before the adapters are bound.
    void CreateSignalsPage();
    // Starts reading the files (added to those loaded; a file loaded already is read again)
    // off the window's thread; once read, the set replaces the one before, what went wrong
    // is shown in one box and the loaded files are remembered in the INI file. A stopped
    // loading keeps the set before.
    void LoadDbcFiles(const std::vector<std::string>& paths);
    // True while DBC files are being read (the menu's DBC actions wait meanwhile).
    bool DbcLoading() const;
    TDbcLoader* GetDbcLoader() const { return DbcLoader.get(); }
    // Forgets every loaded DBC file (and in the INI file).
    void UnloadDbcFiles();
    // The files remembered in the INI file, read at start off the window's thread; problems
    // join the start messages (or are shown, once the window is up).
    void RestoreDbcFiles();
    void LoadDbc1Click();
    // The monitor and page, for the window's parts and its tests.
    TSignalMonitor* GetSignalMonitor() const { return SignalMonitor.get(); }
    TSignalsPage* GetSignalsPage() const { return SignalsPage; }
    // Asks for the DBC files to load; the tests set it, the program asks with a file dialog.
    std::function<std::vector<std::string>()> ChooseDbcFiles;

    // ---- the files beside the program (main_window_files.cpp)
    // Shows what went wrong reading them at start, and that another monitor has them.
    void ReportFileProblemsAtStart();
    // Saves them at a close; when some cannot be saved, asks whether to exit anyway. False:
    // the window stays.
    bool SaveFilesAsking();
    // Saves them when the window goes without its close (a signal); problems go to stderr.
    void SaveFilesQuietly();
    std::vector<TCanSendList*> AdapterSendLists() const;
    // Every adapter the factory has made, and their transmit lists: what is saved at exit.
    std::vector<CAdapterCustom*> CreatedAdapters() const;
    std::vector<TCanSendList*> AllSendLists() const;
    TProgramFiles* ProgramFiles() const { return Files.get(); }

    // ---- trace files (app/trace_files_panel.*)
    // Binds the Trace and Table pages to a capture read from a file, as SelectChannel binds
    // the channel's, with the file's own times: `clock` places its entries' ticks on the
    // wall clock, and the Table page measures the time since a row's last frame from
    // `tableNow` (the tick of the file's last frame). SelectChannel binds the live channel
    // again, and RefreshTracePage then gives the pages the live times back.
    void ShowCapture(TPelmoraTraceList* list, TPelmoraTable* table, const TTraceClock& clock,
                     uint32_t tableNow);
    // Shows the bound trace list's entries on the Trace page afresh.
    void RefreshTracePage();
    TTraceFilesPanel* TraceFiles() const { return FilesPanel.get(); }

    // ---- the socketcand server of the shown channel (app/socketcand_control.*)
    TSocketcandControl* Socketcand() const { return SocketcandServer.get(); }

    // ---- handlers; `sender` is the control that raised the event
    void frChannelMan0btPortClick(QObject* sender);
    void cbCanRateChange(QObject* sender);
    void cbCanModeChange(QObject* sender);
    // True when the key is discarded: the rate and mode combos take no typed text.
    bool cbCanModeKeyPress(QObject* sender, QKeyEvent* key);
    void tbChannelsChange(int index);
    void tmUpdateTimer();
    void pcDataChange(int index);
    void cbTraceAutoscrollClick();
    void btClearTraceClick();
    void btClearTableClick();
    void btClearLogClick();
    void btUpdatePortListClick();
    void btTestClick();
    void About1Click();

    // ---- state, for the window's parts and its tests
    CAdapterCustom* Adapter() const { return CurrentAdapter; }
    CAdapterFactory* Factory() const { return AdapterFactory.get(); }
    int GetChannelIndex() const { return ChannelIndex; }
    bool GetTraceAutoscroll() const { return TraceAutoscroll; }
    const std::string& GetIniFileName() const { return IniFileName; }
    TfrChannelMan* ChannelFrame(int i) const;
    TListViewFrameTable* GetTableView() const { return TableView; }
    TPeriodicSendThread* PeriodicThread(int i) const;
    TCanSendList* GetCurrentSendList() const { return CurrentSendList; }
    TPelmoraTraceList* GetCurrentTraceList() const { return CurrentTraceList; }
    TPelmoraTable* GetCurrentTable() const { return CurrentTable; }
    QTimer* UpdateTimer() const { return tmUpdate; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WireFrame(TfrChannelMan* frame);
    // The adapter's objects the window borrows (the adapter itself, its channels' settings
    // and transmit lists, the shown channel's log, trace, table and list) are set here and
    // in SelectChannel, and all cleared in UnbindAdapter, which also detaches the pages and
    // the periodic threads from them.
    void BindAdapter(CAdapterCustom& adapter);
    // The kind named in the INI file, or 0.
    int StoredAdapterIndex(const std::vector<std::string>& names) const;
    void UnbindAdapter();
    void CreateTraceFilesPanel();
    void CreateTransmitGrid();
    // ---- menus and keys (main_window_menus.cpp)
    void CreateMenus();
    // The row menu's frame actions of a page: into the transmit grid, or sent at once.
    void WireRowActions(TRowActions& actions);
    void SetTabOrder();
    void CreateDetailsPanes();
    TFrameDetailsPane* TraceDetails = nullptr; // under the Trace page's list
    TFrameDetailsPane* TableDetails = nullptr; // under the Table page's list

    std::unique_ptr<Ui::TfmMain> ui;
    std::optional<std::vector<TAdapterKind>> Kinds;

    std::string IniFileName;
    std::unique_ptr<TComPortGroup> PortGroup;
    std::unique_ptr<CAdapterFactory> AdapterFactory;
    // Borrowed from the factory: see BindAdapter.
    CAdapterCustom* CurrentAdapter = nullptr;
    CAdapterSerial* SerialAdapter = nullptr; // the same, when it is a serial adapter
    int SelectedAdapterIndex = -1;
    int ChannelIndex = 0;
    bool IsSerialAdapter = false;
    TPelmoraTraceList* CurrentTraceList = nullptr;
    TPelmoraTable* CurrentTable = nullptr;
    TLogger* CurrentLogger = nullptr;
    std::array<TfrChannelMan*, MaxChannels> ChannelFrames{};
    std::array<TCanSettings*, MaxChannels> ChannelSettings{};
    std::unique_ptr<TCanRateList> RateList;
    bool TraceAutoscroll = false;
    TListViewFrameTable* TableView = nullptr;
    TCanSendList* CurrentSendList = nullptr;
    std::array<TCanSendList*, MaxChannels> SendLists{};
    std::array<std::unique_ptr<TPeriodicSendThread>, MaxChannels> PeriodicThreads;
    bool Creating = false;
    TSendGridPanel* SendGridPanel = nullptr; // a child in the "Transmit" group
    std::unique_ptr<TWindowLayout> Layout;   // size, splitter, page and columns kept

    std::unique_ptr<TLogPage> LogPage; // keeps mLog bounded
    QTimer* tmUpdate = nullptr;
    TTracePageTools* TraceTools = nullptr;      // a child on the Trace page
    TTablePageTools* TableTools = nullptr;      // a child on the Table page
    TChannelStatusBar* ChannelStatus = nullptr; // a child of the status bar
    QTimer* tmStatus = nullptr;
    bool Shown = false;
    bool Destroyed = false;

    std::unique_ptr<TProgramFiles> Files;
    int IniLoadError = 0;
    std::vector<std::string> StartFileMessages;
    bool FilesSaved = false;

    std::unique_ptr<TSignalMonitor> SignalMonitor;
    TSignalsPage* SignalsPage = nullptr; // the Signals tab of pcData
    // Hands the received frames of the bound adapter's engine to the monitor, or withdraws
    // the handler (only while no channel is started).
    void HookSignalMonitor(bool hook);
    uint32_t SignalListener = 0; // the monitor's handle among the engine's frame takers
    void SaveDbcFileList(const std::vector<std::string>& files);
    std::unique_ptr<TDbcLoader> DbcLoader;
    void DbcFilesLoaded(TDbcLoad load, bool atStart);
    // The DBC set changed: the Signals page and the Table page's message names follow.
    void DatabasesChanged();
    void SetTraceDecode();
    void SetTableNames();
    // Save, open, record and play trace files; made after the pages and the transmit grid.
    std::unique_ptr<TTraceFilesPanel> FilesPanel;
    // The live pages' clocks, kept while a capture is shown with its own.
    struct TLiveClocks {
        TTraceClock Trace;
        std::function<uint32_t()> Table;
    };
    std::optional<TLiveClocks> LiveClocks;
    std::unique_ptr<TSocketcandControl> SocketcandServer;
};
