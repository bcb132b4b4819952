/*
 * Turns what the user enters above the trace list into calls on the view's model, and keeps long
 * scans off the event loop's back. Filtering and searching share one pattern: the first step runs
 * at once, and while work remains a timer of interval 0 runs the next. Both work on entry numbers,
 * which a model reset makes stale, so the modelReset handler cancels a running search. A search
 * covers only what the filter has scanned so far, because only those entries can have rows. The
 * model holds the filter in force; the line may hold a text that does not parse.
 */
#include "receive/view/trace_tools.h"

#include "receive/view/find_bar.h"
#include "receive/view/trace_view.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The cases follow the order of the texts added to cbTraceTime, and SinceMarkIndex names the last
// of them. Index 0, and the -1 of a combo box without a choice, give Tick.
TTraceTimeMode ModeAt(int index) {
    switch (index) {
    case 1:
        return TTraceTimeMode::SinceOpen;
    case 2:
        return TTraceTimeMode::WallClock;
    case 3:
        return TTraceTimeMode::DeltaPerId;
    case 4:
        return TTraceTimeMode::DeltaLine;
    case 5:
        return TTraceTimeMode::SinceMark;
    default:
        return TTraceTimeMode::Tick;
    }
}

} // namespace

TTracePageTools::TTracePageTools(TTraceView& view, QWidget* parent) : QWidget(parent), View(view) {
    setObjectName(QStringLiteral("TracePageTools"));
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Filter:"), this));
    edTraceFilter = new QLineEdit(this);
    edTraceFilter->setObjectName(QStringLiteral("edTraceFilter"));
    edTraceFilter->setPlaceholderText(
        QStringLiteral("all frames; e.g. 123:7FF, ~100:700, 18FF50E5"));
    edTraceFilter->setClearButtonEnabled(true);
    edTraceFilter->setToolTip(QStringLiteral(
        "Identifiers to show, separated by commas: 123 (exactly), 120:7F0 (identifier:mask), "
        "~100:700 (hide), 18FF50E5 (8 digits: a 29-bit identifier). Filtering changes what is "
        "shown, never what is captured."));
    filterRow->addWidget(edTraceFilter, 1);
    lbFilterError = new QLabel(this);
    lbFilterError->setObjectName(QStringLiteral("lbFilterError"));
    lbFilterError->setStyleSheet(QStringLiteral("color: #c00000"));
    filterRow->addWidget(lbFilterError);
    filterRow->addWidget(new QLabel(QStringLiteral("Time:"), this));
    cbTraceTime = new QComboBox(this);
    cbTraceTime->setObjectName(QStringLiteral("cbTraceTime"));
    cbTraceTime->addItems({QStringLiteral("Tick"), QStringLiteral("Seconds since open"),
                           QStringLiteral("Wall clock"), QStringLiteral("Delta per ID"),
                           QStringLiteral("Delta to previous line"),
                           QStringLiteral("Since marked line")});
    cbTraceTime->setToolTip(QStringLiteral(
        "Tick: the adapter's millisecond tick; seconds since the channel opened; the time of "
        "day; the time since the previous frame of the same identifier and direction; the "
        "time since the line above; or the time relative to the line marked with \"Set time "
        "zero here\" in the row menu"));
    filterRow->addWidget(cbTraceTime);
    rows->addLayout(filterRow);

    QWidget* page = parent ? parent : this;
    Find = new TFindBar(QStringLiteral("Trace"),
                        {QStringLiteral("Identifier"), QStringLiteral("Data bytes")},
                        QStringLiteral("123, 18FF50E5 or data bytes 01 AB"), page, this);
    Find->SetFocusBack(&View);
    rows->addWidget(Find);

    RefillTimer = new QTimer(this);
    // An interval of 0 fires once per turn of the event loop until stopped, so input and painting
    // get their turn between two steps.
    RefillTimer->setInterval(0);
    connect(RefillTimer, &QTimer::timeout, this, &TTracePageTools::RefillStep);
    SearchTimer = new QTimer(this);
    SearchTimer->setInterval(0);
    connect(SearchTimer, &QTimer::timeout, this, &TTracePageTools::RunSearchStep);

    connect(edTraceFilter, &QLineEdit::textChanged, this, &TTracePageTools::ApplyFilter);
    connect(cbTraceTime, &QComboBox::currentIndexChanged, this, &TTracePageTools::TimeModeChosen);
    connect(Find, &TFindBar::NextRequested, this, &TTracePageTools::FindNext);
    connect(Find, &TFindBar::PreviousRequested, this, &TTracePageTools::FindPrevious);
    connect(Find, &TFindBar::Closed, SearchTimer, &QTimer::stop);
    // A cleared page (a Clear, or an opening) numbers its entries afresh: a search under way
    // looked at the old numbers and ends.
    connect(&View.TraceModel(), &QAbstractItemModel::modelReset, this, [this] {
        if (Search.State() == TTraceSearch::TState::Running) {
            SearchTimer->stop();
            // SetFilter resets the model as well, so a new filter also ends a search that ran over
            // the old rows.
            Search.Cancel();
            Find->SetState({});
        }
    });

    Actions = new TRowActions(this);
    View.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&View, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = View.indexAt(at);
        TTraceModel& model = View.TraceModel();
        // The entry's number is kept rather than its row: the menu runs its own event loop, in
        // which rows may leave the top and shift the others.
        const int64_t entry = index.isValid() ? model.EntryOfRow(index.row()) : -1;
        const std::optional<TPelmoraTraceItem> item =
            entry >= 0 && model.TraceList() ? model.TraceList()->GetItem(entry) : std::nullopt;
        // No menu opens below the last row, or on a row whose entry the list has already dropped.
        if (!item) {
            return;
        }
        QMenu menu(&View);
        const QAction* hide = menu.addAction(QStringLiteral("Hide this identifier"));
        const QAction* only = menu.addAction(QStringLiteral("Show only this identifier"));
        const QAction* copy = menu.addAction(QStringLiteral("Copy"));
        const QAction* zero = menu.addAction(QStringLiteral("Set time zero here"));
        menu.addSeparator();
        Actions->AddTo(menu, MenuFrames(index.row(), *item));
        // A dismissed menu returns nullptr and matches no branch. A choice among the frame actions
        // matches none either; those report through the signals of Actions.
        const QAction* chosen = menu.exec(View.viewport()->mapToGlobal(at));
        if (chosen == hide) {
            HideIdentifier(item->Id, item->IsStandard);
        } else if (chosen == only) {
            // This replaces the whole filter, while hiding an identifier builds on the text in the
            // line.
            SetFilterText(
                QString::fromStdString(TFrameFilter::OnlyTerm(item->Id, item->IsStandard)));
        } else if (chosen == copy) {
            View.CopySelection();
        } else if (chosen == zero) {
            SetTimeZero(entry);
        }
    });
}

