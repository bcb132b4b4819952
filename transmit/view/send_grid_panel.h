#pragma once

#include "core/can_frame.h"
#include "transmit/view/signal_fill.h"
#include "ui/batched_handover.h"

#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAction;
class QKeySequence;
class QMenu;
class QPainter;
class QPushButton;
class QRect;
class QTableWidget;
class QTimer;

class ITransmitChannel;
class TCanSendItem;
class TCanSendList;
class TSendGrid;
struct TSendCountRelay;

// The content of the window's "Transmit" group: the owner-drawn grid sgSend with one row per
// entry of the shown channel's transmit list, the command buttons beside it (Panel3), the
// grid's pop-up menu and the timer that ends the pressed look of a Send button. It is bound
// to the channel shown (Bind) and asks nothing of the window that places it: its boxes and
// the transmit dialog have the panel's window as their parent.
//
// Rows are counted as the grid shows them: row 0 is the header, entry i is row i + 1.
class TSendGridPanel : public QWidget {
    Q_OBJECT

public:
    // Shows `channel` (nullptr: none yet), as channel 0 of a one-channel adapter.
    explicit TSendGridPanel(QWidget* parent = nullptr, ITransmitChannel* channel = nullptr);
    ~TSendGridPanel() override;

    // Shows `channel`'s transmit list (nullptr: none; the rows stay as they were), as the
    // channel `index` (from 0) of an adapter with one channel or, `multiChannel`, several:
    // its entries' counts are told by that index, and a closed channel is named by its
    // number. The channel outlives the binding.
    void Bind(ITransmitChannel* channel, int index = 0, bool multiChannel = false);
    // How the transmit dialog fills the data from signal values, asked for each time a
    // dialog opens; unset or giving an empty fill, the dialog offers none.
    using TSignalFillSource = std::function<TSignalFill()>;
    void SetSignalFillSource(TSignalFillSource source) { SignalFillSource = std::move(source); }
    // The bound channel's transmit list (nullptr: none), and whether the channel is open.
    TCanSendList* SendList() const;
    bool ChannelOpen() const;
    // Sends `frame` once, now, in its own format (a row menu's "Send now"); a channel that
    // cannot send it is said in a box.
    void SendFrameNow(const TCanFrame& frame);

    // Rebuilds the rows from the shown channel's list; installs every entry's Tag and
    // OnCountChanged.
    void UpdateSendGrid();
    // An entry's count changed; callable on any thread. The counts of one turn of the
    // window's event loop reach the grid together, the newest per entry.
    void SendItemCountChanged(int32_t count, uint32_t tag);

    // Sends the selected entry once, whatever its type (the window's Ctrl+Return); with the
    // channel closed it says so, as its Send button does.
    void SendSelectedItem();
    // Appends a Single entry sending `frame` (its identifier, format, length and data) and
    // opens the entry dialog on it; a cancelled dialog takes the entry out again.
    void AddFrameEntry(const TCanFrame& frame);

    void AddSendItem();
    void EditSendItem();
    void RemoveSendItem();
    void CopySendItem();
    void MoveSendItemUp();
    void MoveSendItemDown();
    // The selected entries as lines of the transmit-list file on the clipboard (Ctrl+C), and
    // the entries of such lines appended to the list (Ctrl+V).
    void CopyEntriesToClipboard();
    void PasteEntriesFromClipboard();
    // Space: the selected periodic and on-request entries all active, or, when they all
    // are already, all inactive.
    void ToggleSelectedActive();
    // The buttons of the window's hidden gbCustomPanel1 ("RF", "LF", "RR", "LR"): they send
    // nothing and only say so while the channel is closed.
    void btSendHardCode1Click();

    // The grid row of the last press that was not on an entry's "Active" cell; -1 otherwise.
    int ClickedRow() const { return FClickedRow; }
    // The grid row whose Send button is drawn pressed; 0 = none.
    int PressedSendRow() const { return FPressedSendRow; }

    static constexpr int ColumnCount = 8;
    static constexpr int RowHeight = 22;
    static const char* ColumnCaption(int col);
    // The column's least width.
    static int ColumnWidth(int col);
    // Its width as laid out first: ColumnWidth(col) or, where the grid's font needs more,
    // enough for the widest text the column shows ("OnRequest", a 29-bit identifier, 8 data
    // bytes).
    int FittingColumnWidth(int col) const;

    QTableWidget* sgSend = nullptr;
    QWidget* Panel3 = nullptr;
    QPushButton* btAdd = nullptr;
    QPushButton* btEdit = nullptr;
    QPushButton* btDelete = nullptr;
    QPushButton* btCopy = nullptr;
    QPushButton* btUp = nullptr;
    QPushButton* Button2 = nullptr;
    QMenu* pmSendList = nullptr;
    QAction* Resetcounters1 = nullptr;
    QTimer* tmSendUpdate = nullptr;

    QPixmap CheckOffBitmap;
    QPixmap CheckOnBitmap;
    int CheckBitmapWidth = 0;
    int CheckBitmapHeight = 0;

private:
    friend class TSendGridDelegate;

    void InitSendGrid();
    void sgSendDrawCell(QPainter& painter, int col, int row, const QRect& rect) const;
    void DrawSendButton(QPainter& painter, const QRect& rect, bool pressed, bool enabled) const;
    void sgSendMouseDown(Qt::MouseButton button, const QPoint& pos);
    void sgSendDblClick();
    void tmSendUpdateTimer();
    void ReportChannelClosed();
    void Resetcounters1Click();
    struct TCountChange {
        uint32_t Tag;
        int32_t Count;
    };
    void ApplyCountChanged(int32_t count, uint32_t tag);
    // Index of the selected entry, or -1 when no entry is selected.
    int SelectedIndex() const;
    // The indices of the selected entries in ascending order; the current entry when no
    // row is selected.
    std::vector<int> SelectedIndices() const;
    void AddGridShortcut(const QKeySequence& key, void (TSendGridPanel::*slot)());
    bool IsStandardMode() const;
    TSignalFill SignalFill() const;
    QWidget* DialogParent() const { return window(); }

    ITransmitChannel* Channel = nullptr;
    int ChannelIndex = 0;
    bool MultiChannel = false;
    TSignalFillSource SignalFillSource;
    std::shared_ptr<TSendCountRelay> CountRelay;
    std::unique_ptr<TBatchedHandover<uint32_t, TCountChange>> Counts; // by entry Tag
    TSendGrid* Grid = nullptr;
    int FClickedRow = -1;
    int FPressedSendRow = 0;
};
