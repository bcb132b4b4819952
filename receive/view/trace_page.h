#pragma once

#include "receive/receive_channel.h"
#include "receive/trace_time.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QVBoxLayout;
class TFrameDetailsPane;
class TPelmoraTraceList;
class TTracePageTools;
class TTraceView;
namespace platform {
class IniFile;
}

// The Trace page: the list of the bound channel's trace entries (mTrace) in its group with
// the tools above it (filter line, time form, find bar) and the details pane of the current
// line below it, and beside it "Autoscroll" and "Clear trace". It is bound to the channel
// shown, or shows a capture read from a file with that file's times, and keeps its filter
// in the INI file under [TracePage].
class TTracePage : public QWidget, public IReceivePage {
    Q_OBJECT

public:
    // `channel` may be nullptr (none yet): Bind follows.
    explicit TTracePage(QWidget* parent, IReceiveChannel* channel = nullptr);

    // Shows `channel`'s trace list (nullptr: none); the rows start again from its entries.
    void Bind(IReceiveChannel* channel) override;
    // Shows `list`, a capture read from a file, with the file's own times: `clock` places
    // its entries' ticks on the wall clock. Bind and then Refresh give the live list and
    // its times back.
    void ShowCapture(TPelmoraTraceList* list, const TTraceClock& clock);
    // The live times again (after a capture), and the bound list's entries shown afresh.
    void Refresh();

    // Shows the entries traced since the last call, scrolled to the newest while
    // Autoscroll is ticked; entries the list dropped at its limit leave the top.
    void Update();
    // Empties the list shown and the rows.
    void Clear();
    // The entries the list holds now (before a channel opens).
    int EntryCount() const;
    // The channel just opened: the `entriesBefore` entries held before its opening go, and
    // the rows and the time start again with what it received since.
    void ChannelOpened(int entriesBefore);

    void LoadSettings(const platform::IniFile& ini);
    void SaveSettings(platform::IniFile& ini) const;

    bool Autoscroll() const { return AutoscrollOn; }
    // The list shown: the bound channel's, or a capture's.
    TPelmoraTraceList* TraceList() const { return List; }
    TTraceView* View() const { return mTrace; }
    TTracePageTools* Tools() const { return TraceTools; }
    TFrameDetailsPane* Details() const { return TraceDetails; }
    QPushButton* ClearButton() const { return btClearTrace; }
    QCheckBox* AutoscrollBox() const { return cbTraceAutoscroll; }
    // The column of buttons beside the list ("Autoscroll", "Clear trace") and the group
    // holding the list, where the trace files' buttons and status join them.
    QVBoxLayout* ButtonColumn() const { return lyPanel5; }
    QGroupBox* ListGroup() const { return GroupBox3; }

private:
    TPelmoraTraceList* List = nullptr;
    std::optional<TTraceClock> LiveClock; // kept while a capture is shown with its own
    bool AutoscrollOn = true;
    QGroupBox* GroupBox3 = nullptr;
    TTraceView* mTrace = nullptr;
    TTracePageTools* TraceTools = nullptr;
    TFrameDetailsPane* TraceDetails = nullptr;
    QVBoxLayout* lyPanel5 = nullptr;
    QCheckBox* cbTraceAutoscroll = nullptr;
    QPushButton* btClearTrace = nullptr;
};
