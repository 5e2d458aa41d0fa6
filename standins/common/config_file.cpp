/*
 * Turns a settings file into an ordered list of keys with their words, and reads the two
 * environment variables that locate the settings and the images. environment_config hands the path
 * to read_config_file, which cuts each line at its equals sign and passes the right side to
 * split_words. Keys are neither checked nor merged here, so repeated ones stay as separate entries
 * in file order. Nothing is cached: each call reads the environment and the file again.
 */
#include "config_file.h"

#include <cstdlib>
#include <fstream>

namespace xq::standin
{

namespace
{

std::string trimmed(const std::string &text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

} // namespace

std::vector<std::string> split_words(const std::string &text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n') {
            ++i;
            continue;
        }
        std::string word;
        // Quotes group only at the start of a word; in a"b c" they are plain characters and the
        // blank still splits.
        if (text[i] == '"') {
            size_t close = text.find('"', i + 1);
            // An unclosed quote takes the rest of the text; i then lands one past the size, which
            // ends the loop.
            if (close == std::string::npos)
                close = text.size();
            word = text.substr(i + 1, close - i - 1);
            i = close + 1;
        } else {
            size_t end = text.find_first_of(" \t\r\n", i);
            if (end == std::string::npos)
                end = text.size();
            word = text.substr(i, end - i);
            i = end;
        }
        words.push_back(word);
    }
    return words;
}

// The result is written only on success, so a caller's preset value survives a refused text such
// as "+" or "12x".
bool parse_int(const std::string &text, long long *value)
{
    if (text.empty() || text.size() > 19)
        return false;
    size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
    if (i == text.size())
        return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
    }
    *value = text[0] == '-' ? -v : v;
    return true;
}

bool read_config_file(const std::string &path, std::vector<ConfigEntry> *out)
{
    std::ifstream file(path);
    if (!file)
        return false;
    // Cleared only once the file is open, so a failed open leaves the caller's list as it was.
    out->clear();
    std::string line;
    while (std::getline(file, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        // Only the first equals sign separates, so a value may contain more of them.
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        ConfigEntry entry;
        entry.key = trimmed(line.substr(0, equals));
        entry.words = split_words(line.substr(equals + 1));
        if (!entry.key.empty())
            out->push_back(entry);
    }
    return true;
}

std::vector<ConfigEntry> environment_config()
{
    std::vector<ConfigEntry> entries;
    const char *path = std::getenv("XQ_STANDIN_CONFIG");
    if (path && *path && !read_config_file(path, &entries))
        entries.clear();
    return entries;
}

std::string environment_image_folder()
{
    const char *folder = std::getenv("XQ_STANDIN_IMAGES");
    return folder ? std::string(folder) : std::string();
}

} // namespace xq::standin
