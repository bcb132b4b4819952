/*
 * Builds the File, Channel, View and Help menus and gives shortcut keys to their items and to some
 * actions made elsewhere. The constructor does this once; afterwards the items act through signal
 * connections on the widgets in Targets, which hold the state themselves. Pages, tab texts, the
 * time combo's entries and the DBC and Network actions are looked up during construction, so they
 * must exist before a TWindowMenus is made.
 */
#include "app/window_menus.h"

#include "app/about_box.h"
#include "app/trace_files_panel.h"
#include "receive/view/log_page.h"
#include "receive/view/messages_page.h"
#include "receive/view/table_page.h"
#include "receive/view/trace_page.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"
#include "session/view/diagnostic_dialog.h"
#include "transmit/view/send_grid_panel.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>

namespace {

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
    QAction* action = AddItem(menu, name, text, key);
    // The key works with the menu closed, when the item's enabled state is only as fresh as the
    // last opening, so the button itself is asked. As the context object, the button ends the
    // connection when it is deleted.
    QObject::connect(action, &QAction::triggered, button, [button] {
        if (button->isEnabled())
            button->click();
    });
    QObject::connect(&menu, &QMenu::aboutToShow, action,
                     [action, button] { action->setEnabled(button->isEnabled()); });
    return action;
}

// A menu of the window's bar, before `before` (the DBC menu).
QMenu* InsertMenu(QMainWindow& window, QAction* before, const char* name, const QString& title) {
    auto* menu = new QMenu(title, &window);
    menu->setObjectName(QString::fromLatin1(name));
    window.menuBar()->insertMenu(before, menu);
    return menu;
}

} // namespace

TWindowMenus::TWindowMenus(TTargets targets) : Targets(std::move(targets)) {
    // The window's own menus go before the first one there (the DBC menu), in this order.
    const QList<QAction*> present = Targets.Window->menuBar()->actions();
    // Each InsertMenu call puts its menu directly before this same action, so File, Channel and
    // View end up in the order they are made. On an empty bar it is null and insertMenu appends,
    // which keeps that order and needs Help to be made last.
    Before = present.isEmpty() ? nullptr : present.constFirst();
    MakeFileMenu();
    MakeChannelMenu();
    MakeViewMenu();
    GiveKeysToOtherMenus();
    MakeHelpMenu();
}

void TWindowMenus::MakeFileMenu() {
    QMenu* file = InsertMenu(*Targets.Window, Before, "mnFile", QStringLiteral("&File"));
    TTraceFilesPanel& files = *Targets.Files;
    AddButtonItem(*file, "acOpenTrace", QStringLiteral("Open trace..."), QKeySequence::Open,
                  files.btOpenTrace);
    AddButtonItem(*file, "acSaveTrace", QStringLiteral("Save trace..."), QKeySequence::Save,
                  files.btSaveTrace);
    AddButtonItem(*file, "acRecordTrace", QStringLiteral("Record to file..."),
                  QKeySequence(Qt::CTRL | Qt::Key_R), files.btRecordTrace);
    AddButtonItem(*file, "acPlayFile", QStringLiteral("Play file..."),
                  QKeySequence(Qt::CTRL | Qt::Key_P), files.btPlayFile);
    file->addSeparator();
    // Exit closes the window rather than quitting the application, so its close event runs as it
    // does for the title bar's button.
    connect(AddItem(*file, "acExit", QStringLiteral("Exit"), QKeySequence(Qt::CTRL | Qt::Key_Q)),
            &QAction::triggered, Targets.Window, &QWidget::close);
}

void TWindowMenus::MakeChannelMenu() {
    QMenu* channel = InsertMenu(*Targets.Window, Before, "mnChannel", QStringLiteral("&Channel"));
    QAction* openClose =
        AddItem(*channel, "acOpenClose", QStringLiteral("OPEN / CLOSE"), QKeySequence(Qt::Key_F5));
    // PortButton is asked at each use and may give null, and then the item does nothing. Opening
    // and closing are left to the button's own click.
    connect(openClose, &QAction::triggered, this, [this] {
        if (QPushButton* button = Targets.PortButton())
            button->click();
    });
    TSendGridPanel* grid = Targets.Grid;
    connect(AddItem(*channel, "acSendSelected", QStringLiteral("Send selected entry"),
                    QKeySequence(Qt::CTRL | Qt::Key_Return)),
            &QAction::triggered, grid, [grid] { grid->SendSelectedItem(); });
    connect(AddItem(*channel, "acDiagnosticRequest", QStringLiteral("Diagnostic request..."),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E)),
            &QAction::triggered, this,
            [this] { TDiagnosticDialog::ShowFor(Targets.OpenSession, Targets.Window); });
    channel->addSeparator();
    TTracePage* trace = Targets.Trace;
    connect(AddItem(*channel, "acClearTrace", QStringLiteral("Clear trace"),
                    QKeySequence(Qt::CTRL | Qt::Key_L)),
            &QAction::triggered, trace, [trace] {
                // The item is not disabled along with the page's Clear button, so the button's
                // state decides here whether to clear.
                if (trace->ClearButton()->isEnabled())
                    trace->Clear();
            });
    TTablePage* table = Targets.Table;
    connect(AddItem(*channel, "acClearTable", QStringLiteral("Clear table"),
                    QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L)),
            &QAction::triggered, table, [table] { table->Clear(); });
    QTabWidget* pages = Targets.Pages;
    TMessagesPage* messages = Targets.Messages;
    connect(AddItem(*channel, "acFind", QStringLiteral("Find..."), QKeySequence::Find),
            &QAction::triggered, trace, [pages, trace, messages] {
                // The Messages page finds in its own rows; every other page shows the Trace's.
                if (messages && pages->currentWidget() == messages) {
                    messages->ShowFind();
                    return;
                }
                pages->setCurrentWidget(trace);
                trace->Tools()->ShowFind();
            });
    // Only the text depends on the state, CLOSE while the grid reports an open channel; the key
    // and the action stay the same.
    connect(channel, &QMenu::aboutToShow, grid, [grid, openClose] {
        openClose->setText(grid->ChannelOpen() ? QStringLiteral("CLOSE") : QStringLiteral("OPEN"));
    });
}

