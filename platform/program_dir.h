#pragma once

#include <string>

namespace platform {

// The folder the program keeps its files in, ending with "/": the INI file, the transmit
// list, the folder lock and the ports/ folder live here. Tests point it at a temporary
// folder.
//
// It is the directory of the running program file, as a portable copy or a build tree
// wants it, unless that directory may not be written and holds none of the program's
// files, as for a program installed in /usr/bin: then it is the user's configuration
// folder, $XDG_CONFIG_HOME/PelmoraCanMonitor/ (else ~/.config/PelmoraCanMonitor/), made
// when it is first asked for.
std::string ProgramDir();
void SetProgramDir(const std::string& dir); // a missing trailing "/" is added

// Where the files are kept and why, as --help and the About box say it.
struct TFilesFolder {
    std::string Dir;         // ends with "/"
    bool UserConfig = false; // the user's configuration folder, not the program's own
};

// The folder ProgramDir gives, without making it.
TFilesFolder FilesFolder();

// "Files: DIR (the program's folder)" or "Files: DIR (the user's configuration folder; the
// program's folder is not writable)".
std::string FilesFolderText(const TFilesFolder& folder);

// What the choice looks at, so that it can be tested without the process's environment.
struct TFolderChoiceInput {
    std::string ProgramFileDir; // the directory of the program file, ending with "/"
    std::string XdgConfigHome;  // $XDG_CONFIG_HOME; only an absolute path counts
    std::string Home;           // $HOME, else the home folder of the user's account
};

// The choice ProgramDir makes from `input`: ProgramFileDir when it may be written or holds
// PelmoraCanMonitor.ini, a trans_list_*.dat file or ports/; otherwise the configuration
// folder. ProgramFileDir still when no home folder is known.
TFilesFolder ChooseFilesFolder(const TFolderChoiceInput& input);

// The directory of the running program file (/proc/self/exe), ending with "/".
std::string ProgramFileDir();

} // namespace platform
