// The window's loading of DBC files: the files are read on a thread of their own while the
// window goes on, with a progress box ("Loading DBC files", shown when the loading takes
// longer than half a second) whose Stop button ends the loading and keeps the files loaded
// before.
#pragma once

#include "signals/signal_databases.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QProgressDialog;
class QTimer;
class QWidget;
class TDbcLoadJob;

class TDbcLoader : public QObject {
public:
    // Called on the window's thread when a loading ended, stopped or not.
    using TFinished = std::function<void(TDbcLoad load, bool atStart)>;

    TDbcLoader(QWidget* window, TFinished finished);
    ~TDbcLoader() override; // a loading still running is stopped

    // Starts reading `files` (the whole set the window is to hold); one still running is
    // stopped first. `atStart`: the files the INI file remembers.
    void Load(std::vector<std::string> files, bool atStart);
    bool Busy() const { return Job != nullptr; }
    // The progress box while a loading runs, else nullptr (for the tests).
    QProgressDialog* Progress() const;

private:
    void Poll();
    void CloseDialog();

    QWidget* Window;
    TFinished Finished;
    std::unique_ptr<TDbcLoadJob> Job;
    bool AtStart = false;
    QTimer* PollTimer;
    QPointer<QProgressDialog> Dialog;
};
