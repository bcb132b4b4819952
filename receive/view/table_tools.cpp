#include "receive/view/table_tools.h"

#include "receive/frame_filter.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/row_actions.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>

TTablePageTools::TTablePageTools(TListViewFrameTable& view, QWidget* parent)
    : QWidget(parent), View(view) {
    setObjectName(QStringLiteral("TablePageTools"));
    Actions = new TRowActions(this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new QLabel(QStringLiteral("Filter:"), this));
    edTableFilter = new QLineEdit(this);
    edTableFilter->setObjectName(QStringLiteral("edTableFilter"));
    edTableFilter->setPlaceholderText(
        QStringLiteral("all frames; e.g. 123:7FF, ~100:700, 18FF50E5"));
    edTableFilter->setClearButtonEnabled(true);
    edTableFilter->setToolTip(QStringLiteral(
        "Identifiers to show, separated by commas: 123 (exactly), 120:7F0 (identifier:mask), "
        "~100:700 (hide), 18FF50E5 (8 digits: a 29-bit identifier). Filtering changes what is "
        "shown, never what is captured or counted."));
    row->addWidget(edTableFilter, 1);
    lbTableFilterError = new QLabel(this);
    lbTableFilterError->setObjectName(QStringLiteral("lbTableFilterError"));
    lbTableFilterError->setStyleSheet(QStringLiteral("color: #c00000"));
    row->addWidget(lbTableFilterError);
    connect(edTableFilter, &QLineEdit::textChanged, this, &TTablePageTools::ApplyFilter);

    View.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&View, &QWidget::customContextMenuRequested, this, &TTablePageTools::ShowContextMenu);
}

void TTablePageTools::SetFilterText(const QString& text) {
    if (edTableFilter->text() == text) {
        ApplyFilter();
    } else {
        edTableFilter->setText(text); // applies it
    }
}

QString TTablePageTools::FilterText() const {
    return QString::fromStdString(View.Rows().Filter().Text());
}

QString TTablePageTools::FilterError() const {
    return lbTableFilterError->text();
}

void TTablePageTools::HideIdentifier(uint32_t id, bool isStandard) {
    SetFilterText(QString::fromStdString(
        TFrameFilter::WithHidden(edTableFilter->text().toStdString(), id, isStandard)));
}

void TTablePageTools::ApplyFilter() {
    TFrameFilter filter;
    if (!filter.Parse(edTableFilter->text().toStdString())) {
        lbTableFilterError->setText(QString::fromStdString(filter.Error()));
        return;
    }
    lbTableFilterError->clear();
    View.Rows().SetFilter(filter);
    emit FilterApplied(QString::fromStdString(filter.Text()));
}

void TTablePageTools::ShowContextMenu(const QPoint& at) {
    const QModelIndex index = View.indexAt(at);
    const TPelmoraTableItem* item = index.isValid() ? View.Rows().RowAt(index.row()) : nullptr;
    if (!item) {
        return;
    }
    const uint32_t id = item->Id;
    const bool isStandard = item->IsStandard;
    // The row's last frame, as the row menu's frame actions take it.
    TCanFrame frame;
    frame.Id = id;
    frame.IsStandard = isStandard;
    frame.IsRequest = item->IsRequest;
    frame.Dlc = item->Dlc;
    frame.Data = item->Data;
    frame.TimeStamp = item->LastTimeStamp;
    frame.WallUs = item->LastWallUs;
    QMenu menu(&View);
    const QAction* hide = menu.addAction(QStringLiteral("Hide this identifier"));
    menu.addAction(View.ChangedBitsAction());
    const QAction* only = menu.addAction(QStringLiteral("Show only this identifier"));
    menu.addSeparator();
    Actions->AddTo(menu, {frame});
    const QAction* chosen = menu.exec(View.viewport()->mapToGlobal(at));
    if (chosen == hide) {
        HideIdentifier(id, isStandard);
    } else if (chosen == only) {
        SetFilterText(QString::fromStdString(TFrameFilter::OnlyTerm(id, isStandard)));
    }
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_table_tools.cpp"
