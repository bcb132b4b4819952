#pragma once

#include "app/program_files.h"

#include <memory>
#include <string>
#include <vector>

class CAdapterCustom;
class QWidget;
class TCanSendList;

// The window's part in keeping the files beside the program: what went wrong reading them
// at start (said once the window shows), the lists a kind chosen later reads, the save at a
// close with its question, and the save when the window goes without one (to stderr).
class TWindowFiles {
public:
    // `window`: the parent of the boxes.
    TWindowFiles(QWidget& window, const std::string& programDir, const std::string& iniFileName);

    // An INI file that could not be read at start (`error` not 0; the first one is kept):
    // nothing is written over it.
    void NoteIniError(int error);
    // Whether the settings may be written: the folder is this monitor's and the INI file
    // was read whole.
    bool SettingsWritable() const;

    // The bound kind's lists are read: what went wrong joins the messages at start.
    void Started(CAdapterCustom* adapter);
    // A kind chosen for the first time has just read its lists: what went wrong is shown.
    void ListsAdded(CAdapterCustom& adapter);
    // A problem to say: kept for the start while `atStart` (the window not shown yet), else
    // shown at once.
    void Tell(const std::string& message, bool atStart);
    // The window shows: the messages kept are printed on stderr and shown, one box each.
    void ReportAtStart();

    // Saves them at a close; when some cannot be saved, asks whether to exit anyway. False:
    // the window stays.
    bool SaveAsking(const std::vector<CAdapterCustom*>& adapters);
    // Saves them when the window goes without its close (a signal); problems go to stderr.
    void SaveQuietly(const std::vector<CAdapterCustom*>& adapters);

    TProgramFiles& Program() { return Files; }

private:
    void ShowError(const std::string& message);

    QWidget& Window;
    TProgramFiles Files;
    int IniLoadError = 0;
    std::vector<std::string> StartMessages;
    bool Saved = false;
};
