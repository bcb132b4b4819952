#include "transmit/view/send_grid_panel.h"

#include "core/frame_text.h"
#include "transmit/can_send_list.h"
#include "transmit/transmit_channel.h"
#include "transmit/view/send_frame_dialog.h"
#include "ui/message_boxes.h"

#include <QAbstractItemDelegate>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <mutex>

namespace {

struct TColumn {
    const char* Caption;
    int Width;
};

constexpr TColumn Columns[TSendGridPanel::ColumnCount] = {
    {"Mnemonic caption", 120},
    {"Active", 64},
    {"Type", 60},
    {"Period", 44},
    {"ID", 64},
    {"DLC", 30},
    {"Data", 132},
    {"Count", 44},
};

constexpr int ColActive = 1;
constexpr int ColId = 4;
constexpr int ColCount = 7;

const QColor Silver(192, 192, 192);
const QColor Aqua(0, 255, 255);
const QColor Blue(0, 0, 255);
const QColor Yellow(255, 255, 0);
const QColor White(255, 255, 255);
const QColor Black(0, 0, 0);
const QColor Gray(128, 128, 128);
// The identifier cell of an entry that cannot be sent in the channel's mode.
const QColor Unsendable(255, 204, 204);

// The right edge of a cell, one past its last pixel.
int RightOf(const QRect& rect) {
    return rect.left() + rect.width();
}
int BottomOf(const QRect& rect) {
    return rect.top() + rect.height();
}

// The room left of and right of a cell's text.
constexpr int TextMargin = 2;

// Text centred on the cell's horizontal middle with its top one pixel below the cell's top,
// clipped to the cell. Text wider than the cell begins at its left edge, so what is cut off
// is the end, not both ends.
void DrawCellText(QPainter& painter, const QRect& rect, const QString& text, int top,
                  const QColor& color = Black) {
    if (text.isEmpty())
        return;
    const int width = painter.fontMetrics().horizontalAdvance(text);
    const int left = width + 2 * TextMargin > rect.width()
                         ? rect.left() + TextMargin
                         : (rect.left() + RightOf(rect)) / 2 - width / 2;
    painter.save();
    painter.setClipRect(rect);
    painter.setPen(color);
    painter.drawText(QRect(left, top, width + 1, rect.height()),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.restore();
}

// The eight cell texts of one entry's row; the identifier has the digits of the channel's
// mode.
std::array<QString, TSendGridPanel::ColumnCount> CellTexts(const TCanSendItem& item,
                                                           bool standardMode) {
    char buffer[frame_text::MaxSpacedDataChars];
    std::array<QString, TSendGridPanel::ColumnCount> texts;
    texts[0] = QString::fromStdString(item.Caption);
    texts[1] = item.Active ? QStringLiteral("1") : QStringLiteral("0");
    texts[2] = QString::fromStdString(item.GetSendTypeName());
    if (item.SendType == 1)
        texts[3] = QString::number(item.Period);
    const char* end = frame_text::WriteId(buffer, item.Frame.Id, standardMode);
    texts[4] = QString::fromLatin1(buffer, end - buffer);
    texts[5] = QString::number(item.Frame.Dlc);
    if (item.Frame.IsRequest) {
        texts[6] = QLatin1String(frame_text::RequestText);
    } else {
        end = frame_text::WriteSpacedData(buffer, item.Frame.Data.data(),
                                          frame_text::ShownBytes(item.Frame));
        texts[6] = QString::fromLatin1(buffer, end - buffer);
    }
    texts[7] = QString::number(item.Count.load());
    return texts;
}

} // namespace

// Hands count changes from the sending threads to the panel for as long as it lives. The
// entries keep it through their OnCountChanged, so it may outlive the panel.
struct TSendCountRelay {
    std::mutex Mutex;
    TSendGridPanel* Target = nullptr;

    void Post(int32_t count, uint32_t tag) {
        std::lock_guard guard(Mutex);
        if (Target)
            Target->SendItemCountChanged(count, tag);
    }
};

// The grid widget: reports every press (the second press of a double click included), the
// double click and the context menu to the panel. Only the left button moves the selection.
class TSendGrid : public QTableWidget {
public:
    using QTableWidget::QTableWidget;

