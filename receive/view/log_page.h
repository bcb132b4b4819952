#pragma once

#include "receive/receive_channel.h"
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>

class QPlainTextEdit;
class QPushButton;
class TBoundedLog;
class TLogger;

// The Log page: the bound channel's log lines (mLog, kept to the newest by TBoundedLog) and
// beside them "Clear log". The lines wait in the channel's log queue until Flush takes them.
class TLogPage : public QWidget, public IReceivePage {
    Q_OBJECT

public:
    // `channel` may be nullptr (none yet): Bind follows.
    explicit TLogPage(QWidget* parent, IReceiveChannel* channel = nullptr);
    ~TLogPage() override;

    // Takes the log lines of `channel` from now on (nullptr: none).
    void Bind(IReceiveChannel* channel) override;
    // Shows the lines the bound channel logged since the last call.
    void Flush();
    // Shows a line of the window's own (a file saved, a recording ended).
    void Add(const std::string& text);
    // Empties the page ("Clear log").
    void Clear();

    QPlainTextEdit* Edit() const { return mLog; }
    const TBoundedLog& Lines() const { return *Kept; }

private:
    TLogger* Logger = nullptr;
    QPlainTextEdit* mLog = nullptr;
    QPushButton* btClearLog = nullptr;
    std::unique_ptr<TBoundedLog> Kept;
};
