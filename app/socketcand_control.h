#pragma once

#include "gateway/socketcand_server.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>

class CAdapterCustom;
class QAction;
class QCheckBox;
class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QSpinBox;
class QTimer;
class TChannelSession;

// The window's socketcand server: the "socketcand server..." item of the "Network" menu asks
// for the address and the options and serves the shown channel while it is open; the item
// then stops it, and closing the channel stops it too. The status bar says how many clients
// are connected. The server's log lines go to the channel's log. It is told the adapter and
// the channel shown, and asks nothing of the window.
class TSocketcandControl : public QObject {
    Q_OBJECT

public:
    // Adds the menu and the status label to `window` (the parent of its boxes), and follows
    // `statusTimer`.
    TSocketcandControl(QMainWindow& window, QTimer* statusTimer);
    ~TSocketcandControl() override; // stops the server

    // The adapter bound (nullptr: none) and the channel shown of it.
    void AdapterBound(CAdapterCustom* adapter, int channel);
    void ChannelSelected(int channel);

    // Before channel `channel` opens: the server's takers go on its session, where they stay
    // for every opening (takers go on only while a channel is stopped).
    void BeforeOpen(int channel);
    // Before channel `channel` closes: a server on it stops.
    void BeforeClose(int channel);

    // The menu item's work: asks for the options and starts, or stops the running server.
    void Toggle();
    // Starts serving the shown channel; false: the user was told why.
    bool Start(const TSocketcandOptions& options);
    void Stop();

    TSocketcandServer* Server() const { return FServer.get(); }

signals:
    // Lines went into the channel's log (the server's address): the Log page may show them.
    void LogChanged();

private:
    // Frames of one session for whichever server runs on it; shared with the session's
    // takers, which outlive this object.
    struct TTap;

    void UpdateStatus();
    bool AskOptions(TSocketcandOptions& options);
    TChannelSession* ShownSession() const;
    void ShowError(const QString& message);

    QMainWindow& Window;
    CAdapterCustom* Adapter = nullptr;
    int Channel = 0;
    QAction* acServe = nullptr;
    QLabel* lbClients = nullptr;
    // The options the dialog starts from: the last ones started with.
    TSocketcandOptions Options;
    std::map<TChannelSession*, std::shared_ptr<TTap>> Taps;
    std::shared_ptr<TTap> ServedTap;
    int ServedChannel = -1;
    std::unique_ptr<TSocketcandServer> FServer;
};

// The dialog of the menu item: listen address, read-only, allowed networks, the most
// clients. Its fields have the object names edListen, cbReadOnly, edAllow, seMaxClients.
class TSocketcandDialog {
public:
    TSocketcandDialog(QWidget* parent, const TSocketcandOptions& options);
    ~TSocketcandDialog();
    QDialog& Dialog() { return *FDialog; }
    // The options the fields say; false: `problem` says which field is wrong.
    bool Read(TSocketcandOptions& options, QString& problem) const;

private:
    std::unique_ptr<QDialog> FDialog;
    QLineEdit* edListen = nullptr;
    QCheckBox* cbReadOnly = nullptr;
    QLineEdit* edAllow = nullptr;
    QSpinBox* seMaxClients = nullptr;
};
