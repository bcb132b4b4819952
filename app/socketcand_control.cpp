/*
 * Runs a socketcand server for one open channel, switched on and off from the "Network" menu.
 * BeforeOpen hooks a tap into a session before it starts; Start then points that tap at a new
 * server, and Stop points it at nothing before destroying the server. A channel can thus be served
 * only if BeforeOpen saw it before its opening. The dialog edits a copy of the options, which is
 * kept once a server has started with it.
 */
#include "app/socketcand_control.h"

#include "adapters/adapter_custom.h"
#include "session/channel_session.h"
#include "ui/message_boxes.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <mutex>

// Stands between the session's callbacks and a server that comes and goes. The callbacks share
// ownership of the tap, so it stays valid for them even after the control is gone.
struct TSocketcandControl::TTap {
    std::mutex Lock;
    TSocketcandServer* Server = nullptr;

    void Received(const TCanFrame& frame) {
        std::lock_guard guard(Lock);
        // No server is attached between Stop and the next Start; frames are then dropped here.
        if (Server)
            Server->OnReceived(frame);
    }
    void Sent(const TCanFrame& frame) {
        std::lock_guard guard(Lock);
        if (Server)
            Server->OnSent(frame);
    }
    // The callbacks hold the lock during their whole call into the server, so when Set(nullptr)
    // returns, none is still inside it. Calling Set from within such a call would lock the mutex
    // twice on one thread.
    void Set(TSocketcandServer* server) {
        std::lock_guard guard(Lock);
        Server = server;
    }
};

namespace {

const QString ServeText = QStringLiteral("socketcand server...");
const QString StopText = QStringLiteral("Stop socketcand server");

} // namespace

// The window owns this object as its QObject parent. Without a statusTimer the client count is
// refreshed only when the server starts or stops.
TSocketcandControl::TSocketcandControl(QMainWindow& window, QTimer* statusTimer)
    : QObject(&window), Window(window) {
    auto* menu = new QMenu(QStringLiteral("Network"), &window);
    menu->setObjectName(QStringLiteral("mnNetwork"));
    acServe = menu->addAction(ServeText);
    acServe->setObjectName(QStringLiteral("acSocketcand"));
    QMenuBar* bar = window.menuBar();
    const QList<QAction*> items = bar->actions();
    // On an empty menu bar the null action makes insertMenu append the menu.
    bar->insertMenu(items.isEmpty() ? nullptr : items.back(), menu); // before "About"
    connect(acServe, &QAction::triggered, this, &TSocketcandControl::Toggle);

    lbClients = new QLabel(window.statusBar());
    lbClients->setObjectName(QStringLiteral("lbSocketcandClients"));
    lbClients->setToolTip(QStringLiteral("Clients connected to the socketcand server"));
    lbClients->hide();
    window.statusBar()->addPermanentWidget(lbClients);
    if (statusTimer)
        connect(statusTimer, &QTimer::timeout, this, &TSocketcandControl::UpdateStatus);
}

// Changes only what the next Start will serve; a running server stays with the session it was
// started on. The adapter may be null, which ShownSession checks.
void TSocketcandControl::AdapterBound(CAdapterCustom* adapter, int channel) {
    Adapter = adapter;
    Channel = channel;
}

void TSocketcandControl::ChannelSelected(int channel) {
    Channel = channel;
}

void TSocketcandControl::ShowError(const QString& message) {
    TMessageBoxes::Current().ShowError(&Window, message);
}

// The server must be detached from its tap before it goes, because the session may still call the
// tap afterwards.
TSocketcandControl::~TSocketcandControl() {
    Stop();
}

TChannelSession* TSocketcandControl::ShownSession() const {
    return Adapter ? Adapter->GetSession(Channel) : nullptr;
}

// Callbacks are added only to a session that has not started, and once per session: at a second
// opening the entry in Taps is found, so no frame is forwarded twice.
void TSocketcandControl::BeforeOpen(int channel) {
    TChannelSession* session = Adapter ? Adapter->GetSession(channel) : nullptr;
    if (!session || session->IsStarted() || Taps.count(session))
        return;
    auto tap = std::make_shared<TTap>();
    // The callbacks capture the tap and not this object, which may be destroyed before the
    // session.
    session->AddOnReceived([tap](const TCanFrame& frame) { tap->Received(frame); });
    session->AddOnSent([tap](const TCanFrame& frame) { tap->Sent(frame); });
    Taps[session] = tap;
}

// The server works on the session, so it has to stop before its channel closes. The comparison is
// with the channel served, which need not be the one shown; closing another leaves the server
// running.
void TSocketcandControl::BeforeClose(int channel) {
    if (FServer && channel == ServedChannel)
        Stop();
}

void TSocketcandControl::Toggle() {
    if (FServer) {
        Stop();
        return;
    }
    // Edited as a copy: after Cancel or a failed start, the dialog next opens with the last
    // options that worked.
    TSocketcandOptions options = Options;
    if (AskOptions(options))
        Start(options);
}

// The same dialog is shown again after a problem, so the user corrects the entries instead of
// typing them anew.
bool TSocketcandControl::AskOptions(TSocketcandOptions& options) {
    TSocketcandDialog dialog(&Window, options);
    for (;;) {
        if (TMessageBoxes::Current().ExecDialog(dialog.Dialog()) != QDialog::Accepted)
            return false;
        QString problem;
        if (dialog.Read(options, problem))
            return true;
        ShowError(problem);
    }
}

