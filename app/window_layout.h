#pragma once

#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QHeaderView;
class QSplitter;
class QTabWidget;
class QWidget;

// The arrangement the user leaves the window in: its size (and whether it is maximised),
// the splitter between the pages and the "Transmit" group, the page shown, the column
// widths of the lists registered with AddColumns, the sizes of the splitters registered
// with AddSplitter and the choices of the combo boxes registered with AddChoice (by their
// index). Kept in section [Window] of the INI file,
// so the adapters' sections stay as they are:
//
//     [Window]
//     Width=1024
//     Height=720
//     Maximized=0
//     Splitter=412,180
//     SignalsSplitter=180,270
//     Page=1
//     TableColumns=72,36,240,60,60,70,160
//     TraceTime=2
//
// A value that is missing or does not fit (a wrong count of numbers, a size out of range, a
// hidden page) leaves that part as the window lays it out by itself.
class TWindowLayout {
public:
    TWindowLayout(QWidget& window, QSplitter& splitter, QTabWidget& pages);

    // The widths of `header`'s sections under `key`.
    void AddColumns(std::string key, QHeaderView& header);
    // The sizes of another splitter's parts under `key` (one on a page, say). A splitter that
    // was not shown in this run has no sizes of its own yet: its key is left as it is.
    void AddSplitter(std::string key, QSplitter& splitter);
    // The item chosen in `combo` under `key`.
    void AddChoice(std::string key, QComboBox& combo);

    // Before the window is shown: its size, within the screen it opens on.
    void RestoreSize(const std::string& iniFileName);
    // Makes the window, frame included, no larger than the available area of its screen
    // (a saved size, or the designed one, may be larger at a high scale factor) and centres
    // it there. A maximised window is the screen's already.
    void FitToScreen();
    // Once it is shown and laid out: the splitter, the page, the column widths and the
    // choices.
    void RestoreArrangement(const std::string& iniFileName);
    // Writes every part; 0 or the errno value of the first failed write.
    int Save(const std::string& iniFileName) const;

private:
    QWidget& Window;
    QSplitter& Splitter;
    QTabWidget& Pages;
    std::vector<std::pair<std::string, QHeaderView*>> Columns;
    struct TSplitter {
        std::string Key;
        QSplitter* Splitter = nullptr;
        const bool* Shown = nullptr; // kept by a watcher the splitter owns
    };
    std::vector<TSplitter> Splitters;
    std::vector<std::pair<std::string, QComboBox*>> Choices;
};
