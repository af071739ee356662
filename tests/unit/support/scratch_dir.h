// A fresh working directory for a test, removed afterwards, so tests that
// read and write "config.xml" and friends never see each other's files.
#pragma once
#include <windows.h>
#include <string>

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::wstring& path() const { return path_; }
    static void write_file(const char* name, const std::string& bytes);
    static bool read_file(const char* name, std::string* bytes);
    static bool exists(const char* name);

private:
    std::wstring path_;
    std::wstring previous_;
};
