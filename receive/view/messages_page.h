#pragma once

#include "protocols/frame_decoder.h"
#include "receive/frame_filter.h"
#include "receive/receive_channel.h"
#include "receive/trace_list.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QTableView;
class QTimer;

// The rows of the Messages page: the J1939 and ISO-TP messages put together from the trace's
// frames, one row each.
class TMessagesModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum EColumn { Time, Direction, Protocol, Addresses, Length, Decode, Bytes, ColumnCount };
    // Rows kept at most; the oldest leave first.
    static constexpr int MaxRows = 100000;

    explicit TMessagesModel(QObject* parent = nullptr);

    // Decodes the trace entries from the next one not read yet to the list's end (the
    // entries passing `filter` only) and adds the messages they complete or end as rows.
    // A list that was cleared (or lost its oldest entries before they were read) starts the
    // decoders afresh. Gives the rows added.
    int ReadFrom(const TPelmoraTraceList& list, const TFrameFilter& filter);
    void Clear();

    QString Text(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct TRow {
        protocols::TProtocolMessage Message;
        uint8_t Direction = 0;
    };
    void Restart();

    std::vector<TRow> Rows;
    protocols::TFrameDecoder Decoder;
    std::vector<protocols::TProtocolMessage> Ended;
    std::vector<TPelmoraTraceItem> Chunk;
    int64_t Next = 0;     // the number of the next trace entry to read
    uint64_t Removed = 0; // the list's removals when it was last read
    TFrameFilter LastFilter;
};

// The Messages page: a table of the messages (time of the first frame, direction,
// protocol, addresses, length, the decoded service or PGN, the bytes), read from the trace
// list four times a second while the page is shown. It follows the Trace page's filter: a new
// filter reads the trace again from its first entry.
class TMessagesPage : public QWidget, public IReceivePage {
    Q_OBJECT

public:
    using FilterSource = std::function<TFrameFilter()>;

    // Reads the trace list of `channel` (nullptr: none yet; Bind follows); `filter` gives
    // the Trace page's filter.
    TMessagesPage(QWidget* parent, IReceiveChannel* channel, FilterSource filter);

    // Reads the trace list of `channel` (nullptr: none).
    void Bind(IReceiveChannel* channel) override;
    // Reads `list`: a channel's, or a capture's read from a file (nullptr: none). Another
    // list than before starts the rows again.
    void ShowTrace(TPelmoraTraceList* list) { List = list; }

    TMessagesModel& Model() { return *Rows; }
    // Reads what is new now (the timer does it while the page is shown).
    void Refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TPelmoraTraceList* List = nullptr;
    FilterSource Filter;
    TMessagesModel* Rows;
    QTableView* Table;
    QTimer* Timer;
    TPelmoraTraceList* LastList = nullptr;
};
