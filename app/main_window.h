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
class IReceivePage;
class QKeyEvent;
class QTimer;
class TCanRateList;
class TChannelStatusBar;
class TComPortGroup;
class TDbcSignals;
class TfrChannelMan;
class TLogPage;
class TMessagesPage;
class TPelmoraTable;
class TPelmoraTraceList;
class TPeriodicSendThread;
class TRowActions;
class TSendGridPanel;
class TSignalsPage;
class TSocketcandControl;
class TTablePage;
class TTraceFilesPanel;
class TTracePage;
class TWindowFiles;
class TWindowLayout;
class TWindowMenus;
class TCanSendList;
struct TCanSettings;

namespace Ui {
class TfmMain;
}

// The main window: a frame around the pages. It holds the layout, the menus, the adapter
// box with the COM port group and the channel frames, the periodic send threads and the
// status bar, and binds each page (Table, Trace, Log, Messages, Signals and the transmit
// grid) to the channel shown. The pages keep their own tools and settings and never call it.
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

    // ---- the channel shown, and opening and closing channels
    bool IsCurrentChannelOpen() const;
    TCanSettings* CurrentSettings() const;
    void OpenChannel(int i);
    void CloseChannel(int i, bool quiet);

    // ---- status bar
    // Reads the shown channel's counters into the status bar (the status timer's work).
    void UpdateStatusBar();
    TChannelStatusBar* GetStatusBar() const { return ChannelStatus; }
    QTimer* StatusTimer() const { return tmStatus; }

    // Shows `portName` in the port box in place of the saved port (the program's --port);
    // it is used, checked and saved as a typed name when OPEN is pressed.
    void PreselectPort(const std::string& portName);

    // Opens the README from the Help menu; unset, the desktop's viewer. Tests set it.
    std::function<void(const QString&)> OpenAddress;

    // ---- the pages and the parts beside them
    TTablePage* GetTablePage() const { return Table; }
    TTracePage* GetTracePage() const { return Trace; }
    TLogPage* GetLogPage() const { return Log; }
    TMessagesPage* GetMessagesPage() const { return Messages; }
    TSignalsPage* GetSignalsPage() const;
    TSendGridPanel* TransmitGrid() const { return SendGridPanel; }
    // The DBC files, the signal monitor and the Signals page's owner.
    TDbcSignals* Signals() const { return Dbc.get(); }
    TTraceFilesPanel* TraceFiles() const { return FilesPanel.get(); }
    TSocketcandControl* Socketcand() const { return SocketcandServer.get(); }

    // ---- state, for the window's parts and its tests
    CAdapterCustom* Adapter() const { return CurrentAdapter; }
    int GetChannelIndex() const { return ChannelIndex; }
    TfrChannelMan* ChannelFrame(int i) const;
    TPeriodicSendThread* PeriodicThread(int i) const;
    QTimer* UpdateTimer() const { return tmUpdate; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ---- life cycle
    void FormCreate();
    void FormShow();
    bool FormCloseQuery(); // true: the window may close
    void FormClose();
    void FormDestroy();

    void CreatePages();
    // Adds `page` as the tab `caption`; a page of the receiving side is bound to the
    // channel shown from now on.
    template <typename TPage> TPage* AddPage(TPage* page, const QString& caption);
    void CreateTransmitGrid();
    void CreateTraceFilesPanel();
    void ConnectSignals();
    void WireFrame(TfrChannelMan* frame);
    // The row menu's frame actions of a page: into the transmit grid, or sent at once.
    void WireRowActions(TRowActions& actions);
    void SetTabOrder();

    void ShowError(const std::string& message);
    bool IsChannelOpenAt(int i) const;
    // Binds the pages to channel `i` of the adapter (the tab of the channel bar).
    void SelectChannel(int i);
    void WMDeviceChange(); // a port device arrived or went

    void InitAdapters();
    void SelectAdapter(int index);
    // The adapter box's choice: binds that kind, unless a channel is open.
    void cbSelectAdapterChange(int index);
    // The kind named in the INI file, or 0.
    int StoredAdapterIndex(const std::vector<std::string>& names) const;
    // The adapter's objects the window borrows (the adapter itself, its channels' settings
    // and transmit lists) are set here and the pages bound in SelectChannel; UnbindAdapter
    // clears them all and detaches the pages and the periodic threads from them.
    void BindAdapter(CAdapterCustom& adapter);
    void UnbindAdapter();
    void FillControls();
    void UpdateControls();
    // Every adapter the factory has made: what is saved at exit.
    std::vector<CAdapterCustom*> CreatedAdapters() const;

    // A capture read from a file shown on the Trace, Messages and Table pages with the
    // file's own times (see TTraceFilesPanel::CaptureReady); SelectChannel binds the live
    // channel again, and RefreshTracePage gives the pages the live times back.
    void ShowCapture(TPelmoraTraceList* list, TPelmoraTable* table, const TTraceClock& clock,
                     uint32_t tableNow);
    void RefreshTracePage();
    // The DBC set changed: the Trace page's decode and the Table page's names follow.
    void DecoratePages();

    // ---- handlers; `sender` is the control that raised the event
    void frChannelMan0btPortClick(QObject* sender);
    void cbCanRateChange(QObject* sender);
    void cbCanModeChange(QObject* sender);
    // True when the key is discarded: the rate and mode combos take no typed text.
    bool cbCanModeKeyPress(QObject* sender, QKeyEvent* key);
    void tmUpdateTimer();
    void pcDataChange(int index);
    void btUpdatePortListClick();
    void btTestClick();
    void ShowAbout();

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
    std::array<TfrChannelMan*, MaxChannels> ChannelFrames{};
    std::array<TCanSettings*, MaxChannels> ChannelSettings{};
    std::array<TCanSendList*, MaxChannels> SendLists{};
    std::array<std::unique_ptr<TPeriodicSendThread>, MaxChannels> PeriodicThreads;
    std::unique_ptr<TCanRateList> RateList;
    bool Creating = false;
    bool Shown = false;
    bool Destroyed = false;

    // The pages: children of the page control, and the transmit grid in its group.
    TTablePage* Table = nullptr;
    TTracePage* Trace = nullptr;
    TLogPage* Log = nullptr;
    TMessagesPage* Messages = nullptr;
    TSendGridPanel* SendGridPanel = nullptr;
    std::vector<IReceivePage*> ReceivePages; // bound in SelectChannel

    std::unique_ptr<TWindowFiles> Files;
    std::unique_ptr<TDbcSignals> Dbc;
    // Save, open, record and play trace files; made after the pages and the transmit grid.
    std::unique_ptr<TTraceFilesPanel> FilesPanel;
    std::unique_ptr<TSocketcandControl> SocketcandServer;
    std::unique_ptr<TWindowLayout> Layout; // size, splitter, page and columns kept
    std::unique_ptr<TWindowMenus> Menus;
    TChannelStatusBar* ChannelStatus = nullptr; // a child of the status bar
    QTimer* tmUpdate = nullptr;
    QTimer* tmStatus = nullptr;
};
