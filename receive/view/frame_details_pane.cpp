/*
 * Shows one frame as read-only text in a fixed font and renews it when the current row of a
 * followed view changes. Both Follow overloads listen to the view's selection model, turn the row
 * into a TCanFrame with a list of time fields, and end in ShowFrame, which adds the decoded
 * message. A view needs its model before Follow is called, because Qt gives it a new selection
 * model when a model is set.
 */
#include "receive/view/frame_details_pane.h"

#include "receive/frame_details.h"
#include "receive/pelmora_table.h"
#include "receive/view/frame_table_view.h"
#include "receive/view/trace_view.h"

#include <QFontDatabase>

TFrameDetailsPane::TFrameDetailsPane(QWidget* parent) : QPlainTextEdit(parent) {
    setObjectName(QStringLiteral("FrameDetails"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::ClickFocus); // Tab goes past it
    // Nine text lines high at most, frame included. It must stay after setFont, since the line
    // height comes from the font in use.
    setMaximumHeight(fontMetrics().lineSpacing() * 9);
}

void TFrameDetailsPane::ShowFrame(const TCanFrame& frame,
                                  const std::vector<std::string>& timeFields) {
    // DescribeMessage may be unset, and calling an empty std::function throws, so the message is
    // then an empty string.
    const std::string message = DescribeMessage ? DescribeMessage(frame) : std::string();
    setPlainText(QString::fromStdString(FrameDetailsText(frame, timeFields, message)));
}

void TFrameDetailsPane::Follow(TTraceView& view) {
    connect(view.selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, &view](const QModelIndex& current) {
                TTraceModel& model = view.TraceModel();
                const int64_t number = current.isValid() ? model.EntryOfRow(current.row()) : -1;
                // Without a current row, or without a list, the item stays empty and the pane is
                // cleared below instead of keeping the previous frame.
                const std::optional<TPelmoraTraceItem> item =
                    number >= 0 && model.TraceList() ? model.TraceList()->GetItem(number)
                                                     : std::nullopt;
                if (!item) {
                    clear();
                    return;
                }
                std::vector<std::string> times;
                for (TTraceTimeMode mode :
                     {TTraceTimeMode::Tick, TTraceTimeMode::SinceOpen, TTraceTimeMode::WallClock,
                      TTraceTimeMode::DeltaLine, TTraceTimeMode::DeltaPerId}) {
                    times.push_back(model.TimeField(mode, *item, number));
                }
                // The time since the mark has a meaning only once a mark is set: five time fields
                // without it, six with it.
                if (model.HasTimeMark()) {
                    times.push_back(model.TimeField(TTraceTimeMode::SinceMark, *item, number));
                }
                ShowFrame(item->ToFrame(), times);
            });
}

void TFrameDetailsPane::Follow(TListViewFrameTable& view) {
    connect(view.selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this, &view](const QModelIndex& current) {
                const TPelmoraTableItem* item =
                    current.isValid() ? view.Rows().RowAt(current.row()) : nullptr;
                if (!item) {
                    clear();
                    return;
                }
                // The row holds no frame as such, so one is put together from its latest values.
                // Receive count and period go along as extra fields, for example "count: 12" and
                // "period: 100 ms".
                TCanFrame frame;
                frame.Id = item->Id;
                frame.IsStandard = item->IsStandard;
                frame.IsRequest = item->IsRequest;
                frame.Dlc = item->Dlc;
                frame.Data = item->Data;
                frame.TimeStamp = item->LastTimeStamp;
                frame.WallUs = item->LastWallUs;
                ShowFrame(frame, {"ts: " + std::to_string(item->LastTimeStamp),
                                  "count: " + std::to_string(item->Count),
                                  "period: " + std::to_string(item->Period) + " ms"});
            });
}

// The meta-object code of the header's classes, compiled with this file.
#include "moc_frame_details_pane.cpp"
