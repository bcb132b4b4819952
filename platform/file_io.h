#pragma once

#include <string>

namespace platform {

bool FileExists(const std::string& path);

// Creates an empty file when none exists. Returns 0 or the errno value of the failure.
int CreateEmptyFile(const std::string& path);

// Reads the whole file. Returns 0, ENOENT when it does not exist, or another errno value.
int ReadWholeFile(const std::string& path, std::string& content);

// Replaces `path` with `content` without ever leaving it half written: the bytes go to a
// temporary file in the same folder, are flushed to disk, and the temporary file is renamed
// over the old one. On failure the old file is untouched and the errno value is returned.
int WriteFileAtomically(const std::string& path, const std::string& content);

} // namespace platform
