#pragma once

#include <string>

namespace platform {

// The error of a name that is there but is no regular file (a folder, a FIFO, a device):
// such a name is never opened for reading or writing and never replaced.
inline constexpr int NotRegularFile = 0x10000;

// The reason for an error value of these functions, for messages: strerror's text, or
// "not a regular file".
std::string FileErrorText(int error);

bool FileExists(const std::string& path);

// Opens an existing regular file (links followed) without waiting: a name that is no
// regular file (a FIFO, a device, a folder) is never opened, so no open blocks and no device
// sees an open. `flags`: O_RDONLY, O_WRONLY or O_RDWR, more flags allowed; O_CLOEXEC,
// O_NOCTTY and O_NONBLOCK are added. The descriptor, or -1 with `error` set to the errno
// value or NotRegularFile.
int OpenRegularFile(const std::string& path, int flags, int& error);

// Creates an empty file when none exists. Returns 0 (also when a regular file exists
// already), NotRegularFile, or the errno value of the failure.
int CreateEmptyFile(const std::string& path);

// Reads the whole file. Returns 0, ENOENT when it does not exist, NotRegularFile, or another
// errno value. Never waits: a FIFO or a device under the name is not opened.
int ReadWholeFile(const std::string& path, std::string& content);

// The file a name stands for: symbolic links followed (relative ones from their own
// folder), up to 40 of them. A name that is no link is returned as it is.
std::string ResolveLinks(const std::string& path);

// Replaces `path` with `content` without ever leaving it half written: the bytes go to a
// temporary file `<file>.tmpXXXXXX` in the same folder, are flushed to disk, and the
// temporary file is renamed over the old one. On failure the old file is untouched and the
// errno value is returned.
// - A symbolic link is written through: the file it points to is replaced, the link stays.
// - A file without write permission (its owner made it read-only) is not replaced: EACCES.
// - A name that is no regular file is left alone: NotRegularFile.
// - Where the folder takes no new file but the file may be written, the file is written in
//   place and flushed (not atomic then: the only way left to save).
int WriteFileAtomically(const std::string& path, const std::string& content);

// Removes the temporary files a save of `path` killed half-way left behind: the regular
// files `<file>.tmpXXXXXX` (six letters or digits, as WriteFileAtomically makes them) beside
// the file `path` stands for. Returns how many were removed.
int RemoveLeftoverTempFiles(const std::string& path);

} // namespace platform