TTracePageTools::~TTracePageTools() = default;

void TTracePageTools::SetFilterText(const QString& text) {
    // QLineEdit emits textChanged only when the text differs, so an equal text has to be applied
    // by hand.
    if (edTraceFilter->text() == text) {
        ApplyFilter();
    } else {
        edTraceFilter->setText(text); // applies it
    }
}

QString TTracePageTools::FilterText() const {
    return QString::fromStdString(View.TraceModel().Filter().Text());
}

QString TTracePageTools::FilterError() const {
    return lbFilterError->text();
}

// Starts from the line's text, which differs from the applied filter while it does not parse. The
// result is parsed like typed text.
void TTracePageTools::HideIdentifier(uint32_t id, bool isStandard) {
    SetFilterText(QString::fromStdString(
        TFrameFilter::WithHidden(edTraceFilter->text().toStdString(), id, isStandard)));
}

// Parses into a local filter, so a text that fails leaves the model's filter and rows untouched.
void TTracePageTools::ApplyFilter() {
    TFrameFilter filter;
    if (!filter.Parse(edTraceFilter->text().toStdString())) {
        // The rows stay as the last good filter shows them.
        lbFilterError->setText(QString::fromStdString(filter.Error()));
        return;
    }
    lbFilterError->clear();
    TTraceModel& model = View.TraceModel();
    // Equal terms choose equal rows, so with an unchanged text millions of entries need no new
    // scan.
    if (filter.Terms() == model.Filter().Terms() && filter.IsEmpty() == model.Filter().IsEmpty()) {
        if (filter.Text() != model.Filter().Text()) {
            // Only blanks changed: the same rows.
            model.SetFilter(filter);
            // SetFilter forgets the rows even when the terms are the same, so they must be filled
            // again.
            RefillStep();
        }
        // Also emitted when the text was already applied, so a receiver can get the same text
        // twice.
        emit FilterApplied(QString::fromStdString(filter.Text()));
        return;
    }
    SearchTimer->stop();
    model.SetFilter(filter);
    RefillStep();
    emit FilterApplied(QString::fromStdString(filter.Text()));
}

// One step of filling the rows. With a filter ShowUpTo scans at most ScanStep entries, so a trace
// of 2.5 times that takes this call and two timer ticks; without a filter one call shows them all.
// A step that adds no rows is not the end: ScannedEnd decides that.
void TTracePageTools::RefillStep() {
    TTraceModel& model = View.TraceModel();
    TPelmoraTraceList* list = model.TraceList();
    const TPelmoraTraceList::TSpan span = list ? list->Span() : TPelmoraTraceList::TSpan{};
    // Moves the scan past entries the list no longer holds before more are looked at.
    model.DropFront(span.Dropped);
    if (model.ShowUpTo(span.End()) > 0) {
        emit RowsRefilled();
    }
    // Entries traced meanwhile are the page's update's to show, as without a filter.
    if (model.IsFiltered() && model.ScannedEnd() < span.End()) {
        if (!RefillTimer->isActive()) {
            RefillTimer->start();
        }
    } else {
        RefillTimer->stop();
    }
}

void TTracePageTools::ShowFind() {
    Find->ShowAndFocus();
}

void TTracePageTools::FindNext() {
    StartSearch(true);
}

void TTracePageTools::FindPrevious() {
    StartSearch(false);
}

