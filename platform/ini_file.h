#pragma once

#include <memory>
#include <string>

namespace platform {

// An INI file with the semantics of a Windows profile file: section and key names compare
// without regard to case; the first of repeated keys counts (also across repeated sections);
// a value in one pair of quotes reads without them; a missing key, or a value that is not an
// integer where one is read, gives the default; every write is on disk at once.
//
// A write changes one line only: the value of the key's first line, or a new key line after
// the last key of its section, or a new section at the end. Every other line (comments,
// blank lines, lines without "=", repeated keys) stays as it is, with its line end. A file
// that exists but cannot be read (no permission, not a regular file) is never written.
class IniFile {
public:
    explicit IniFile(std::string path); // reads the file when it exists
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    int ReadInteger(const std::string& section, const std::string& key, int defaultValue) const;
    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& defaultValue) const;
    // Each returns 0 or the errno value of the failed save; the old file stays whole then.
    int WriteInteger(const std::string& section, const std::string& key, int value);
    int WriteString(const std::string& section, const std::string& key, const std::string& value);

    // 0, or the first failure: reading the existing file, or a write.
    int FirstError() const;

    const std::string& Path() const { return FilePath; }

private:
    struct Impl;
    std::string FilePath;
    std::unique_ptr<Impl> Data;
};

} // namespace platform
