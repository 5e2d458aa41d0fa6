// Files at paths a host gives: 8-bit names in the system code page on
// Windows (the control converts the host's strings), plain bytes natively.
#ifndef XQ_PLATFORM_FILE_IO_H
#define XQ_PLATFORM_FILE_IO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xq
{

// The whole file. False when it cannot be opened or read; out is then
// empty.
bool read_whole_file(const std::string &path, std::vector<uint8_t> *out);

// Writes the bytes as the whole new content of the file. The bytes go to
// a temporary file in the same folder, which then replaces the file, so a
// failure (the folder is missing or read-only, the file is read-only on
// Windows, the disk is full, a short write) leaves an existing file as it
// was and answers false.
bool write_whole_file(const std::string &path, const uint8_t *data, size_t size);

bool file_exists(const std::string &path);

} // namespace xq

#endif