    std::function<void(Qt::MouseButton, const QPoint&)> OnMouseDown;
    std::function<void()> OnDblClick;
    std::function<void(const QPoint&)> OnContextMenu;

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Where the platform delivers the second press of a double click as well, the
        // double-click event that follows stands for it.
        if (event->flags().testFlag(Qt::MouseEventCreatedDoubleClick))
            return;
        Select(event);
        if (OnMouseDown)
            OnMouseDown(event->button(), event->position().toPoint());
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        Select(event);
        if (event->button() == Qt::LeftButton && OnDblClick)
            OnDblClick();
        if (OnMouseDown)
            OnMouseDown(event->button(), event->position().toPoint());
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        if (OnContextMenu)
            OnContextMenu(event->globalPos());
    }

private:
    void Select(QMouseEvent* event) {
        if (event->button() != Qt::LeftButton || !indexAt(event->position().toPoint()).isValid())
            return;
        QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->scenePosition(),
                          event->globalPosition(), event->button(), event->buttons(),
                          event->modifiers());
        QTableWidget::mousePressEvent(&press);
    }
};

namespace {

// The header row: silver, with the columns' captions.
class TSendGridHeader : public QHeaderView {
public:
    explicit TSendGridHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        painter->save();
        painter->fillRect(rect, Silver);
        painter->setPen(QColor(128, 128, 128));
        painter->drawLine(rect.topRight(), rect.bottomRight());
        painter->drawLine(rect.bottomLeft(), rect.bottomRight());
        painter->restore();
        DrawCellText(*painter, rect,
                     QString::fromLatin1(TSendGridPanel::ColumnCaption(logicalIndex)),
                     rect.top() + 1);
    }
};

} // namespace

class TSendGridDelegate : public QAbstractItemDelegate {
public:
    TSendGridDelegate(const TSendGridPanel& panel, QObject* parent)
        : QAbstractItemDelegate(parent), Panel(panel) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        Panel.sgSendDrawCell(*painter, index.column(), index.row() + 1, option.rect);
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const override {
        return {TSendGridPanel::ColumnWidth(index.column()), TSendGridPanel::RowHeight};
    }

private:
    const TSendGridPanel& Panel;
};

const char* TSendGridPanel::ColumnCaption(int col) {
    return col >= 0 && col < ColumnCount ? Columns[col].Caption : "";
}

int TSendGridPanel::ColumnWidth(int col) {
    return col >= 0 && col < ColumnCount ? Columns[col].Width : 0;
}

int TSendGridPanel::FittingColumnWidth(int col) const {
    // The widest text of the column, in the grid's font, as CellTexts makes it.
    const char* widest = col == 2       ? "OnRequest"
                         : col == ColId ? "1FFFFFFF"
                         : col == 6     ? "FF FF FF FF FF FF FF FF "
                                        : nullptr;
    const int fit = widest ? sgSend->fontMetrics().horizontalAdvance(QString::fromLatin1(widest)) +
                                 4 * TextMargin
                           : 0;
    return std::max(ColumnWidth(col), fit);
}

