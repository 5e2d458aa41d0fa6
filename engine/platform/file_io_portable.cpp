// Files, native build.
#include "file_io.h"

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace xq
{

bool read_whole_file(const std::string &path, std::vector<uint8_t> *out)
{
    out->clear();
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    bool ok = true;
    uint8_t chunk[65536];
    for (;;) {
        size_t n = std::fread(chunk, 1, sizeof chunk, f);
        out->insert(out->end(), chunk, chunk + n);
        // A short count means end of file or an error, which only ferror tells apart; a file of
        // exactly 65536 bytes takes a second read that returns 0.
        if (n < sizeof chunk) {
            ok = !std::ferror(f);
            break;
        }
    }
    std::fclose(f);
    if (!ok)
        out->clear();
    return ok;
}

bool write_whole_file(const std::string &path, const uint8_t *data, size_t size)
{
    if (path.empty())
        return false;
    std::string temporary = path + ".tmp~";
    FILE *f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    // ok stands last so that the flush, and the close below, run even after a failed write;
    // buffered bytes may fail only here.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(temporary.c_str());
    return ok;
}

bool file_exists(const std::string &path)
{
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while a folder or a device
    // does not.
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace xq
