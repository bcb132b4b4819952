#pragma once

#include "protocols/frame_decoder.h"
#include "receive/find_query.h"
#include "receive/frame_filter.h"
#include "receive/receive_channel.h"
#include "receive/trace_list.h"

#include <QAbstractTableModel>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

class QTableView;
class TFindBar;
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
    // Whether the message of `row` is one `query` looks for: its identifier, a run of its
    // bytes, or a text in its protocol, addresses or decode (letter case ignored).
    bool Matches(int row, const TFindQuery& query) const;
    // Rows are numbered from the first one after the last Clear, so that a number stays with
    // its message while the oldest rows leave: row 0 has number FirstNumber().
    int64_t FirstNumber() const { return DroppedRows; }
    // Counts the Clears: numbers before one mean other messages.
    uint64_t Clears() const { return ClearCount; }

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
    int64_t DroppedRows = 0;
    uint64_t ClearCount = 0;
};

// The Messages page: a table of the messages (time of the first frame, direction,
// protocol, addresses, length, the decoded service or PGN, the bytes), read from the trace
// list four times a second while the page is shown. It follows the Trace page's filter: a new
// filter reads the trace again from its first entry. Its find bar (the window's "Find..."
// while the page is shown, F3, Shift+F3) looks for an identifier, data bytes or a text as the
// Trace page's does, in steps of SearchStep rows, and selects and shows the row found.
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
    QTableView* Table() const { return View; }
    // Reads what is new now (the timer does it while the page is shown).
    void Refresh();

    // Rows a search looks at per step.
    static constexpr int SearchStep = 5000;
    // Shows the find bar and puts the cursor into its text.
    void ShowFind();
    // Starts a search from the current row, or from the first or last row without one.
    void FindNext();
    void FindPrevious();
    bool IsSearching() const;
    // "Row 12", "Not found", "Searching... 40 %" or a query's error.
    QString FindState() const;
    TFindBar* FindBar() const { return Find; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    TPelmoraTraceList* List = nullptr;
    FilterSource Filter;
    void StartSearch(bool forward);
    void RunSearchStep();

    TMessagesModel* Rows;
    QTableView* View;
    QTimer* Timer;
    TPelmoraTraceList* LastList = nullptr;
    TFindBar* Find;
    QTimer* SearchTimer;
    // New rows keep the last one in view, unless the user scrolled up or a row was found.
    bool Following = true;
    // The search under way, over row numbers Begin .. End-1 (see FirstNumber()).
    TFindQuery Query;
    bool Forward = true;
    int64_t Begin = 0;
    int64_t End = 0;
    int64_t Position = 0;
    int64_t Examined = 0;
    uint64_t SearchClears = 0;
    bool Searching = false;
};
