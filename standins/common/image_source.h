// Images the simulated readers serve: pixels queued by a test, image files
// (binary PGM or 8-bit BMP), or impressions of the project's fingerprint
// generator, made when they are served. Generated impressions are the
// generator's 328 x 356 images at 500 dpi: impression `impression` of
// finger `finger` of the database `seed`, exactly as cached_impression
// gives them.
#ifndef XQ_STANDIN_IMAGE_SOURCE_H
#define XQ_STANDIN_IMAGE_SOURCE_H

#include "config_file.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xq::standin
{

struct GreyPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels; // rows top to bottom
};

// One image waiting to be served.
struct PendingImage {
    bool generated = false;
    uint64_t seed = 0;
    int finger = 0, impression = 0;
    GreyPicture picture; // when not generated
    // A 500-dpi picture (generated ones and files) that a reader of another
    // resolution scales; queued pixels are served as they are.
    bool at500dpi = false;
    int kind = 0; // resolution the maker's reader reports; 0 for its default
};

// The three kinds of pending image.
PendingImage generated_image(uint64_t seed, int finger, int impression);
PendingImage pixels_image(const uint8_t *pixels, int width, int height, int kind = 0);
// Every readable image of a folder (500 dpi), in file-name order.
std::vector<PendingImage> folder_images(const std::string &folder);

// The generator's impression.
GreyPicture generated_impression(uint64_t seed, int finger, int impression);
// The pixels of a pending image (generated now when it is a generated one).
GreyPicture picture_of(const PendingImage &image);

// Resamples a 500-dpi picture to dpi (nearest pixel).
GreyPicture at_resolution(const GreyPicture &picture, int dpi);
// Copies picture into a width x height frame, centred (cropped or padded
// with white).
void place_centred(const GreyPicture &picture, int width, int height, uint8_t *frame);

// A pending image from the words of an image setting: "gen <seed> <finger>
// <impression>" or "file <path>". False when the words say neither.
bool parse_image_setting(const std::vector<std::string> &words, PendingImage *out);

} // namespace xq::standin

#endif
