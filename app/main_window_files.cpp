// The main window's part in keeping the files beside the program: the messages at start, the
// save at a close with its question, and the save when the window goes without one.
#include "adapters/adapter_custom.h"
#include "app/main_window.h"
#include "app/program_files.h"
#include "ui/message_boxes.h"

#include <cstdio>

namespace {

void AddSendLists(CAdapterCustom& adapter, std::vector<TCanSendList*>& lists) {
    for (int i = 0; i < adapter.GetChannelCount(); ++i) {
        if (TCanSendList* list = adapter.GetSendList(i))
            lists.push_back(list);
    }
}

} // namespace

std::vector<TCanSendList*> TfmMain::AdapterSendLists() const {
    std::vector<TCanSendList*> lists;
    if (CurrentAdapter)
        AddSendLists(*CurrentAdapter, lists);
    return lists;
}

std::vector<CAdapterCustom*> TfmMain::CreatedAdapters() const {
    return AdapterFactory ? AdapterFactory->CreatedAdapters() : std::vector<CAdapterCustom*>{};
}

std::vector<TCanSendList*> TfmMain::AllSendLists() const {
    std::vector<TCanSendList*> lists;
    for (CAdapterCustom* adapter : CreatedAdapters())
        AddSendLists(*adapter, lists);
    return lists;
}

namespace {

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

void TfmMain::ReportFileProblemsAtStart() {
    const std::vector<std::string> messages = std::move(StartFileMessages);
    StartFileMessages.clear();
    for (const std::string& message : messages) {
        PrintLine(message);
        ShowError(message);
    }
}

bool TfmMain::SaveFilesAsking() {
    if (FilesSaved || !CurrentAdapter || !Files)
        return true;
    const std::vector<std::string> problems = Files->Save(CreatedAdapters(), AllSendLists());
    FilesSaved = true;
    if (problems.empty())
        return true;
    QString question = QString::fromStdString(TProgramFiles::ExitQuestion(problems));
    if (TMessageBoxes::Current().AskYesNo(this, question))
        return true;
    FilesSaved = false; // the next close tries again
    return false;
}

void TfmMain::SaveFilesQuietly() {
    if (FilesSaved || !CurrentAdapter || !Files)
        return;
    FilesSaved = true;
    if (!Files->OwnsFolder())
        PrintLine(Files->NotSavedNote());
    for (const std::string& problem : Files->Save(CreatedAdapters(), AllSendLists()))
        PrintLine(problem);
}