TSendGridPanel::TSendGridPanel(QWidget* parent, ITransmitChannel* channel)
    : QWidget(parent), Channel(channel), CountRelay(std::make_shared<TSendCountRelay>()),
      Counts(std::make_unique<TBatchedHandover<uint32_t, TCountChange>>(
          [this](std::vector<TCountChange>& changes) {
              for (const TCountChange& change : changes)
                  ApplyCountChanged(change.Count, change.Tag);
          })) {
    CountRelay->Target = this;

    Grid = new TSendGrid(this);
    sgSend = Grid;
    sgSend->setObjectName(QStringLiteral("sgSend"));

    Panel3 = new QWidget(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto makeButton = [this](const char* name, const char* caption) {
        auto* button = new QPushButton(QString::fromLatin1(caption), Panel3);
        button->setObjectName(QString::fromLatin1(name));
        return button;
    };
    btAdd = makeButton("btAdd", "Add");
    btEdit = makeButton("btEdit", "Edit");
    btDelete = makeButton("btDelete", "Remove");
    btCopy = makeButton("btCopy", "Copy");
    btUp = makeButton("btUp", "Move Up");
    Button2 = makeButton("Button2", "Move Down");

    auto* buttonsLayout = new QVBoxLayout(Panel3);
    buttonsLayout->setContentsMargins(4, 0, 0, 0);
    for (QPushButton* button : {btAdd, btEdit, btDelete, btCopy, btUp, Button2})
        buttonsLayout->addWidget(button);
    buttonsLayout->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sgSend, 1);
    layout->addWidget(Panel3);

    pmSendList = new QMenu(this);
    pmSendList->setObjectName(QStringLiteral("pmSendList"));
    Resetcounters1 = pmSendList->addAction(QStringLiteral("Reset counters"));
    Resetcounters1->setObjectName(QStringLiteral("Resetcounters1"));

    tmSendUpdate = new QTimer(this);
    tmSendUpdate->setObjectName(QStringLiteral("tmSendUpdate"));
    tmSendUpdate->setInterval(100);

    connect(btAdd, &QPushButton::clicked, this, [this] { AddSendItem(); });
    connect(btEdit, &QPushButton::clicked, this, [this] { EditSendItem(); });
    connect(btDelete, &QPushButton::clicked, this, [this] { RemoveSendItem(); });
    connect(btCopy, &QPushButton::clicked, this, [this] { CopySendItem(); });
    connect(btUp, &QPushButton::clicked, this, [this] { MoveSendItemUp(); });
    connect(Button2, &QPushButton::clicked, this, [this] { MoveSendItemDown(); });
    connect(Resetcounters1, &QAction::triggered, this, [this] { Resetcounters1Click(); });
    connect(tmSendUpdate, &QTimer::timeout, this, [this] { tmSendUpdateTimer(); });

    InitSendGrid();
}

TSendGridPanel::~TSendGridPanel() {
    std::lock_guard guard(CountRelay->Mutex);
    CountRelay->Target = nullptr;
}

void TSendGridPanel::InitSendGrid() {
    auto* header = new TSendGridHeader(sgSend);
    sgSend->setHorizontalHeader(header);
    sgSend->setColumnCount(ColumnCount);
    for (int col = 0; col < ColumnCount; ++col) {
        sgSend->setHorizontalHeaderItem(
            col, new QTableWidgetItem(QString::fromLatin1(ColumnCaption(col))));
        sgSend->setColumnWidth(col, FittingColumnWidth(col));
    }
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setFixedHeight(RowHeight);
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QHeaderView::customContextMenuRequested, this,
            [this, header](const QPoint& pos) { pmSendList->popup(header->mapToGlobal(pos)); });

    QHeaderView* rows = sgSend->verticalHeader();
    rows->hide();
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(RowHeight);
    rows->setSectionResizeMode(QHeaderView::Fixed);

    sgSend->setSelectionBehavior(QAbstractItemView::SelectRows);
    sgSend->setSelectionMode(QAbstractItemView::ExtendedSelection);
    sgSend->setEditTriggers(QAbstractItemView::NoEditTriggers);
    sgSend->setShowGrid(true);
    sgSend->setWordWrap(false);
    sgSend->setTabKeyNavigation(false);
    sgSend->setItemDelegate(new TSendGridDelegate(*this, sgSend));
    QPalette palette = sgSend->palette();
    palette.setColor(QPalette::Base, White);
    palette.setColor(QPalette::Text, Black);
    palette.setColor(QPalette::Highlight, Aqua);
    palette.setColor(QPalette::HighlightedText, Black);
    sgSend->setPalette(palette);
    sgSend->setRowCount(1); // one blank body row until the first rebuild
    connect(sgSend, &QTableWidget::currentCellChanged, sgSend->viewport(),
            qOverload<>(&QWidget::update));

    Grid->OnMouseDown = [this](Qt::MouseButton button, const QPoint& pos) {
        sgSendMouseDown(button, pos);
    };
    Grid->OnDblClick = [this] { sgSendDblClick(); };
    Grid->OnContextMenu = [this](const QPoint& globalPos) { pmSendList->popup(globalPos); };
    connect(sgSend->selectionModel(), &QItemSelectionModel::selectionChanged, sgSend->viewport(),
            qOverload<>(&QWidget::update));
    AddGridShortcut(QKeySequence::Delete, &TSendGridPanel::RemoveSendItem);
    AddGridShortcut(QKeySequence::Copy, &TSendGridPanel::CopyEntriesToClipboard);
    AddGridShortcut(QKeySequence::Paste, &TSendGridPanel::PasteEntriesFromClipboard);
    AddGridShortcut(QKeySequence(Qt::Key_Space), &TSendGridPanel::ToggleSelectedActive);

    CheckOffBitmap.load(QStringLiteral(":/CHECK_OFF"));
    CheckOnBitmap.load(QStringLiteral(":/CHECK_ON"));
    if (CheckOffBitmap.isNull() || CheckOnBitmap.isNull())
        qWarning("The check box bitmaps CHECK_OFF and CHECK_ON are missing from the resources");
    CheckBitmapWidth = CheckOffBitmap.width();
    CheckBitmapHeight = CheckOffBitmap.height();
}