bool TTracePageTools::IsSearching() const {
    return Search.State() == TTraceSearch::TState::Running;
}

QString TTracePageTools::FindState() const {
    return Find->State();
}

void TTracePageTools::AddFindNote(const QString& note) {
    Find->SetState(Find->State() + QStringLiteral(", ") + note);
}

void TTracePageTools::StartSearch(bool forward) {
    Find->show();
    // A search still running is given up; Start below sets up the new one.
    SearchTimer->stop();
    // Index 1 is "Data bytes", the second text given to the find bar's constructor.
    const auto kind =
        Find->KindIndex() == 1 ? TTraceSearch::TKind::Data : TTraceSearch::TKind::Identifier;
    // A query that fails here, like a missing list below, only sets the state text; SearchFinished
    // is not emitted.
    if (!Search.SetQuery(kind, Find->Text().toStdString())) {
        Find->SetState(QString::fromStdString(Search.Error()));
        return;
    }
    TTraceModel& model = View.TraceModel();
    if (!model.TraceList()) {
        Find->SetState(QStringLiteral("Not found"));
        return;
    }
    const QModelIndex current = View.currentIndex();
    const int64_t from = current.isValid() ? model.EntryOfRow(current.row()) : -1;
    // The entries the page has looked at and still keeps: each one that passes the filter is
    // a row.
    Search.Start(from, model.FirstNumber(), model.ScannedEnd(), forward,
                 model.IsFiltered() ? &model.Filter() : nullptr);
    RunSearchStep();
}

// Examines up to SearchBudget entries and either keeps the timer going or reports the result. Over
// 5,000,000 entries without a match it runs three times, for 2, 2 and 1 million, and the timer
// stops in the third.
void TTracePageTools::RunSearchStep() {
    TTraceModel& model = View.TraceModel();
    TPelmoraTraceList* list = model.TraceList();
    const TTraceSearch::TState state =
        list ? Search.Step(*list, SearchBudget) : TTraceSearch::TState::NotFound;
    if (state == TTraceSearch::TState::Running) {
        ShowSearchState();
        if (!SearchTimer->isActive()) {
            SearchTimer->start();
        }
        return;
    }
    SearchTimer->stop();
    // The list may have dropped the entry found and its row may be gone; RowOfEntry then gives -1
    // and the search counts as not found.
    const int row =
        state == TTraceSearch::TState::Found ? model.RowOfEntry(Search.FoundNumber()) : -1;
    if (row < 0) {
        Find->SetState(QStringLiteral("Not found"));
        emit SearchFinished(false);
        return;
    }
    const QModelIndex index = model.index(row);
    // Making the row current also sets where the next search starts, as StartSearch begins from
    // the current row.
    View.selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    View.scrollTo(index, QAbstractItemView::PositionAtCenter);
    // Counts the rows shown from 1, so row index 11 reads "Row 12"; under a filter this is not the
    // entry's number.
    Find->SetState(QStringLiteral("Row %1").arg(row + 1));
    emit SearchFinished(true);
}

void TTracePageTools::ShowSearchState() {
    // Rounded down, so that a progress of 0.996 reads 99 and not 100 while the search still runs.
    Find->SetState(QStringLiteral("Searching... %1 %")
                       .arg(static_cast<int>(std::floor(100 * Search.Progress()))));
}

// The clicked frame comes first, then the rest of the selection range by range. With rows 3 to 5
// selected, a click on 4 gives 4, 3, 5; a click on the unselected row 9 gives 9 alone.
std::vector<TCanFrame> TTracePageTools::MenuFrames(int row, const TPelmoraTraceItem& item) const {
    std::vector<TCanFrame> frames{item.ToFrame()};
    if (!View.selectionModel()->isRowSelected(row, QModelIndex())) {
        return frames;
    }
    std::vector<TTraceModel::TRowItem> rows;
    for (const QItemSelectionRange& range : View.selectionModel()->selection()) {
        // Entries dropped meanwhile are left out, so there may be fewer frames than selected rows.
        // The call empties `rows` first, which lets the ranges share it.
        View.TraceModel().ItemsOfRows(range.top(), range.bottom() - range.top() + 1, rows);
        for (const TTraceModel::TRowItem& each : rows) {
            if (each.Row != row) {
                frames.push_back(each.Item.ToFrame());
            }
        }
    }
    return frames;
}

// The mark is set before the mode so that the first repaint in that form has it. If the combo box
// already stands at SinceMarkIndex it emits nothing, and SetTimeMark itself has the rows
// repainted.
void TTracePageTools::SetTimeZero(int64_t entry) {
    View.TraceModel().SetTimeMark(entry);
    cbTraceTime->setCurrentIndex(SinceMarkIndex);
}

void TTracePageTools::TimeModeChosen(int index) {
    View.TraceModel().SetTimeMode(ModeAt(index));
}

QLineEdit* TTracePageTools::FindEdit() const {
    return Find->Edit();
}

QComboBox* TTracePageTools::FindKindCombo() const {
    return Find->KindCombo();
}

QWidget* TTracePageTools::FindBar() const {
    return Find;
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_trace_tools.cpp"
