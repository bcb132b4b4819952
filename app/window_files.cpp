/*
 * Gathers the adapters' send lists for TProgramFiles and turns the problems it reports into boxes,
 * stderr lines or a question. What goes wrong before the window shows waits in StartMessages until
 * ReportAtStart empties it. An INI error has to be noted before Started, which hands it on. Both
 * saves share Saved, so once one has gone through the other does nothing.
 */
#include "app/window_files.h"

#include "adapters/adapter_custom.h"
#include "ui/message_boxes.h"

#include <QString>

#include <cstdio>

namespace {

void AddSendLists(CAdapterCustom& adapter, std::vector<TCanSendList*>& lists) {
    for (int i = 0; i < adapter.GetChannelCount(); ++i) {
        if (TCanSendList* list = adapter.GetSendList(i))
            lists.push_back(list);
    }
}

std::vector<TCanSendList*> SendListsOf(const std::vector<CAdapterCustom*>& adapters) {
    std::vector<TCanSendList*> lists;
    for (CAdapterCustom* adapter : adapters)
        AddSendLists(*adapter, lists);
    return lists;
}

// A message on one line of stderr, for a user who started the program from a terminal.
void PrintLine(std::string text) {
    for (char& c : text) {
        if (c == '\r' || c == '\n')
            c = ' ';
    }
    std::fprintf(stderr, "PelmoraCanMonitor: %s\n", text.c_str());
    std::fflush(stderr);
}

} // namespace

TWindowFiles::TWindowFiles(QWidget& window, const std::string& programDir,
                           const std::string& iniFileName)
    : Window(window), Files(programDir, iniFileName) {}

void TWindowFiles::NoteIniError(int error) {
    if (IniLoadError == 0)
        IniLoadError = error;
}

bool TWindowFiles::SettingsWritable() const {
    return Files.OwnsFolder() && IniLoadError == 0;
}

void TWindowFiles::Started(CAdapterCustom* adapter) {
    std::vector<TCanSendList*> lists;
    if (adapter)
        AddSendLists(*adapter, lists);
    // Assigns rather than appends, so a Tell with atStart belongs after this call. A null adapter
    // passes no lists, but the INI error is still handed over.
    StartMessages = Files.Started(IniLoadError, lists);
}

void TWindowFiles::ListsAdded(CAdapterCustom& adapter) {
    std::vector<TCanSendList*> lists;
    AddSendLists(adapter, lists);
    for (const std::string& message : Files.ListsAdded(lists))
        ShowError(message);
}

void TWindowFiles::Tell(const std::string& message, bool atStart) {
    if (atStart)
        StartMessages.push_back(message);
    else
        ShowError(message);
}

void TWindowFiles::ReportAtStart() {
    // Taken out before the first box opens, so a message kept while a box is up waits for the next
    // call instead of changing the vector being walked.
    const std::vector<std::string> messages = std::move(StartMessages);
    StartMessages.clear();
    for (const std::string& message : messages) {
        PrintLine(message);
        ShowError(message);
    }
}

bool TWindowFiles::SaveAsking(const std::vector<CAdapterCustom*>& adapters) {
    if (Saved || adapters.empty())
        return true;
    const std::vector<std::string> problems = Files.Save(adapters, SendListsOf(adapters));
    // Set before the question, so a save that comes while the box is up, or after a Yes, returns
    // early.
    Saved = true;
    if (problems.empty())
        return true;
    const QString question = QString::fromStdString(TProgramFiles::ExitQuestion(problems));
    if (TMessageBoxes::Current().AskYesNo(&Window, question))
        return true;
    Saved = false; // the next close tries again
    return false;
}

void TWindowFiles::SaveQuietly(const std::vector<CAdapterCustom*>& adapters) {
    if (Saved || adapters.empty())
        return;
    Saved = true;
    // The note is an addition: Save is called below whether or not the folder is owned.
    if (!Files.OwnsFolder())
        PrintLine(Files.NotSavedNote());
    for (const std::string& problem : Files.Save(adapters, SendListsOf(adapters)))
        PrintLine(problem);
}

void TWindowFiles::ShowError(const std::string& message) {
    TMessageBoxes::Current().ShowError(&Window, QString::fromStdString(message));
}