void TSendGridPanel::Bind(ITransmitChannel* channel, int index, bool multiChannel) {
    Channel = channel;
    ChannelIndex = index;
    MultiChannel = multiChannel;
    UpdateSendGrid();
}

TCanSendList* TSendGridPanel::SendList() const {
    return Channel ? Channel->ChannelSendList() : nullptr;
}

bool TSendGridPanel::ChannelOpen() const {
    return Channel && Channel->ChannelOpen();
}

void TSendGridPanel::SendFrameNow(const TCanFrame& frame) {
    TCanFrame copy = frame;
    if (!ChannelOpen() || !Channel->ChannelSendNow(copy))
        TMessageBoxes::Current().ShowError(
            DialogParent(),
            QStringLiteral("The frame could not be sent: the channel is not open."));
}

TSignalFill TSendGridPanel::SignalFill() const {
    return SignalFillSource ? SignalFillSource() : TSignalFill{};
}

bool TSendGridPanel::IsStandardMode() const {
    const TCanSettings* settings = Channel ? Channel->ChannelSettings() : nullptr;
    return !settings || settings->Mode == 0;
}

void TSendGridPanel::UpdateSendGrid() {
    TCanSendList* list = SendList();
    if (!list)
        return;
    const int count = list->GetCount();
    const int rows = count == 0 ? 1 : count;
    sgSend->setRowCount(rows);
    const bool standardMode = IsStandardMode();

    for (int row = 0; row < rows; ++row) {
        std::array<QString, ColumnCount> texts;
        QString reason; // why the entry cannot be sent in this mode, on each of its cells
        if (const TCanSendItem* item = list->GetItem(row)) {
            texts = CellTexts(*item, standardMode);
            reason = QString::fromStdString(item->UnsendableReason());
        }
        for (int col = 0; col < ColumnCount; ++col) {
            QTableWidgetItem* cell = sgSend->item(row, col);
            if (!cell) {
                cell = new QTableWidgetItem;
                cell->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
                sgSend->setItem(row, col, cell);
            }
            cell->setText(texts[col]);
            cell->setToolTip(reason);
        }
    }

    const uint32_t channel = static_cast<uint32_t>(ChannelIndex) << 16;
    const std::shared_ptr<TSendCountRelay> relay = CountRelay;
    list->Change([&] { // the sending threads call OnCountChanged under this lock
        for (int i = 0; i < count; ++i) {
            TCanSendItem* item = list->GetItem(i);
            item->Tag = channel | static_cast<uint32_t>(i);
            item->OnCountChanged = [relay](int32_t newCount, uint32_t tag) {
                relay->Post(newCount, tag);
            };
        }
    });

    // Like a string grid, the grid always has a current row inside its body.
    const int current = sgSend->currentRow();
    if (current < 0 || current >= rows)
        sgSend->setCurrentCell(std::clamp(current, 0, rows - 1),
                               std::max(sgSend->currentColumn(), 0));
    sgSend->viewport()->update();
}

void TSendGridPanel::SendItemCountChanged(int32_t count, uint32_t tag) {
    Counts->Post(tag, TCountChange{tag, count});
}

