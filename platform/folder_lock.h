#pragma once

#include <string>

namespace platform {

// An exclusive lock on a lock file, held while the object lives: the first monitor started in
// a folder holds it, and a second one learns that the folder's files are in use. The kernel
// drops the lock when the process ends, however it ends, so a killed monitor leaves none.
class FolderLock {
public:
    explicit FolderLock(const std::string& lockFile); // tries once, never waits
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False only when another process holds the lock. A lock file that cannot be made or
    // opened (a folder without write right) counts as held by nobody: there is no one to
    // share the files with then that could be told.
    bool IsOwner() const { return Owner; }

private:
    int Fd = -1;
    bool Owner = true;
};

} // namespace platform