void TWindowMenus::MakeViewMenu() {
    QMenu* view = InsertMenu(*Targets.Window, Before, "mnView", QStringLiteral("&View"));
    QTabWidget* pages = Targets.Pages;
    const std::pair<const char*, QWidget*> shown[] = {
        {"acPageTable", Targets.Table},
        {"acPageTrace", Targets.Trace},
        {"acPageSignals", Targets.Signals},
        {"acPageLog", Targets.Log},
    };
    // The keys follow the array: Table gets Ctrl+1, Trace Ctrl+2, Signals Ctrl+3 and Log Ctrl+4.
    // Ctrl+0 is Normal size below, so counting starts at 1, and a tenth page would run past Key_9.
    int number = 1;
    for (const auto& [name, page] : shown) {
        // The tab's text is copied once, so the page must already be in the tab widget. The index
        // is looked up again when the item is used, as it may have changed by then.
        const int at = pages->indexOf(page);
        QAction* show = AddItem(*view, name, pages->tabText(at),
                                QKeySequence(Qt::CTRL | (Qt::Key_0 + number++)));
        connect(show, &QAction::triggered, pages, [pages, page] {
            // The Log page is hidden until it is asked for.
            pages->setTabVisible(pages->indexOf(page), true);
            pages->setCurrentWidget(page);
        });
    }
    view->addSeparator();
    TTraceView* trace = Targets.Trace->View();
    connect(AddItem(*view, "acZoomIn", QStringLiteral("Zoom in"), QKeySequence::ZoomIn),
            &QAction::triggered, trace, [trace] { trace->Zoom(1); });
    connect(AddItem(*view, "acZoomOut", QStringLiteral("Zoom out"), QKeySequence::ZoomOut),
            &QAction::triggered, trace, [trace] { trace->Zoom(-1); });
    connect(AddItem(*view, "acZoomReset", QStringLiteral("Normal size"),
                    QKeySequence(Qt::CTRL | Qt::Key_0)),
            &QAction::triggered, trace, [trace] { trace->Zoom(0); });
    QMenu* time = view->addMenu(QStringLiteral("Time"));
    time->setObjectName(QStringLiteral("mnTime"));
    auto* forms = new QActionGroup(time);
    QComboBox* combo = Targets.Trace->Tools()->TimeCombo();
    // Item i stands for combo entry i. The tick set below relies on this, so a separator or
    // another item before or between these would put the tick on the wrong one.
    for (int i = 0; i < combo->count(); ++i) {
        QAction* form = time->addAction(combo->itemText(i));
        form->setCheckable(true);
        forms->addAction(form);
        connect(form, &QAction::triggered, combo, [combo, i] { combo->setCurrentIndex(i); });
    }
    // The combo holds the choice and can change without this menu, so the tick is set on opening.
    // The group is exclusive by default and unticks the previous item, and setChecked does not
    // emit triggered, so the combo is not set again.
    connect(time, &QMenu::aboutToShow, combo, [time, combo] {
        const QList<QAction*> items = time->actions();
        if (combo->currentIndex() >= 0 && combo->currentIndex() < items.size())
            items[combo->currentIndex()]->setChecked(true);
    });
}

// The DBC and Network menus' items, made with the signals and the socketcand server, get
// their keys here.
void TWindowMenus::GiveKeysToOtherMenus() {
    const std::pair<const char*, QKeySequence> otherKeys[] = {
        {"LoadDbc1", QKeySequence(Qt::CTRL | Qt::Key_D)},
        {"UnloadDbc1", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
        {"acSocketcand", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
    };
    // findChild searches everything under the window by object name. An absent action is skipped
    // silently, so renaming one of these objects costs it its key.
    for (const auto& [name, key] : otherKeys) {
        if (auto* action = Targets.Window->findChild<QAction*>(QString::fromLatin1(name))) {
            action->setShortcut(key);
            action->setShortcutVisibleInContextMenu(true);
        }
    }
}

// Help holds the About box, and the README.
void TWindowMenus::MakeHelpMenu() {
    QMenuBar* bar = Targets.Window->menuBar();
    QAction* about = Targets.About;
    // removeAction takes the action off the bar without deleting it, so the same object moves into
    // Help with its connections intact.
    bar->removeAction(about);
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnHelp"));
    about->setText(QStringLiteral("About"));
    about->setShortcut(QKeySequence(Qt::Key_F1));
    about->setShortcutVisibleInContextMenu(true);
    help->addAction(about);
    // The pointer is captured, not the function behind it, so a function assigned later is used,
    // and it must live as long as this menu item. A null pointer or an empty function, whose call
    // would throw, falls back to QDesktopServices.
    const std::function<void(const QString&)>* open = Targets.OpenAddress;
    connect(
        AddItem(*help, "acReadme", QStringLiteral("README"), QKeySequence(Qt::SHIFT | Qt::Key_F1)),
        &QAction::triggered, this, [open] {
            const QString address = TfmAbout::SiteLinkAddress();
            if (open && *open)
                (*open)(address);
            else
                QDesktopServices::openUrl(QUrl::fromUserInput(address));
        });
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_window_menus.cpp"