void TSendGridPanel::ApplyCountChanged(int32_t count, uint32_t tag) {
    if (static_cast<int32_t>((tag >> 16) & 0xFF) != ChannelIndex)
        return; // an entry of a channel that is not shown
    const int bodyRow = static_cast<int>(tag & 0xFFFF);
    if (bodyRow >= sgSend->rowCount())
        return;
    if (QTableWidgetItem* cell = sgSend->item(bodyRow, ColCount))
        cell->setText(QString::number(count));
}

void TSendGridPanel::sgSendDrawCell(QPainter& painter, int col, int row, const QRect& rect) const {
    TCanSendList* list = SendList();
    if (!list)
        return;
    if (list->GetCount() == 0) {
        painter.fillRect(rect, White);
        return;
    }
    const bool selected = row - 1 == sgSend->currentRow() ||
                          sgSend->selectionModel()->isRowSelected(row - 1, QModelIndex());
    const QColor brush = selected ? Aqua : White;
    const QTableWidgetItem* cell = sgSend->item(row - 1, col);
    const QString text = cell ? cell->text() : QString();
    const TCanSendItem* item = list->GetItem(row - 1);
    // An entry that cannot be sent in this mode: its button and check box are drawn
    // disabled and its identifier marked.
    const bool sendable = !item || item->IsSendable();
    if (col == ColActive) {
        if (item && item->SendType == 0) {
            DrawSendButton(painter, rect, row == FPressedSendRow, sendable);
            return;
        }
        painter.fillRect(rect, brush);
        const QPixmap& bitmap = text == QStringLiteral("1") ? CheckOnBitmap : CheckOffBitmap;
        const int left = (rect.left() + RightOf(rect) - CheckBitmapWidth) / 2;
        const int top = (rect.top() + BottomOf(rect) - CheckBitmapHeight) / 2;
        painter.save();
        if (!sendable)
            painter.setOpacity(0.3);
        painter.drawPixmap(left, top, bitmap);
        painter.restore();
        return;
    }
    painter.fillRect(rect, col == ColId && !sendable ? Unsendable : brush);
    DrawCellText(painter, rect, text, rect.top() + 1);
}

void TSendGridPanel::DrawSendButton(QPainter& painter, const QRect& rect, bool pressed,
                                    bool enabled) const {
    // Outline from (left + 6, top + 2) up to, not including, (right - 6, bottom - 2).
    const int x1 = rect.left() + 6;
    const int y1 = rect.top() + 2;
    const int x2 = RightOf(rect) - 6;
    const int y2 = BottomOf(rect) - 2;
    painter.save();
    painter.setClipRect(rect);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(enabled ? Blue : Silver);
    painter.setBrush(pressed ? Yellow : enabled ? Silver : White);
    if (x2 - 1 > x1 && y2 - 1 > y1)
        painter.drawRoundedRect(QRect(x1, y1, x2 - 1 - x1, y2 - 1 - y1), 5, 5);
    painter.restore();
    DrawCellText(painter, rect, QStringLiteral("Send"), rect.top() + 4, enabled ? Black : Gray);
}

void TSendGridPanel::sgSendMouseDown(Qt::MouseButton, const QPoint& pos) {
    FClickedRow = -1;
    TCanSendList* list = SendList();
    if (!list || list->GetCount() == 0)
        return;
    const QModelIndex index = sgSend->indexAt(pos);
    const int row = index.isValid() ? index.row() + 1 : -1;
    const int col = index.isValid() ? index.column() : -1;
    TCanSendItem* item = row > 0 && col == ColActive ? list->GetItem(row - 1) : nullptr;
    if (!item) {
        FClickedRow = row;
        return;
    }
    if (!item->IsSendable())
        return; // its button and check box are disabled in this mode
    if (item->SendType == 0) {
        if (ChannelOpen())
            item->Send();
        FPressedSendRow = row;
        sgSend->viewport()->repaint();
        if (!tmSendUpdate->isActive()) // a press while it runs does not restart it
            tmSendUpdate->start();
        return;
    }
    bool active = false;
    list->Change([&] { // the periodic and receiving threads read Active under this lock
        item->Active = !item->Active;
        active = item->Active;
    });
    if (QTableWidgetItem* cell = sgSend->item(row - 1, ColActive))
        cell->setText(active ? QStringLiteral("1") : QStringLiteral("0"));
}

void TSendGridPanel::sgSendDblClick() {
    if (FClickedRow > 0)
        EditSendItem();
}

