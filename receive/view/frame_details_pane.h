#pragma once

#include "core/can_frame.h"

#include <QPlainTextEdit>

#include <functional>
#include <string>
#include <vector>

class TListViewFrameTable;
class TTraceView;

// The details pane under the Trace and the Table page: the selected line's frame taken
// apart (FrameDetailsText), following the current row as the mouse or the keyboard moves
// it. Empty while no row is current.
class TFrameDetailsPane : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TFrameDetailsPane(QWidget* parent = nullptr);

    // The decoded message of a frame: its name and every signal's value and unit, one line
    // each; empty without one. The window sets it from the loaded DBC files.
    std::function<std::string(const TCanFrame&)> DescribeMessage;

    // Follows the current row of `view`: the Trace page's time forms side by side.
    void Follow(TTraceView& view);
    // Follows the current row of the Table page: its last frame.
    void Follow(TListViewFrameTable& view);

    void ShowFrame(const TCanFrame& frame, const std::vector<std::string>& timeFields);
};
