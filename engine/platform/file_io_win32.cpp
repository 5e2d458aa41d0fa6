// Files, Windows: ANSI names (the system code page), the replacement by
// MoveFileEx so that the old file stays whole until the new one is.
#include "file_io.h"

#include <windows.h>

namespace xq
{

bool read_whole_file(const std::string &path, std::vector<uint8_t> *out)
{
    out->clear();
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    uint8_t chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(f, chunk, sizeof chunk, &n, nullptr)) {
            ok = false;
            break;
        }
        if (n == 0)
            break;
        out->insert(out->end(), chunk, chunk + n);
    }
    CloseHandle(f);
    if (!ok)
        out->clear();
    return ok;
}

bool write_whole_file(const std::string &path, const uint8_t *data, size_t size)
{
    if (path.empty())
        return false;
    // A read-only file is not replaced. Windows' own replacement refuses
    // one, but not every implementation of it does (Wine renames over it).
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    std::string temporary = path + ".tmp~";
    HANDLE f = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return false;
    bool ok = true;
    size_t done = 0;
    while (ok && done < size) {
        DWORD part = (DWORD)((size - done) > 0x10000000 ? 0x10000000 : (size - done));
        DWORD written = 0;
        ok = WriteFile(f, data + done, part, &written, nullptr) && written == part;
        done += written;
    }
    ok = FlushFileBuffers(f) && ok;
    ok = CloseHandle(f) && ok;
    if (ok)
        ok = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok)
        DeleteFileA(temporary.c_str());
    return ok;
}

bool file_exists(const std::string &path)
{
    DWORD attributes = GetFileAttributesA(path.c_str());
    return !path.empty() && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace xq