void TSendGridPanel::tmSendUpdateTimer() {
    tmSendUpdate->stop();
    FPressedSendRow = 0;
    sgSend->viewport()->repaint();
    if (!ChannelOpen())
        ReportChannelClosed();
}

void TSendGridPanel::ReportChannelClosed() {
    if (MultiChannel)
        TMessageBoxes::Current().ShowInfo(
            DialogParent(), QStringLiteral("The channel #%1 is not opened").arg(ChannelIndex + 1));
    else
        TMessageBoxes::Current().ShowInfo(DialogParent(),
                                          QStringLiteral("No connection with CanBus adapter"));
}

void TSendGridPanel::SendSelectedItem() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    if (!ChannelOpen()) {
        ReportChannelClosed();
        return;
    }
    SendList()->GetItem(index)->Send();
}

void TSendGridPanel::Resetcounters1Click() {
    if (TCanSendList* list = SendList())
        list->ResetCounters();
}

void TSendGridPanel::btSendHardCode1Click() {
    if (!ChannelOpen())
        TMessageBoxes::Current().ShowInfo(DialogParent(),
                                          QStringLiteral("No connection with CanBus adapter"));
}

std::vector<int> TSendGridPanel::SelectedIndices() const {
    TCanSendList* list = SendList();
    if (!list)
        return {};
    std::vector<int> indices;
    for (const QModelIndex& index : sgSend->selectionModel()->selectedRows()) {
        if (index.row() < list->GetCount())
            indices.push_back(index.row());
    }
    std::sort(indices.begin(), indices.end());
    if (indices.empty() && SelectedIndex() >= 0)
        indices.push_back(SelectedIndex());
    return indices;
}

void TSendGridPanel::AddGridShortcut(const QKeySequence& key, void (TSendGridPanel::*slot)()) {
    auto* action = new QAction(sgSend);
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
    connect(action, &QAction::triggered, this, [this, slot] { (this->*slot)(); });
    sgSend->addAction(action);
}

void TSendGridPanel::CopyEntriesToClipboard() {
    TCanSendList* list = SendList();
    QString text;
    for (int index : SelectedIndices()) {
        std::string line;
        list->Change([&] { line = list->GetItem(index)->ToText(); });
        text += QString::fromStdString(line) + QStringLiteral("\r\n");
    }
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
}

void TSendGridPanel::PasteEntriesFromClipboard() {
    TCanSendList* list = SendList();
    if (!list)
        return;
    const QStringList lines = QApplication::clipboard()->text().split(
        QRegularExpression(QStringLiteral("\r\n|\r|\n")), Qt::SkipEmptyParts);
    const int first = list->GetCount();
    for (const QString& line : lines) {
        auto item = std::make_unique<TCanSendItem>();
        if (!item->FromText(line.toStdString()))
            continue;
        // Nothing starts sending by itself: a pasted entry waits for its check box.
        item->Active = false;
        list->Add(std::move(item));
    }
    if (list->GetCount() == first) {
        TMessageBoxes::Current().ShowInfo(
            DialogParent(), QStringLiteral("The clipboard holds no lines of a transmit list"));
        return;
    }
    UpdateSendGrid();
    sgSend->clearSelection();
    sgSend->setCurrentCell(first, std::max(sgSend->currentColumn(), 0));
    const QModelIndex from = sgSend->model()->index(first, 0);
    const QModelIndex to = sgSend->model()->index(list->GetCount() - 1, ColumnCount - 1);
    sgSend->selectionModel()->select(QItemSelection(from, to), QItemSelectionModel::Select);
}

void TSendGridPanel::ToggleSelectedActive() {
    TCanSendList* list = SendList();
    std::vector<TCanSendItem*> items;
    for (int index : SelectedIndices()) {
        TCanSendItem* item = list->GetItem(index);
        if (item->SendType != 0 && item->IsSendable())
            items.push_back(item);
    }
    if (items.empty())
        return;
    list->Change([&] { // the periodic and receiving threads read Active under this lock
        const bool allActive = std::all_of(items.begin(), items.end(),
                                           [](const TCanSendItem* i) { return i->Active; });
        for (TCanSendItem* item : items)
            item->Active = !allActive;
    });
    UpdateSendGrid();
}

