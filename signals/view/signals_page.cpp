#include "signals/view/signals_page.h"

#include "signals/signal_monitor.h"
#include "signals/view/signal_plot.h"
#include "signals/view/signals_model.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

TSignalsPage::TSignalsPage(TSignalMonitor& monitor, QWidget* parent)
    : QWidget(parent), Monitor(monitor) {
    setObjectName(QStringLiteral("SignalsPage"));
    TableModel = new TSignalsModel(monitor, this);

    View = new QTableView(this);
    View->setObjectName(QStringLiteral("tvSignals"));
    View->setModel(TableModel);
    View->setSelectionBehavior(QAbstractItemView::SelectRows);
    View->setWordWrap(false);
    View->verticalHeader()->hide();
    // One row height for all rows: the view never measures rows off screen.
    View->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    View->verticalHeader()->setDefaultSectionSize(View->fontMetrics().height() + 6);
    View->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {170, 170, 130, 110, 110, 110};
    for (int column = 0; column < 6; ++column)
        View->setColumnWidth(column, widths[column]);

    PlotView = new TSignalPlot(this);
    PlotView->SetMonitor(&monitor);

    // The plot gets the larger share (its least height is set once the page is shown).
    spSignals = new QSplitter(Qt::Vertical, this);
    spSignals->setObjectName(QStringLiteral("spSignals"));
    spSignals->addWidget(View);
    spSignals->addWidget(PlotView);
    spSignals->setStretchFactor(0, 2);
    spSignals->setStretchFactor(1, 3);
    spSignals->setSizes({2000, 3000}); // shares until the page is laid out

    lbFiles = new QLabel(this);
    lbFiles->setObjectName(QStringLiteral("lbDbcFiles"));
    cbFollow = new QCheckBox(QStringLiteral("Follow"), this);
    cbFollow->setObjectName(QStringLiteral("cbFollow"));
    cbFollow->setChecked(true);
    cbFollow->setToolTip(QStringLiteral("The plot follows the newest frames; the mouse wheel "
                                        "zooms, dragging pans, a double click follows again"));
    btShowAll = new QPushButton(QStringLiteral("Show all"), this);
    btShowAll->setObjectName(QStringLiteral("btShowAll"));
    btClearSignals = new QPushButton(QStringLiteral("Clear signals"), this);
    btClearSignals->setObjectName(QStringLiteral("btClearSignals"));

    btExportSignals = new QPushButton(QStringLiteral("Export signals..."), this);
    btExportSignals->setObjectName(QStringLiteral("btExportSignals"));
    btExportSignals->setToolTip(
        QStringLiteral("The ticked signals (all when none is ticked) of the trace as a CSV table"));
    connect(btExportSignals, &QPushButton::clicked, this, &TSignalsPage::ExportRequested);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(lbFiles, 1);
    buttons->addWidget(cbFollow);
    buttons->addWidget(btShowAll);
    buttons->addWidget(btExportSignals);
    buttons->addWidget(btClearSignals);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(spSignals, 1);
    layout->addLayout(buttons);

    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("tmSignals"));
    Timer->setInterval(RefreshMs);
    connect(Timer, &QTimer::timeout, this, &TSignalsPage::RefreshNow);
    // Rows that come on screen are filled at once, not at the next tick.
    connect(View->verticalScrollBar(), &QScrollBar::valueChanged, this, &TSignalsPage::RefreshNow);
    connect(TableModel, &TSignalsModel::PlottedChanged, PlotView, &TSignalPlot::SyncSeries);
    connect(cbFollow, &QCheckBox::toggled, PlotView, &TSignalPlot::SetFollow);
    connect(PlotView, &TSignalPlot::FollowChanged, cbFollow, &QCheckBox::setChecked);
    connect(btShowAll, &QPushButton::clicked, PlotView, &TSignalPlot::ShowAll);
    connect(btClearSignals, &QPushButton::clicked, this, [this] {
        Monitor.Clear();
        RefreshNow();
    });
    Reload();
}

TSignalsPage::~TSignalsPage() = default;

int TSignalsPage::PlotMinimumHeight() const {
    constexpr int TextLines = 12;
    return TextLines * fontMetrics().height();
}

void TSignalsPage::Reload() {
    TableModel->Reload();
    PlotView->ResetSeries();
    QStringList names;
    if (const auto files = Monitor.Databases()) {
        for (const std::string& file : files->Files())
            names << QFileInfo(QString::fromStdString(file)).fileName();
    }
    lbFiles->setText(names.isEmpty() ? QStringLiteral("No DBC file loaded")
                                     : QStringLiteral("DBC: ") + names.join(QStringLiteral(", ")));
    RefreshNow();
}

void TSignalsPage::RefreshNow() {
    const int first = View->rowAt(0);
    int last = View->rowAt(View->viewport()->height() - 1);
    if (last < 0)
        last = TableModel->rowCount() - 1;
    TableModel->Refresh(first < 0 ? 0 : first, last);
    if (!PlotView->isHidden() && PlotView->SeriesCount() > 0)
        PlotView->Refresh();
}

void TSignalsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Never so little height that the plot's legend, axis labels and title are cut: the
    // splitter gives it that or, dragged below, none. Set only now, so that the plot's least
    // height does not enter the window's first layout through the page's size hint.
    PlotView->setMinimumHeight(PlotMinimumHeight());
    Timer->start();
    RefreshNow();
}

void TSignalsPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Timer->stop();
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_signals_page.cpp"
