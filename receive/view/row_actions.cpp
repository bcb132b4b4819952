#include "receive/view/row_actions.h"

#include "logfiles/candump_format.h"
#include "logfiles/log_record.h"

#include <QApplication>
#include <QClipboard>
#include <QMenu>

void TRowActions::AddTo(QMenu& menu, const std::vector<TCanFrame>& frames) {
    if (frames.empty())
        return;
    const TCanFrame frame = frames.front();
    connect(menu.addAction(QStringLiteral("Add to transmit list")), &QAction::triggered, this,
            [this, frame] { emit AddToTransmitList(frame); });
    if (CanSendNow && CanSendNow()) {
        connect(menu.addAction(QStringLiteral("Send now")), &QAction::triggered, this,
                [this, frame] { emit SendNow(frame); });
    }
    const QString caption = frames.size() == 1 ? QStringLiteral("Copy as candump line")
                                               : QStringLiteral("Copy as candump lines");
    connect(menu.addAction(caption), &QAction::triggered, this, [frames] {
        QString text;
        for (const TCanFrame& each : frames)
            text += CandumpLine(each) + QLatin1Char('\n');
        QApplication::clipboard()->setText(text);
    });
}

QString TRowActions::CandumpLine(const TCanFrame& frame) {
    TLogRecord record;
    record.Frame = frame;
    record.Seconds = frame.WallUs / 1000000;
    record.Microseconds = static_cast<int32_t>(frame.WallUs % 1000000);
    if (record.Microseconds < 0) { // before 1970
        record.Microseconds += 1000000;
        --record.Seconds;
    }
    record.Interface = "can0";
    TCandumpFormat format;
    std::string line(format.MaxFrameChars(), '\0');
    char* end = format.Frame(line.data(), record);
    line.resize(static_cast<size_t>(end - line.data()));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return QString::fromStdString(line);
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_row_actions.cpp"
