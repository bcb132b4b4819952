/*
 * Ties a trace list to the model and view that show it, with tools and a details pane around them.
 * The page pulls its data: Update reads the list's span, drops the rows of entries gone from the
 * front and shows those added at the end. Rows are only numbers into the list, so after a change
 * of source they must be cleared and counted again. ShowCapture does that itself; after Bind it
 * takes a call of Refresh.
 */
#include "receive/view/trace_page.h"

#include "platform/ini_file.h"
#include "receive/receive_channel.h"
#include "receive/trace_list.h"
#include "receive/view/frame_details_pane.h"
#include "receive/view/trace_tools.h"
#include "receive/view/trace_view.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const char TracePageSection[] = "TracePage";
const char TraceFilterKey[] = "Filter";

} // namespace

TTracePage::TTracePage(QWidget* parent, IReceiveChannel* channel) : QWidget(parent) {
    setObjectName(QStringLiteral("TabSheet2"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("lyTabSheet2"));

    GroupBox3 = new QGroupBox(this);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    auto* groupLayout = new QVBoxLayout(GroupBox3);
    groupLayout->setObjectName(QStringLiteral("lyGroupBox3"));
    groupLayout->setContentsMargins(2, 2, 2, 2);
    // The list takes the system's fixed font, which Ctrl+plus and Ctrl+minus zoom.
    mTrace = new TTraceView(GroupBox3);
    mTrace->setObjectName(QStringLiteral("mTrace"));
    mTrace->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    mTrace->TraceModel().SetClock(TraceClockNow(true));
    TraceTools = new TTracePageTools(*mTrace, GroupBox3);
    groupLayout->addWidget(TraceTools);
    groupLayout->addWidget(mTrace);
    TraceDetails = new TFrameDetailsPane(GroupBox3);
    TraceDetails->setObjectName(QStringLiteral("TraceDetails"));
    groupLayout->addWidget(TraceDetails);
    TraceDetails->Follow(*mTrace);
    layout->addWidget(GroupBox3);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel5"));
    lyPanel5 = new QVBoxLayout(panel);
    lyPanel5->setObjectName(QStringLiteral("lyPanel5"));
    lyPanel5->setContentsMargins(0, 0, 0, 0);
    cbTraceAutoscroll = new QCheckBox(QStringLiteral("Autoscroll"), panel);
    cbTraceAutoscroll->setObjectName(QStringLiteral("cbTraceAutoscroll"));
    // No slot is connected yet, so AutoscrollOn does not follow this call; its own initial value
    // has to agree with it.
    cbTraceAutoscroll->setChecked(true);
    lyPanel5->addWidget(cbTraceAutoscroll);
    btClearTrace = new QPushButton(QStringLiteral("Clear trace"), panel);
    btClearTrace->setObjectName(QStringLiteral("btClearTrace"));
    lyPanel5->addWidget(btClearTrace);
    lyPanel5->addStretch();
    layout->addWidget(panel);

    // Refill steps add rows outside Update, which then finds these entries already scanned and
    // returns before it scrolls.
    connect(TraceTools, &TTracePageTools::RowsRefilled, this, [this] {
        if (AutoscrollOn)
            mTrace->scrollToBottom();
    });
    // A row found on a running trace would be scrolled away by the next update.
    connect(TraceTools, &TTracePageTools::SearchFinished, this, [this](bool found) {
        if (found && AutoscrollOn) {
            cbTraceAutoscroll->setChecked(false);
            // RunSearchStep writes the row text before it emits SearchFinished, so the note lands
            // behind it.
            TraceTools->AddFindNote(QStringLiteral("Autoscroll off"));
        }
    });
    connect(cbTraceAutoscroll, &QCheckBox::toggled, this,
            [this] { AutoscrollOn = cbTraceAutoscroll->isChecked(); });
    connect(btClearTrace, &QPushButton::clicked, this, [this] { Clear(); });
    Bind(channel);
}

void TTracePage::Bind(IReceiveChannel* channel) {
    List = channel ? channel->ChannelTrace() : nullptr;
    mTrace->TraceModel().SetTraceList(List);
}

void TTracePage::ShowCapture(TPelmoraTraceList* list, const TTraceClock& clock) {
    TTraceModel& model = mTrace->TraceModel();
    // Kept from the first capture only: a second one shown straight after it would otherwise save
    // the first capture's clock as the live one.
    if (!LiveClock)
        LiveClock = model.Clock();
    List = list;
    // Cleared first, so that the new clock and list are never applied to rows of the old list.
    model.Clear();
    model.SetClock(clock);
    model.SetTraceList(list);
    Update();
}

void TTracePage::Refresh() {
    if (LiveClock) {
        mTrace->TraceModel().SetClock(*LiveClock);
        LiveClock.reset();
    }
    mTrace->TraceModel().Clear();
    Update();
}

void TTracePage::Update() {
    if (!List)
        return;
    TTraceModel& model = mTrace->TraceModel();
    // A list at its limit drops its oldest entries; their rows leave the top first.
    const TPelmoraTraceList::TSpan span = List->Span();
    // Without a filter ShowUpTo counts rows from the model's offset. With the offset at 40, 100
    // entries dropped and the end at 1100, skipping this would give 1060 rows for 1000 entries.
    model.DropFront(span.Dropped);
    // With a filter the page looks at more entries than it shows rows.
    if (model.ScannedEnd() >= span.End())
        return;
    model.ShowUpTo(span.End());
    // Reached only when entries were added, so an idle trace leaves the scroll position alone.
    if (AutoscrollOn)
        mTrace->scrollToBottom();
}

void TTracePage::Clear() {
    if (List)
        List->Clear();
    mTrace->TraceModel().Clear();
}

int TTracePage::EntryCount() const {
    return List ? List->GetCount() : 0;
}

// Only the entries counted before the opening go: with 500 counted and 503 held now, the last
// three stay as 0 to 2. The next Update shows them.
void TTracePage::ChannelOpened(int entriesBefore) {
    // RemoveFirst numbers the entries kept afresh from 0: the page starts again with them.
    if (List)
        List->RemoveFirst(entriesBefore);
    mTrace->TraceModel().SetClock(TraceClockNow(true));
    mTrace->TraceModel().Clear();
}

void TTracePage::LoadSettings(const platform::IniFile& ini) {
    TraceTools->SetFilterText(
        QString::fromStdString(ini.ReadString(TracePageSection, TraceFilterKey, "")));
}

void TTracePage::SaveSettings(platform::IniFile& ini) const {
    // FilterText is the filter applied, so a text in the line that does not parse is not stored.
    ini.WriteString(TracePageSection, TraceFilterKey, TraceTools->FilterText().toStdString());
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_trace_page.cpp"
