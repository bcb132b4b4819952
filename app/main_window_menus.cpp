// The window's menus and keys (File, Channel, View and Help beside the DBC menu, each item
// showing its key), the Tab order of the left panel and the transmit grid, the pages' row
// menu actions and the details panes under the Trace and the Table page.
#include "app/about_box.h"
#include "app/channel_frame.h"
#include "app/main_window.h"
#include "app/trace_files_panel.h"
#include "dbc/signal_codec.h"
#include "receive/view/frame_details_pane.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/messages_page.h"
#include "receive/view/row_actions.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"
#include "session/channel_session.h"
#include "session/view/diagnostic_dialog.h"
#include "signals/signal_databases.h"
#include "signals/signal_monitor.h"
#include "signals/view/signals_page.h"
#include "transmit/view/send_grid_panel.h"

#include "ui_main_window.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QComboBox>
#include <QDesktopServices>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>

namespace {

// Builds the window's menus and wires their items to the controls and pages that do the work. Most
// items hold no state of their own: they press a button, set a combo box or call a page, and look
// up the shown channel when triggered. CreateMenus reads the trace files panel, the Signals page
// and the trace tools while it builds, so those must exist first. The row menu wiring, the Tab
// chain and the two details panes are set up by separate methods, and the panes share one DBC text
// function.
QAction* AddItem(QMenu& menu, const char* name, const QString& text, const QKeySequence& key) {
    QAction* action = menu.addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(key);
    action->setShortcutVisibleInContextMenu(true);
    return action;
}

// A menu item that presses `button`, enabled as the button is.
QAction* AddButtonItem(QMenu& menu, const char* name, const QString& text, const QKeySequence& key,
                       QPushButton* button) {
    // The button is the connection's context object, so the connection ends with the button and
    // the captured pointer is not used after it.
    QAction* action = AddItem(menu, name, text, key);
    QObject::connect(action, &QAction::triggered, button, [button] {
        // The shortcut works without the menu being opened, so the state copied to the action at
        // the last opening may be old; the button is asked again here.
        if (button->isEnabled())
            button->click();
    });
    QObject::connect(&menu, &QMenu::aboutToShow, action,
                     [action, button] { action->setEnabled(button->isEnabled()); });
    return action;
}

} // namespace

