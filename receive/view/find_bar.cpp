/*
 * Builds a row of find controls and turns its buttons and keys into the signals NextRequested,
 * PreviousRequested and Closed; the search itself is done by whoever listens. A listener reads
 * Text and KindIndex when a signal arrives and writes the outcome back through SetState.
 * ShowAndFocus and Close switch the bar between shown and hidden, and Close also hands the focus
 * to the widget set by SetFocusBack, if there is one.
 */
#include "receive/view/find_bar.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

TFindBar::TFindBar(const QString& name, const QStringList& kinds, const QString& placeholder,
                   QWidget* page, QWidget* parent)
    : QWidget(parent) {
    setObjectName(name + QStringLiteral("FindBar"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Find:"), this));
    edFind = new QLineEdit(this);
    edFind->setObjectName(QStringLiteral("ed") + name + QStringLiteral("Find"));
    edFind->setPlaceholderText(placeholder);
    row->addWidget(edFind, 1);
    cbKind = new QComboBox(this);
    cbKind->setObjectName(QStringLiteral("cb") + name + QStringLiteral("FindKind"));
    cbKind->addItems(kinds);
    row->addWidget(cbKind);
    btPrevious = new QPushButton(QStringLiteral("Previous"), this);
    btPrevious->setObjectName(QStringLiteral("bt") + name + QStringLiteral("FindPrevious"));
    btPrevious->setToolTip(QStringLiteral("Shift+F3"));
    row->addWidget(btPrevious);
    btNext = new QPushButton(QStringLiteral("Next"), this);
    btNext->setObjectName(QStringLiteral("bt") + name + QStringLiteral("FindNext"));
    btNext->setToolTip(QStringLiteral("F3, Enter"));
    row->addWidget(btNext);
    lbState = new QLabel(this);
    lbState->setObjectName(QStringLiteral("lb") + name + QStringLiteral("FindState"));
    // Reserves room for a long state text, so that the buttons do not shift while short and long
    // states alternate.
    lbState->setMinimumWidth(
        lbState->fontMetrics().horizontalAdvance(QStringLiteral("Searching... 100 %")));
    row->addWidget(lbState);
    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("x"));
    close->setToolTip(QStringLiteral("Close the find bar (Esc)"));
    row->addWidget(close);
    // An explicit hide keeps the bar out of sight when its parent is shown later; without it the
    // child would appear together with the parent.
    hide();

    connect(edFind, &QLineEdit::returnPressed, this, &TFindBar::NextRequested);
    connect(btNext, &QPushButton::clicked, this, &TFindBar::NextRequested);
    connect(btPrevious, &QPushButton::clicked, this, &TFindBar::PreviousRequested);
    connect(close, &QToolButton::clicked, this, &TFindBar::Close);
    edFind->installEventFilter(this);

    // The page's keys: they work while the focus is anywhere on the page. Ctrl+F is the
    // window's "Find..." (it shows the page first).
    auto* next = new QShortcut(QKeySequence::FindNext, page);
    // The shortcut belongs to the page, not to the bar, so it works while the bar is hidden, and
    // the same key on another page does not become ambiguous.
    next->setContext(Qt::WidgetWithChildrenShortcut);
    connect(next, &QShortcut::activated, this, &TFindBar::NextRequested);
    auto* previous = new QShortcut(QKeySequence::FindPrevious, page);
    previous->setContext(Qt::WidgetWithChildrenShortcut);
    connect(previous, &QShortcut::activated, this, &TFindBar::PreviousRequested);
}

// Sees the keys of the text field before the field does. Esc there closes the bar and goes no
// further; other events take their normal way.
bool TFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edFind && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Close();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TFindBar::ShowAndFocus() {
    show();
    edFind->setFocus();
    edFind->selectAll();
}

void TFindBar::Close() {
    // Hiding comes first: Qt moves the focus on when a focused widget is hidden, so a focus set
    // earlier could be lost again.
    hide();
    if (FocusBack)
        FocusBack->setFocus();
    emit Closed();
}

QString TFindBar::Text() const {
    return edFind->text();
}

int TFindBar::KindIndex() const {
    return cbKind->currentIndex();
}

void TFindBar::SetState(const QString& state) {
    lbState->setText(state);
}

QString TFindBar::State() const {
    return lbState->text();
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_find_bar.cpp"
