#pragma once

#include <memory>
#include <string>
#include <vector>

class CAdapterCustom;
class TCanSendList;
namespace platform {
class FolderLock;
}

// The files beside the program as one running monitor keeps them: the INI file and the
// transmit lists. It holds the folder's lock, so that a second monitor started in the same
// folder knows it and saves nothing; it removes the temporary files a killed save left;
// and it words every failure to read or save them, for the window's boxes or for stderr.
//
// A file that could not be read at start is never written: saving would replace what the
// user has in it with what the program did not read.
class TProgramFiles {
public:
    TProgramFiles(const std::string& programDir, std::string iniFileName);
    ~TProgramFiles();
    TProgramFiles(const TProgramFiles&) = delete;
    TProgramFiles& operator=(const TProgramFiles&) = delete;

    // False when another monitor holds this folder's files: this one then saves nothing.
    bool OwnsFolder() const;

    // Called once the adapter has read its settings (`iniError`, as LoadSettings returned
    // it) and its lists. Removes the leftovers of killed saves when this monitor owns the
    // folder, and stops every list that will not be saved from saving itself. Returns the
    // messages to show at start, one for each problem.
    std::vector<std::string> Started(int iniError, const std::vector<TCanSendList*>& lists);
    // The same for the lists of an adapter kind chosen later: the messages of the lists that
    // could not be read.
    std::vector<std::string> ListsAdded(const std::vector<TCanSendList*>& lists);

    // Saves the settings and the lists that may be saved. Returns one line for each that
    // could not be saved ("Cannot save ... to FILE: REASON."); empty when all went well.
    // A list saved here no longer saves itself at its destruction.
    std::vector<std::string> Save(CAdapterCustom& adapter, const std::vector<TCanSendList*>& lists);
    // The same for every adapter that was made (each keeps its own INI section).
    std::vector<std::string> Save(const std::vector<CAdapterCustom*>& adapters,
                                  const std::vector<TCanSendList*>& lists);

    // The question at exit when Save gave problems.
    static std::string ExitQuestion(const std::vector<std::string>& problems);
    // The note on stderr when the files are not saved because another monitor has them.
    std::string NotSavedNote() const;

private:
    std::string Dir;
    std::string IniFileName;
    std::unique_ptr<platform::FolderLock> Lock;
    int IniLoadError = 0;
    std::vector<std::pair<const TCanSendList*, int>> ListLoadErrors;
};
