#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QAction;
class QMainWindow;
class QPushButton;
class QTabWidget;
class QWidget;
class TChannelSession;
class TLogPage;
class TMessagesPage;
class TSendGridPanel;
class TTablePage;
class TTraceFilesPanel;
class TTracePage;

// The window's menus and keys: File, Channel, View and Help beside the DBC and Network
// menus, each item showing its key. The items act on the pages, the transmit grid, the
// trace files panel and the shown channel's OPEN/CLOSE button, never on the window itself.
class TWindowMenus : public QObject {
    Q_OBJECT

public:
    struct TTargets {
        QMainWindow* Window = nullptr; // its menu bar, and Exit closes it
        QTabWidget* Pages = nullptr;
        TTablePage* Table = nullptr;
        TTracePage* Trace = nullptr;
        QWidget* Signals = nullptr;
        TLogPage* Log = nullptr;
        TMessagesPage* Messages = nullptr;
        TSendGridPanel* Grid = nullptr;
        TTraceFilesPanel* Files = nullptr;
        QAction* About = nullptr; // the form's "About" item, moved into Help
        // The OPEN/CLOSE button of the channel shown.
        std::function<QPushButton*()> PortButton;
        // The session of the channel shown while it is open, else nullptr.
        std::function<TChannelSession*()> OpenSession;
        // Opens the README's address; read when the item is chosen.
        const std::function<void(const QString&)>* OpenAddress = nullptr;
    };

    explicit TWindowMenus(TTargets targets);

private:
    void MakeFileMenu();
    void MakeChannelMenu();
    void MakeViewMenu();
    void MakeHelpMenu();
    void GiveKeysToOtherMenus();

    TTargets Targets;
    QAction* Before = nullptr;
};