int TSendGridPanel::SelectedIndex() const {
    TCanSendList* list = SendList();
    const int index = sgSend->currentRow();
    if (!list || index < 0 || index >= list->GetCount())
        return -1;
    return index;
}

void TSendGridPanel::AddSendItem() {
    TCanSendList* list = SendList();
    if (!list)
        return;
    TfmSendFrame dialog(DialogParent());
    dialog.SignalFill = SignalFill();
    dialog.DialogMode = 0;
    dialog.IsStandardFrame = IsStandardMode();
    if (TMessageBoxes::Current().ExecDialog(dialog) != QDialog::Accepted)
        return;
    if (std::unique_ptr<TCanSendItem> item = dialog.TakeNewItem()) {
        list->Add(std::move(item));
        UpdateSendGrid();
    }
}

void TSendGridPanel::AddFrameEntry(const TCanFrame& frame) {
    TCanSendList* list = SendList();
    if (!list)
        return;
    auto item = std::make_unique<TCanSendItem>();
    item->SendType = TCanSendItem::TypeSingle;
    item->Frame.Id = frame.Id;
    item->Frame.IsStandard = frame.IsStandard;
    item->Frame.IsRequest = frame.IsRequest;
    item->Frame.Dlc = std::clamp(frame.Dlc, 0, 8);
    item->Frame.Data = frame.Data;
    list->Add(std::move(item));
    const int index = list->GetCount() - 1;
    UpdateSendGrid();
    sgSend->clearSelection();
    sgSend->setCurrentCell(index, std::max(sgSend->currentColumn(), 0));
    TfmSendFrame dialog(DialogParent());
    dialog.SignalFill = SignalFill();
    dialog.DialogMode = 1;
    dialog.IsStandardFrame = IsStandardMode();
    dialog.Item = list->GetItem(index);
    dialog.ItemList = list;
    if (TMessageBoxes::Current().ExecDialog(dialog) != QDialog::Accepted)
        list->Delete(index);
    UpdateSendGrid();
}

void TSendGridPanel::EditSendItem() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    TCanSendList* list = SendList();
    TfmSendFrame dialog(DialogParent());
    dialog.SignalFill = SignalFill();
    dialog.DialogMode = 1;
    dialog.IsStandardFrame = IsStandardMode();
    dialog.Item = list->GetItem(index);
    dialog.ItemList = list;
    if (TMessageBoxes::Current().ExecDialog(dialog) == QDialog::Accepted)
        UpdateSendGrid();
}

void TSendGridPanel::RemoveSendItem() {
    const std::vector<int> indices = SelectedIndices();
    if (indices.empty())
        return;
    const QString question =
        indices.size() == 1
            ? QStringLiteral("Are you sure you want to remove this item?")
            : QStringLiteral("Are you sure you want to remove these %1 items?").arg(indices.size());
    if (!TMessageBoxes::Current().AskYesNo(DialogParent(), question))
        return;
    TCanSendList* list = SendList();
    for (auto index = indices.rbegin(); index != indices.rend(); ++index)
        list->Delete(*index);
    sgSend->clearSelection();
    UpdateSendGrid();
}

void TSendGridPanel::CopySendItem() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    TCanSendList* list = SendList();
    auto copy = std::make_unique<TCanSendItem>();
    const TCanSendItem& source = *list->GetItem(index);
    // The whole frame is copied, its time stamp too, which a sending thread may be writing.
    list->Change([&] { copy->Assign(source); });
    list->Add(std::move(copy));
    UpdateSendGrid();
}

void TSendGridPanel::MoveSendItemUp() {
    const int index = SelectedIndex();
    if (index < 0 || !SendList()->MoveUp(index))
        return;
    sgSend->setCurrentCell(index - 1, std::max(sgSend->currentColumn(), 0));
    UpdateSendGrid();
}

void TSendGridPanel::MoveSendItemDown() {
    const int index = SelectedIndex();
    if (index < 0 || !SendList()->MoveDown(index))
        return;
    sgSend->setCurrentCell(index + 1, std::max(sgSend->currentColumn(), 0));
    UpdateSendGrid();
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_send_grid_panel.cpp"
