#include "receive/view/table_page.h"

#include "platform/ini_file.h"
#include "receive/pelmora_table.h"
#include "receive/receive_channel.h"
#include "receive/view/frame_details_pane.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/page_font.h"
#include "receive/view/table_tools.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char TablePageSection[] = "TablePage";
const char TableFilterKey[] = "Filter";

} // namespace

TTablePage::TTablePage(QWidget* parent, IReceiveChannel* channel) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheet1"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("lyTabSheet1"));

    auto* pTable = new QWidget(this);
    pTable->setObjectName(QStringLiteral("pTable"));
    auto* tableLayout = new QVBoxLayout(pTable);
    tableLayout->setObjectName(QStringLiteral("lyTable"));
    tableLayout->setContentsMargins(0, 0, 0, 0);
    // The list of the form, kept hidden: it carries the page's font.
    auto* lvTable = new QTreeWidget(pTable);
    lvTable->setObjectName(QStringLiteral("lvTable"));
    lvTable->setHeaderLabels({QStringLiteral("ID")});
    lvTable->setVisible(false);
    lvTable->setFont(PageFont(13));
    tableLayout->addWidget(lvTable);
    TableView = new TListViewFrameTable(pTable);
    TableView->setObjectName(QStringLiteral("TableView"));
    TableView->setHeaderLabels({QStringLiteral("ID"), QStringLiteral("DLC"), QStringLiteral("Data"),
                                QStringLiteral("Count"), QStringLiteral("Period")});
    const int widths[] = {72, 36, 240, 60, 60};
    for (int column = 0; column < 5; ++column)
        TableView->setColumnWidth(column, widths[column]);
    TableView->setFont(lvTable->font());
    tableLayout->addWidget(TableView);
    // The filter line goes above the list, as on the Trace page.
    TableTools = new TTablePageTools(*TableView, pTable);
    tableLayout->insertWidget(0, TableTools);
    TableDetails = new TFrameDetailsPane(pTable);
    TableDetails->setObjectName(QStringLiteral("TableDetails"));
    tableLayout->addWidget(TableDetails);
    TableDetails->Follow(*TableView);
    layout->addWidget(pTable);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel6"));
    auto* buttons = new QVBoxLayout(panel);
    buttons->setObjectName(QStringLiteral("lyPanel6"));
    buttons->setContentsMargins(0, 0, 0, 0);
    btClearTable = new QPushButton(QStringLiteral("Clear table"), panel);
    btClearTable->setObjectName(QStringLiteral("btClearTable"));
    buttons->addWidget(btClearTable);
    buttons->addStretch();
    layout->addWidget(panel);

    connect(btClearTable, &QPushButton::clicked, this, [this] { Clear(); });
    Bind(channel);
}

TTablePage::~TTablePage() {
    TableView->SetTable(nullptr);
}

void TTablePage::Bind(IReceiveChannel* channel) {
    Channel = channel;
    Table = channel ? channel->ChannelTable() : nullptr;
    TableView->SetTable(Table);
    if (!Table)
        return;
    if (Channel->ChannelOpen())
        Table->RequestRefresh();
    else
        Table->Refresh();
}

void TTablePage::ShowCapture(TPelmoraTable* table, uint32_t now) {
    if (!LiveClock)
        LiveClock = TableView->Rows().ClockSource();
    Table = table;
    TableView->Rows().SetClock([now] { return now; });
    TableView->SetTable(table);
    if (table)
        table->Refresh(); // the capture changes on no other thread
}

void TTablePage::RestoreLiveClock() {
    if (!LiveClock)
        return;
    TableView->Rows().SetClock(*LiveClock);
    LiveClock.reset();
}

void TTablePage::Clear() {
    if (!Table)
        return;
    // Only the channel's own table is filled by its reader thread, which must carry out the
    // clear; a file's capture changes on no other thread and is cleared at once.
    const bool fedByReader = Channel && Channel->ChannelOpen() && Table == Channel->ChannelTable();
    if (fedByReader)
        Table->RequestClear();
    else
        Table->Clear();
}

void TTablePage::LoadSettings(const platform::IniFile& ini) {
    TableTools->SetFilterText(
        QString::fromStdString(ini.ReadString(TablePageSection, TableFilterKey, "")));
}

void TTablePage::SaveSettings(platform::IniFile& ini) const {
    ini.WriteString(TablePageSection, TableFilterKey, TableTools->FilterText().toStdString());
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_table_page.cpp"
