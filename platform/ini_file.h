#pragma once

#include <memory>
#include <string>

namespace platform {

// An INI file with the semantics of a Windows profile file: section and key names compare
// without regard to case; a missing key, or a value that is not an integer where one is
// read, gives the default; every write is on disk at once; sections, keys and comments the
// program does not know stay as they are.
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

    const std::string& Path() const { return FilePath; }

private:
    struct Impl;
    std::string FilePath;
    std::unique_ptr<Impl> Data;
};

} // namespace platform
