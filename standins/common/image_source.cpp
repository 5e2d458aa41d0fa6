/*
 * Makes the pictures that the simulated readers serve and fits them to a resolution and a frame. A
 * pending image carries either its pixels or only the three numbers of a generated impression;
 * picture_of turns both into a GreyPicture, so the work of generating falls at serving time, not
 * at queueing. The resampling and centring steps then take that picture and rely on its vector
 * holding width * height bytes. The functions here keep no state of their own between calls.
 */
#include "image_source.h"

#include "fingerprint_generator.h"
#include "image_io.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace xq::standin
{

GreyPicture generated_impression(uint64_t seed, int finger, int impression)
{
    using namespace xq::test;
    // The master takes its seed from database and finger only; the impression number enters in the
    // next step, so all impressions of one finger start from the same master seed.
    MasterPrint master = generate_master(finger_seed(seed, finger));
    Impression made = generate_impression(master, impression_seed(seed, finger, impression), impression);
    GreyPicture picture;
    picture.width = made.width;
    picture.height = made.height;
    picture.pixels = std::move(made.pixels);
    return picture;
}

PendingImage generated_image(uint64_t seed, int finger, int impression)
{
    PendingImage image;
    image.generated = true;
    image.at500dpi = true;
    image.seed = seed;
    image.finger = finger;
    image.impression = impression;
    return image;
}

// Copies width * height bytes, so the caller's buffer must hold that many and may be freed on
// return.
PendingImage pixels_image(const uint8_t *pixels, int width, int height, int kind)
{
    PendingImage image;
    image.picture.width = width;
    image.picture.height = height;
    image.picture.pixels.assign(pixels, pixels + (size_t)width * height);
    image.kind = kind;
    return image;
}

GreyPicture picture_of(const PendingImage &image)
{
    return image.generated ? generated_impression(image.seed, image.finger, image.impression) : image.picture;
}

GreyPicture at_resolution(const GreyPicture &picture, int dpi)
{
    // An empty picture or a dpi of 0 or less comes back as a plain copy, which keeps the sampling
    // below from reading an empty vector.
    if (dpi == 500 || dpi <= 0 || picture.width <= 0 || picture.height <= 0)
        return picture;
    GreyPicture scaled;
    // Sizes round down: 328 x 356 at 550 dpi becomes 360 x 391. The floor of 1 keeps a tiny dpi
    // from giving an empty picture.
    scaled.width = std::max(1, (int)((int64_t)picture.width * dpi / 500));
    scaled.height = std::max(1, (int)((int64_t)picture.height * dpi / 500));
    scaled.pixels.resize((size_t)scaled.width * scaled.height);
    for (int y = 0; y < scaled.height; ++y) {
        // Stays below picture.height because y is below scaled.height: for 356 rows scaled to 391,
        // the last y of 390 reads row 355.
        int sy = (int)((int64_t)y * picture.height / scaled.height);
        for (int x = 0; x < scaled.width; ++x) {
            int sx = (int)((int64_t)x * picture.width / scaled.width);
            scaled.pixels[(size_t)y * scaled.width + x] = picture.pixels[(size_t)sy * picture.width + sx];
        }
    }
    return scaled;
}

void place_centred(const GreyPicture &picture, int width, int height, uint8_t *frame)
{
    std::memset(frame, 255, (size_t)width * height);
    // Negative when the picture is larger than the frame, which crops it: 500 columns into 384
    // give left = -58, so columns 58 to 441 are copied.
    int left = (width - picture.width) / 2;
    int top = (height - picture.height) / 2;
    for (int y = 0; y < height; ++y) {
        int sy = y - top;
        if (sy < 0 || sy >= picture.height)
            continue;
        int x0 = std::max(0, left), x1 = std::min(width, left + picture.width);
        if (x0 < x1)
            std::memcpy(frame + (size_t)y * width + x0,
                        &picture.pixels[(size_t)sy * picture.width + (x0 - left)], (size_t)(x1 - x0));
    }
}

std::vector<PendingImage> folder_images(const std::string &folder)
{
    std::vector<PendingImage> images;
    std::vector<std::string> names;
    std::error_code error;
    // With the error_code overload a folder that cannot be opened gives an empty list instead of
    // an exception.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error))
        if (entry.is_regular_file(error))
            names.push_back(entry.path().string());
    // Directory order is unspecified, so sorting makes the queue repeatable. The comparison is by
    // character: "10.pgm" comes before "2.pgm".
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        xq::test::GreyImage image;
        if (xq::test::read_image(name, &image) && image.width > 0 && image.height > 0) {
            PendingImage pending;
            pending.at500dpi = true;
            pending.picture.width = image.width;
            pending.picture.height = image.height;
            pending.picture.pixels = std::move(image.pixels);
            images.push_back(std::move(pending));
        }
    }
    return images;
}

// Writes *out only on success. A file is read here at once, while a "gen" setting just stores its
// numbers.
bool parse_image_setting(const std::vector<std::string> &words, PendingImage *out)
{
    if (words.size() == 4 && words[0] == "gen") {
        long long seed, finger, impression;
        if (!parse_int(words[1], &seed) || !parse_int(words[2], &finger) ||
            !parse_int(words[3], &impression) || seed < 0 || finger < 0 || impression < 0)
            return false;
        *out = generated_image((uint64_t)seed, (int)finger, (int)impression);
        return true;
    }
    if (words.size() == 2 && words[0] == "file") {
        xq::test::GreyImage image;
        if (!xq::test::read_image(words[1], &image) || image.width <= 0 || image.height <= 0)
            return false;
        *out = PendingImage();
        out->at500dpi = true;
        out->picture.width = image.width;
        out->picture.height = image.height;
        out->picture.pixels = std::move(image.pixels);
        return true;
    }
    return false;
}

} // namespace xq::standin
