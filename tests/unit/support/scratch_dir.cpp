/*
 * Gives each test its own temporary working directory: the constructor creates a uniquely named
 * folder under the temp path and makes it current, the static helpers use plain relative names
 * that land there, and the destructor restores the old directory and deletes the folder with
 * everything in it.
 */
#include "scratch_dir.h"

#include <cstdio>

// Depth-first: files and subfolders go before RemoveDirectoryW, which removes only an empty
// directory; "." and ".." are skipped so the walk never climbs out.
static void remove_tree(const std::wstring& dir)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring full = dir + L"\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                remove_tree(full);
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

ScratchDir::ScratchDir()
{
    wchar_t buf[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, buf);
    previous_ = buf;
    GetTempPathW(MAX_PATH, buf);
    // The process id plus a per-process counter keeps apart the folders of concurrent test
    // processes and of successive fixtures.
    static unsigned counter = 0;
    path_ =
        std::wstring(buf) + L"lumi_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
    SetCurrentDirectoryW(path_.c_str());
}

ScratchDir::~ScratchDir()
{
    // Switched back first, since Windows will not remove the current directory.
    SetCurrentDirectoryW(previous_.c_str());
    remove_tree(path_);
}

void ScratchDir::write_file(const char* name, const std::string& bytes)
{
    FILE* fp = std::fopen(name, "wb");
    if (!fp)
        return;
    std::fwrite(bytes.data(), 1, bytes.size(), fp);
    std::fclose(fp);
}

bool ScratchDir::read_file(const char* name, std::string* bytes)
{
    FILE* fp = std::fopen(name, "rb");
    if (!fp)
        return false;
    // Cleared only once the file has opened, so a missing file leaves *bytes unchanged.
    bytes->clear();
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0)
        bytes->append(buf, n);
    std::fclose(fp);
    return true;
}

bool ScratchDir::exists(const char* name)
{
    // True for directories as well as files.
    return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES;
}
