#pragma once

#include "receive/receive_channel.h"
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QPushButton;
class TFrameDetailsPane;
class TListViewFrameTable;
class TPelmoraTable;
class TTablePageTools;
namespace platform {
class IniFile;
}

// The Table page: the list of the bound channel's receive table (TableView) with its filter
// line above and the details pane of the current row below it, and beside it "Clear table".
// It is bound to the channel shown, or shows a capture's table read from a file with the
// time since a row's last frame measured from that file's last frame, and keeps its filter
// in the INI file under [TablePage].
class TTablePage : public QWidget, public IReceivePage {
    Q_OBJECT

public:
    // `channel` may be nullptr (none yet): Bind follows.
    explicit TTablePage(QWidget* parent, IReceiveChannel* channel = nullptr);
    // Detaches the list from the table bound.
    ~TTablePage() override;

    // Shows `channel`'s receive table (nullptr: none), its rows read afresh (while the
    // channel is open, by the thread that fills the table).
    void Bind(IReceiveChannel* channel) override;
    // Shows `table`, a capture's table, the time since a row's last frame measured from
    // `now` (the tick of the file's last frame). RestoreLiveClock and Bind give the live
    // table and its time back.
    void ShowCapture(TPelmoraTable* table, uint32_t now);
    void RestoreLiveClock();
    // Empties the table (while the channel is open, by the thread that fills it).
    void Clear();

    void LoadSettings(const platform::IniFile& ini);
    void SaveSettings(platform::IniFile& ini) const;

    // The table shown: the bound channel's, or a capture's.
    TPelmoraTable* ShownTable() const { return Table; }
    TListViewFrameTable* View() const { return TableView; }
    TTablePageTools* Tools() const { return TableTools; }
    TFrameDetailsPane* Details() const { return TableDetails; }
    QPushButton* ClearButton() const { return btClearTable; }

private:
    IReceiveChannel* Channel = nullptr;
    TPelmoraTable* Table = nullptr;
    std::optional<std::function<uint32_t()>> LiveClock; // kept while a capture is shown
    TListViewFrameTable* TableView = nullptr;
    TTablePageTools* TableTools = nullptr;
    TFrameDetailsPane* TableDetails = nullptr;
    QPushButton* btClearTable = nullptr;
};
