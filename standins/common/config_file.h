// The stand-ins' configuration file, for runs that are not in-process (a
// script host, a demonstration): the environment variable
// XQ_STANDIN_CONFIG names the file, XQ_STANDIN_IMAGES a folder of images
// (binary PGM or 8-bit BMP, served once each in file-name order by the
// simulated readers). Each library reads the file when it first starts and
// again on SIM_Reset, and takes only the keys of its own prefix.
//
// One setting a line, `key = value`; blank lines and lines starting with
// '#' are skipped; a value is a list of words separated by blanks, a word
// in double quotes may hold blanks. Keys (unknown ones are ignored):
//
//   dp.version = <major> <minor>                  dpFpFns run-time version (2 5)
//   dp.devices = <count>                          number of devices (1)
//   dp.device.<i> = <width> <height> <dpi> <orientation> <rawSize>
//   dp.device.<i>.texts = "<vendor>" "<product>" "<serial>"
//   dp.features_len.<purpose> = <bytes>           at most 1264
//   dp.fail = init | create_context               that call fails
//   dp.image = gen <seed> <finger> <impression>   a generated impression
//   dp.image = file <path>                        an image file
//   fx.fail = init | create_context
//   mc.fail = init | create_context
//   xq.open = <handle>                            FT_OpenReader's answer (1); <= 0 fails
//   xq.info.<code> = "<text>"                     FT_GetReaderInfo's answer
//   xq.capture = <width> <height> <kind>          format of generated images (500 550 500)
//   xq.image = gen <seed> <finger> <impression> | file <path>
//
// Without the variable: one device of the first family at 500 dpi, no
// images (an acquisition waits until it is stopped), the maker's reader
// opening with handle 1.
#ifndef XQ_STANDIN_CONFIG_FILE_H
#define XQ_STANDIN_CONFIG_FILE_H

#include <string>
#include <vector>

namespace xq::standin
{

struct ConfigEntry {
    std::string key;
    std::vector<std::string> words;
};

// The entries of the file in file order. False when it cannot be read.
bool read_config_file(const std::string &path, std::vector<ConfigEntry> *out);

// The entries of the file named by XQ_STANDIN_CONFIG (none when it is
// unset or unreadable), and the folder named by XQ_STANDIN_IMAGES.
std::vector<ConfigEntry> environment_config();
std::string environment_image_folder();

// A decimal integer (optionally signed) and nothing else.
bool parse_int(const std::string &text, long long *value);
// The words of a line: blanks separate, double quotes group.
std::vector<std::string> split_words(const std::string &text);

} // namespace xq::standin

#endif
