/*
 * Decides which of the program's files may be written and words what went wrong with them. Started
 * keeps the INI file's load error and, through ListsAdded, each list's; Save looks these up and
 * refuses a file that was not read. Started therefore has to run before Save, and ListsAdded for
 * lists that come later. Folder ownership gates both the removal of temporary files and all
 * saving.
 */
#include "app/program_files.h"

#include "adapters/adapter_custom.h"
#include "platform/file_io.h"
#include "platform/folder_lock.h"
#include "transmit/can_send_list.h"

namespace {

constexpr char LockFileName[] = "PelmoraCanMonitor.lock";

} // namespace

// The lock's path is joined without a separator, so programDir must end with one: "/opt/monitor/"
// gives "/opt/monitor/PelmoraCanMonitor.lock".
TProgramFiles::TProgramFiles(const std::string& programDir, std::string iniFileName)
    : Dir(programDir), IniFileName(std::move(iniFileName)),
      Lock(std::make_unique<platform::FolderLock>(programDir + LockFileName)) {}

// Defined here because the header only declares FolderLock, and unique_ptr needs the complete type
// to delete it.
TProgramFiles::~TProgramFiles() = default;

bool TProgramFiles::OwnsFolder() const {
    return Lock->IsOwner();
}

std::vector<std::string> TProgramFiles::Started(int iniError,
                                                const std::vector<TCanSendList*>& lists) {
    std::vector<std::string> messages;
    // Only the owner removes leftovers: a temporary file seen by another monitor may belong to a
    // save the owner is making right now.
    if (!OwnsFolder()) {
        messages.push_back("Another PelmoraCanMonitor uses the files in this folder (" + Dir +
                           ").\nThis one will not save its settings or its transmit list; "
                           "it works otherwise.");
    } else {
        platform::RemoveLeftoverTempFiles(IniFileName);
    }
    IniLoadError = iniError;
    if (iniError != 0)
        messages.push_back("Cannot read the settings file " + IniFileName + ": " +
                           platform::FileErrorText(iniError) +
                           ".\nThe settings start with their defaults, and the file is left "
                           "as it is.");
    // ListsAdded only appends, so the clearing is done here; a later ListsAdded keeps the errors
    // of the earlier lists.
    ListLoadErrors.clear();
    for (std::string& message : ListsAdded(lists))
        messages.push_back(std::move(message));
    return messages;
}

std::vector<std::string> TProgramFiles::ListsAdded(const std::vector<TCanSendList*>& lists) {
    std::vector<std::string> messages;
    for (TCanSendList* list : lists) {
        if (!OwnsFolder())
            list->SetPersistent(false);
        else
            platform::RemoveLeftoverTempFiles(list->GetFileName());
    }
    for (TCanSendList* list : lists) {
        const int error = list->GetLoadError();
        // Success is recorded too. The pointer is only compared, never followed, and the last
        // entry for it counts in Save: (list, 13) followed by (list, 0) means readable.
        ListLoadErrors.emplace_back(list, error);
        if (error == 0) {
            if (std::string notes = list->LoadNotesText(); !notes.empty())
                messages.push_back(std::move(notes));
            continue;
        }
        // The list is empty now, so saving itself at destruction would overwrite the file that
        // could not be read.
        list->SetPersistent(false);
        messages.push_back("Cannot read the transmit list file " + list->GetFileName() + ": " +
                           platform::FileErrorText(error) +
                           ".\nThe transmit list starts empty, and the file is left as it is.");
    }
    return messages;
}

std::vector<std::string> TProgramFiles::Save(CAdapterCustom& adapter,
                                             const std::vector<TCanSendList*>& lists) {
    return Save(std::vector<CAdapterCustom*>{&adapter}, lists);
}

std::vector<std::string> TProgramFiles::Save(const std::vector<CAdapterCustom*>& adapters,
                                             const std::vector<TCanSendList*>& lists) {
    std::vector<std::string> problems;
    if (!OwnsFolder())
        return problems; // said at start
    auto unreadAtStart = [](int error) {
        return "it could not be read at start (" + platform::FileErrorText(error) + ")";
    };
    if (IniLoadError != 0) {
        problems.push_back("Cannot save the settings to " + IniFileName + ": " +
                           unreadAtStart(IniLoadError) + ".");
    } else {
        // All adapters write to the same file, so the first failure ends the loop with one
        // message; the lists below are still saved.
        for (CAdapterCustom* adapter : adapters) {
            if (const int error = adapter->SaveSettings(IniFileName); error != 0) {
                problems.push_back("Cannot save the settings to " + IniFileName + ": " +
                                   platform::FileErrorText(error) + ".");
                break;
            }
        }
    }
    for (TCanSendList* list : lists) {
        int loadError = 0;
        for (const auto& [known, error] : ListLoadErrors) {
            if (known == list)
                loadError = error;
        }
        // Tested before IsPersistent: ListsAdded has made such a list non-persistent, and in the
        // other order it would be skipped without a message.
        if (loadError != 0) {
            problems.push_back("Cannot save the transmit list to " + list->GetFileName() + ": " +
                               unreadAtStart(loadError) + ".");
            continue;
        }
        if (!list->IsPersistent())
            continue; // a list that keeps no file of its own
        // A list that fails stays persistent, so a repeated Save tries it again but passes over
        // those already written.
        if (const int error = list->Save(); error != 0)
            problems.push_back("Cannot save the transmit list to " + list->GetFileName() + ": " +
                               platform::FileErrorText(error) + ".");
        else
            list->SetPersistent(false); // saved: the destruction need not write it again
    }
    return problems;
}

std::string TProgramFiles::ExitQuestion(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems)
        text += problem + "\n";
    return text + "Exit anyway?";
}

std::string TProgramFiles::NotSavedNote() const {
    return "The settings and the transmit list are not saved: another PelmoraCanMonitor uses "
           "the files in this folder (" +
           Dir + ").";
}
