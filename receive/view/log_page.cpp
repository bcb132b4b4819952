/*
 * Log lines reach the text view by two paths that meet in the bounded log: Flush drains the bound
 * channel's queue into it, and Add puts in a line directly.
 */
#include "receive/view/log_page.h"

#include "core/logger.h"
#include "receive/receive_channel.h"
#include "receive/view/bounded_log.h"
#include "receive/view/page_font.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

TLogPage::TLogPage(QWidget* parent, IReceiveChannel* channel) : QWidget(parent) {
    setObjectName(QStringLiteral("tsLog"));
    auto* layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("lyLog"));
    mLog = new QPlainTextEdit(this);
    mLog->setObjectName(QStringLiteral("mLog"));
    mLog->setReadOnly(true);
    mLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLog->setFont(PageFont(11));
    layout->addWidget(mLog);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("Panel4"));
    auto* buttons = new QVBoxLayout(panel);
    buttons->setObjectName(QStringLiteral("lyPanel4"));
    buttons->setContentsMargins(0, 0, 0, 0);
    btClearLog = new QPushButton(QStringLiteral("Clear log"), panel);
    btClearLog->setObjectName(QStringLiteral("btClearLog"));
    buttons->addWidget(btClearLog);
    buttons->addStretch();
    layout->addWidget(panel);

    // Built over mLog, so the edit must exist first; Flush, Add and Clear then use Kept without a
    // null check.
    Kept = std::make_unique<TBoundedLog>(*mLog);
    connect(btClearLog, &QPushButton::clicked, this, [this] { Clear(); });
    Bind(channel);
}

// Defined here because the header only declares TBoundedLog, and deleting it through the
// unique_ptr needs the complete type.
TLogPage::~TLogPage() = default;

// Swaps only the source: lines already shown stay, and the log is not owned, so rebind before it
// goes.
void TLogPage::Bind(IReceiveChannel* channel) {
    Logger = channel ? channel->ChannelLog() : nullptr;
}

void TLogPage::Flush() {
    if (!Logger)
        return;
    TLogLines::TLine line;
    while (!Logger->IsEmpty() && Logger->PopFirst(line))
        Kept->Add(line.Text, line.Repeats);
}

void TLogPage::Add(const std::string& text) {
    Kept->Add(text);
}

void TLogPage::Clear() {
    Kept->Clear();
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_log_page.cpp"
