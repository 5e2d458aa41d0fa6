// Picture files, native build: no platform readers beyond BMP and JPEG.
#include "picture_files.h"

namespace xq
{

bool HasPlatformPictureReader(const std::string &)
{
    return false;
}

bool DecodePlatformPicture(const std::string &, const uint8_t *, size_t, int64_t, GreyImage *out)
{
    *out = GreyImage();
    return false;
}

} // namespace xq