// Runs after CreateSignalsPage, which puts the DBC menu in the bar and names the two DBC actions
// looked up below. The FilesPanel buttons, the SignalsPage tab and the TraceTools combo are also
// read here, not just when an item is triggered.
void TfmMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    // The bar's first action is the anchor the new menus go in front of. With an empty bar it is
    // null, and insertMenu then appends.
    QAction* dbc = bar->actions().isEmpty() ? nullptr : bar->actions().constFirst();
    auto insert = [&](const char* name, const QString& title) {
        auto* menu = new QMenu(title, this);
        menu->setObjectName(QString::fromLatin1(name));
        // Each menu goes directly before the same anchor, so the menus stand in the order of the
        // calls: File, Channel, View, then the anchor.
        bar->insertMenu(dbc, menu);
        return menu;
    };

    QMenu* file = insert("mnFile", QStringLiteral("&File"));
    AddButtonItem(*file, "acOpenTrace", QStringLiteral("Open trace..."), QKeySequence::Open,
                  FilesPanel->btOpenTrace);
    AddButtonItem(*file, "acSaveTrace", QStringLiteral("Save trace..."), QKeySequence::Save,
                  FilesPanel->btSaveTrace);
    AddButtonItem(*file, "acRecordTrace", QStringLiteral("Record to file..."),
                  QKeySequence(Qt::CTRL | Qt::Key_R), FilesPanel->btRecordTrace);
    AddButtonItem(*file, "acPlayFile", QStringLiteral("Play file..."),
                  QKeySequence(Qt::CTRL | Qt::Key_P), FilesPanel->btPlayFile);
    file->addSeparator();
    // Exit goes through close(), so it takes the same closeEvent path as the window's own close
    // button, including the question that can keep the window open.
    connect(AddItem(*file, "acExit", QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_Q)),
            &QAction::triggered, this, &QWidget::close);

    QMenu* channel = insert("mnChannel", QStringLiteral("&Channel"));
    QAction* openClose =
        AddItem(*channel, "acOpenClose", QStringLiteral("OPEN / CLOSE"), QKeySequence(Qt::Key_F5));
    // The channel index is read when the key is pressed, so F5 acts on the channel shown then. The
    // frame's own button is passed as the sender, as the handler takes the control that raised the
    // event.
    connect(openClose, &QAction::triggered, this,
            [this] { frChannelMan0btPortClick(ChannelFrame(ChannelIndex)->btPort); });
    connect(AddItem(*channel, "acSendSelected", QStringLiteral("Send selected entry"),
                    QKeySequence(Qt::CTRL | Qt::Key_Return)),
            &QAction::triggered, this, [this] { SendGridPanel->SendSelectedItem(); });
    connect(AddItem(*channel, "acDiagnosticRequest", QStringLiteral("Diagnostic request..."),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)),
            &QAction::triggered, this, [this] {
                // The dialog gets a function, not a session pointer. Each call looks up the shown
                // channel afresh and gives null while that channel is closed, so no session is
                // captured when the dialog is opened.
                TDiagnosticDialog::ShowFor(
                    [this] {
                        return IsCurrentChannelOpen() ? CurrentAdapter->GetSession(ChannelIndex)
                                                      : nullptr;
                    },
                    this);
            });
    channel->addSeparator();
    connect(AddItem(*channel, "acClearTrace", QStringLiteral("Clear trace"),
                    QKeySequence(Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, this, [this] {
                // This item calls the handler itself and does not click the button, so the
                // button's enabled state has to be checked by hand.
                if (ui->btClearTrace->isEnabled())
                    btClearTraceClick();
            });
    connect(AddItem(*channel, "acClearTable", QStringLiteral("Clear table"),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)),
            &QAction::triggered, this, &TfmMain::btClearTableClick);
    connect(AddItem(*channel, "acFind", QStringLiteral("Find..."), QKeySequence::Find),
            &QAction::triggered, this, [this] {
                // The Messages page finds in its own rows; every other page shows the Trace's.
                if (auto* messages = qobject_cast<TMessagesPage*>(ui->pcData->currentWidget())) {
                    messages->ShowFind();
                    return;
                }
                // The Trace page is brought to the front before its find tool is shown, as Find
                // can be pressed while another page covers it.
                ui->pcData->setCurrentWidget(ui->TabSheet2);
                TraceTools->ShowFind();
            });
    // The item is created as "OPEN / CLOSE" and gets the one word that applies each time the menu
    // is about to open.
    connect(channel, &QMenu::aboutToShow, this, [this, openClose] {
        openClose->setText(IsCurrentChannelOpen() ? QStringLiteral("CLOSE")
                                                  : QStringLiteral("OPEN"));
    });

    QMenu* view = insert("mnView", QStringLiteral("&View"));
    // The order here fixes the keys: Table is Ctrl+1, Trace Ctrl+2, Signals Ctrl+3 and Log Ctrl+4.
    // Moving a row changes the shortcuts.
    const std::pair<const char*, QWidget*> pages[] = {
        {"acPageTable", ui->TabSheet1},
        {"acPageTrace", ui->TabSheet2},
        {"acPageSignals", SignalsPage},
        {"acPageLog", ui->tsLog},
    };
    int number = 1;
    for (const auto& [name, page] : pages) {
        // The item takes its text from the tab, so the page must already be in the page control;
        // for a page not found, indexOf gives -1 and the text would be empty.
        const int at = ui->pcData->indexOf(page);
        // Qt's digit keys have consecutive codes, so Key_0 + 1 is Key_1. Ctrl+0 is not used up by
        // this loop, as number starts at 1; Normal size takes it below.
        QAction* show = AddItem(*view, name, ui->pcData->tabText(at),
                                QKeySequence(Qt::CTRL | (Qt::Key_0 + number++)));
        connect(show, &QAction::triggered, this, [this, page] {
            // The Log page is hidden until it is asked for.
            ui->pcData->setTabVisible(ui->pcData->indexOf(page), true);
            ui->pcData->setCurrentWidget(page);
        });
    }
    view->addSeparator();
    TTraceView* trace = ui->mTrace;
    connect(AddItem(*view, "acZoomIn", QStringLiteral("Zoom in"), QKeySequence::ZoomIn),
            &QAction::triggered, trace, [trace] { trace->Zoom(1); });
    connect(AddItem(*view, "acZoomOut", QStringLiteral("Zoom out"), QKeySequence::ZoomOut),
            &QAction::triggered, trace, [trace] { trace->Zoom(-1); });
    connect(AddItem(*view, "acZoomReset", QStringLiteral("Normal size"),
                    QKeySequence(Qt::CTRL | Qt::Key_0)),
            &QAction::triggered, trace, [trace] { trace->Zoom(0); });
    QMenu* time = view->addMenu(QStringLiteral("Time"));
    time->setObjectName(QStringLiteral("mnTime"));
    // A QActionGroup is exclusive by default, so checking one time form unchecks the one before.
    auto* forms = new QActionGroup(time);
    QComboBox* combo = TraceTools->TimeCombo();
    // One item for each combo entry, in the same order, so item i stands for combo index i. The
    // item only sets the combo, which stays the one place where the choice is kept; entries added
    // to it later would not appear here.
    for (int i = 0; i < combo->count(); ++i) {
        QAction* form = time->addAction(combo->itemText(i));
        form->setCheckable(true);
        forms->addAction(form);
        connect(form, &QAction::triggered, combo, [combo, i] { combo->setCurrentIndex(i); });
    }
    // The combo can be changed without this menu, so the check mark is brought up to date at each
    // opening. The range test covers the index -1 of a combo with no selection.
    connect(time, &QMenu::aboutToShow, combo, [time, combo] {
        const QList<QAction*> items = time->actions();
        if (combo->currentIndex() >= 0 && combo->currentIndex() < items.size())
            items[combo->currentIndex()]->setChecked(true);
    });

    // The DBC and Network menus' items, made with the Signals page and the socketcand
    // server, get their keys here.
    const std::pair<const char*, QKeySequence> otherKeys[] = {
        {"LoadDbc1", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"UnloadDbc1", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
        {"acSocketcand", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
    };
    // The actions are found by object name among all the window's descendants. A name that is not
    // found is skipped without a message, so renaming an action where it is made loses its key
    // here.
    for (const auto& [name, key] : otherKeys) {
        if (auto* action = findChild<QAction*>(QString::fromLatin1(name))) {
            action->setShortcut(key);
            action->setShortcutVisibleInContextMenu(true);
        }
    }

    // Help holds the About box, and the README.
    bar->removeAction(ui->About1);
    // addMenu appends, so Help ends up last in the bar. About1 itself is moved into it, not a
    // copy, so whatever is connected to that action stays connected.
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnHelp"));
    ui->About1->setText(QStringLiteral("About"));
    ui->About1->setShortcut(QKeySequence(Qt::Key_F1));
    ui->About1->setShortcutVisibleInContextMenu(true);
    help->addAction(ui->About1);
    connect(
        AddItem(*help, "acReadme", QStringLiteral("README"), QKeySequence(Qt::SHIFT | Qt::Key_F1)),
        &QAction::triggered, this, [this] {
            const QString address = TfmAbout::SiteLinkAddress();
            if (OpenAddress)
                OpenAddress(address);
            else
                QDesktopServices::openUrl(QUrl::fromUserInput(address));
        });
}

// Takes the actions of one page, so it is called for each page whose row menu should have them.
// The handlers read the channel index and the adapter when they run, and so follow a change of
// channel or adapter.
void TfmMain::WireRowActions(TRowActions& actions) {
    actions.CanSendNow = [this] { return IsCurrentChannelOpen(); };
    connect(&actions, &TRowActions::AddToTransmitList, this,
            [this](const TCanFrame& frame) { SendGridPanel->AddFrameEntry(frame); });
    connect(&actions, &TRowActions::SendNow, this, [this](const TCanFrame& frame) {
        TChannelSession* session =
            CurrentAdapter ? CurrentAdapter->GetSession(ChannelIndex) : nullptr;
        // SendFrame is given a local copy, so nothing it does to its argument can reach the row's
        // frame.
        TCanFrame copy = frame;
        // The tests run from left to right: the frame is sent only when there is a session and the
        // channel is open.
        if (!session || !IsCurrentChannelOpen() ||
            !session->SendFrame(copy, TFrameFormat::FromFrame))
            ShowError("The frame could not be sent: the channel is not open.");
    });
}

void TfmMain::SetTabOrder() {
    // The left panel from top to bottom, then the pages, then the transmit grid and its
    // buttons from left to right and top to bottom.
    std::vector<QWidget*> chain{ui->cbSelectAdapter, ui->cbComPort, ui->btUpdatePortList};
    // Every channel frame is dereferenced, so all MaxChannels of them must have been created
    // before this runs.
    for (TfrChannelMan* frame : ChannelFrames) {
        chain.push_back(frame->cbCanRate);
        chain.push_back(frame->cbCanMode);
        chain.push_back(frame->btPort);
    }
    chain.push_back(ui->pcData);
    chain.push_back(SendGridPanel->sgSend);
    for (QPushButton* button :
         {SendGridPanel->btAdd, SendGridPanel->btEdit, SendGridPanel->btDelete,
          SendGridPanel->btCopy, SendGridPanel->btUp, SendGridPanel->Button2})
        chain.push_back(button);
    // setTabOrder links one pair at a time, so the pairs are set from the front of the chain. With
    // four frames the chain has 3 + 12 + 2 + 6 = 23 widgets, linked by 22 calls.
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);
}

// Both panes get a copy of the same function. It asks the signal monitor for its databases at each
// call, so a DBC set loaded or unloaded later is used without wiring the panes again.
void TfmMain::CreateDetailsPanes() {
    const auto describe = [this](const TCanFrame& frame) -> std::string {
        // The shared pointer keeps this set alive until the text is done, even if the monitor is
        // given another one, as message points into it.
        const std::shared_ptr<const TSignalDatabases> databases =
            SignalMonitor ? SignalMonitor->Databases() : nullptr;
        // Find takes "is extended", the opposite of the frame's IsStandard, hence the negation.
        const dbc::TMessage* message =
            databases ? databases->Find(frame.Id, !frame.IsStandard) : nullptr;
        if (!message)
            return "";
        // One slot for each signal of the message: decoded[i] belongs to Signals[i], and the loop
        // below relies on that.
        std::vector<dbc::TDecodedSignal> decoded(message->Signals.size());
        dbc::DecodeFrame(*message, frame, decoded);
        std::string text = "DBC:   " + message->Name;
        for (size_t i = 0; i < decoded.size(); ++i) {
            const dbc::TSignal& signal = message->Signals[i];
            text += "\n  " + signal.Name + " = ";
            // A signal that is not present in this frame keeps its line but shows a dash, without
            // unit or value text.
            if (decoded[i].State != dbc::ESignalState::Present) {
                text += "-";
                continue;
            }
            char value[64];
            // Up to ten significant digits with trailing zeros dropped: 12.50 is shown as 12.5,
            // and 0.30000000000000004 as 0.3.
            std::snprintf(value, sizeof value, "%.10g", decoded[i].Physical);
            text += value;
            if (!signal.Unit.empty())
                text += " " + signal.Unit;
            // The value's text follows the number and unit in quotes, so a value 3 with the text
            // Third and no unit reads: 3 "Third".
            if (decoded[i].ValueText)
                text += " \"" + *decoded[i].ValueText + "\"";
        }
        return text;
    };
    TraceDetails = new TFrameDetailsPane(ui->GroupBox3);
    TraceDetails->setObjectName(QStringLiteral("TraceDetails"));
    TraceDetails->DescribeMessage = describe;
    // The pane is added to the group's existing layout, below or after what is there, so the group
    // must already have one.
    ui->GroupBox3->layout()->addWidget(TraceDetails);
    TraceDetails->Follow(*ui->mTrace);
    TableDetails = new TFrameDetailsPane(ui->pTable);
    TableDetails->setObjectName(QStringLiteral("TableDetails"));
    TableDetails->DescribeMessage = describe;
    ui->pTable->layout()->addWidget(TableDetails);
    TableDetails->Follow(*TableView);
}