bool TSocketcandControl::Start(const TSocketcandOptions& options) {
    // An earlier server goes first, which frees its port for the new one; it stays stopped if a
    // check below fails.
    Stop();
    TChannelSession* session = ShownSession();
    // A session implies an adapter, so the order of the two tests keeps Adapter from being
    // followed when it is null.
    if (!session || !Adapter->IsOpenAt(Channel)) {
        ShowError(QStringLiteral(
            "Open the channel first: the socketcand server serves the open channel."));
        return false;
    }
    // Without a tap the session was already running when it could have been hooked, and callbacks
    // are not added to a started session.
    auto tap = Taps.find(session);
    if (tap == Taps.end()) {
        ShowError(QStringLiteral("Close the channel and open it again: the socketcand server can "
                                 "take its frames from the next opening on."));
        return false;
    }
    TLogger* logger = &session->Logger();
    auto server = std::make_unique<TSocketcandServer>(
        *session, options, [logger](const std::string& line) { logger->Add(line); });
    std::string error;
    if (!server->Start(error)) {
        ShowError(QString::fromStdString(error));
        return false;
    }
    // Members change only from here on, once the server runs, so each failure above leaves the
    // control in its stopped state.
    Options = options;
    FServer = std::move(server);
    ServedTap = tap->second;
    ServedTap->Set(FServer.get());
    ServedChannel = Channel;
    logger->Add("socketcand: " + SocketcandReachText(options, FServer->Port()));
    acServe->setText(StopText);
    UpdateStatus();
    emit LogChanged();
    return true;
}

void TSocketcandControl::Stop() {
    if (!FServer)
        return;
    // Detaching comes first: it waits for a frame in progress and keeps later ones out, so no
    // callback reaches the server while it stops and is destroyed.
    ServedTap->Set(nullptr);
    FServer->Stop();
    FServer.reset();
    // Gives up only this reference. The tap remains in Taps and in the callbacks, so the server
    // can be started again without reopening the channel.
    ServedTap.reset();
    ServedChannel = -1;
    acServe->setText(ServeText);
    UpdateStatus();
}

void TSocketcandControl::UpdateStatus() {
    if (!FServer) {
        lbClients->hide();
        return;
    }
    const std::size_t clients = FServer->ClientCount();
    lbClients->setText(
        QStringLiteral("socketcand %1: %2 %3")
            .arg(FServer->Port())
            .arg(clients)
            .arg(clients == 1 ? QStringLiteral("client") : QStringLiteral("clients")));
    lbClients->show();
}

// The widgets are made without a parent; adding them to the form gives them to the dialog, which
// deletes them.
TSocketcandDialog::TSocketcandDialog(QWidget* parent, const TSocketcandOptions& options)
    : FDialog(std::make_unique<QDialog>(parent)) {
    FDialog->setObjectName(QStringLiteral("dlgSocketcand"));
    FDialog->setWindowTitle(QStringLiteral("socketcand server"));
    auto* form = new QFormLayout(FDialog.get());
    edListen = new QLineEdit(QString::fromStdString(net::EndpointText(options.Listen)));
    edListen->setObjectName(QStringLiteral("edListen"));
    edListen->setToolTip(QStringLiteral("127.0.0.1: this machine only; 0.0.0.0: every interface"));
    form->addRow(QStringLiteral("Listen on (address:port)"), edListen);
    cbReadOnly = new QCheckBox(QStringLiteral("Read-only: refuse every send"));
    cbReadOnly->setObjectName(QStringLiteral("cbReadOnly"));
    cbReadOnly->setChecked(options.ReadOnly);
    form->addRow(QString(), cbReadOnly);
    QStringList networks;
    for (const net::TNetwork& network : options.Allow)
        networks << QString::fromStdString(net::AddressText(network.Address) + "/" +
                                           std::to_string(network.PrefixBits));
    edAllow = new QLineEdit(networks.join(QLatin1Char(' ')));
    edAllow->setObjectName(QStringLiteral("edAllow"));
    edAllow->setPlaceholderText(QStringLiteral("any address; or networks such as 192.168.1.0/24"));
    form->addRow(QStringLiteral("Allow clients from"), edAllow);
    seMaxClients = new QSpinBox;
    seMaxClients->setObjectName(QStringLiteral("seMaxClients"));
    // The range precedes the value, which is clamped to it: 100 becomes 64.
    seMaxClients->setRange(1, 64);
    seMaxClients->setValue(static_cast<int>(options.MaxClients));
    form->addRow(QStringLiteral("Most clients"), seMaxClients);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, FDialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, FDialog.get(), &QDialog::reject);
}

TSocketcandDialog::~TSocketcandDialog() = default;

// All or nothing: options is written only after every field has parsed, so on false it is
// unchanged and problem names the faulty entry.
bool TSocketcandDialog::Read(TSocketcandOptions& options, QString& problem) const {
    auto listen = net::ParseEndpoint(edListen->text().trimmed().toStdString());
    if (!listen) {
        problem = QStringLiteral("Listen on needs an IPv4 address and port, for example "
                                 "127.0.0.1:29536.");
        return false;
    }
    std::vector<net::TNetwork> allow;
    for (const QString& text :
         edAllow->text().split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts)) {
        auto network = net::ParseNetwork(text.toStdString());
        if (!network) {
            problem = QStringLiteral("Allow clients from: %1 is no network such as "
                                     "192.168.1.0/24 or one address.")
                          .arg(text);
            return false;
        }
        allow.push_back(*network);
    }
    options.Listen = *listen;
    options.Allow = std::move(allow);
    options.ReadOnly = cbReadOnly->isChecked();
    options.MaxClients = static_cast<std::size_t>(seMaxClients->value());
    return true;
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_socketcand_control.cpp"
