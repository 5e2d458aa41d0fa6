// The last image and its portable outputs: the fixed 328 x 356 buffer the
// pipeline writes, the copies every reader takes of it, its BMP bytes and
// its BMP and JPEG files.
//
// The buffer is allocated once, by the first image, and afterwards only
// overwritten, under FImageLock; readers copy it out under the same short
// lock and work on the copy, so a capture replacing the image never frees
// or changes what the host is saving or drawing.
#include "xqfpeng.h"

#include "bmp_form.h"
#include "engine_error.h"
#include "image_normalise.h"
#include "jpeg_io.h"

#include <cstring>

void TXQFPEng::StoreLastImage(const xq::GreyImage &image)
{
    if (image.width() != xq::kDisplayWidth || image.height() != xq::kDisplayHeight)
        return;
    std::lock_guard<std::mutex> lock(FImageLock);
    if (FImage.size() != xq::kDisplayBytes)
        FImage.assign(xq::kDisplayBytes, xq::kWhite);
    std::memcpy(FImage.data(), image.data(), xq::kDisplayBytes);
}

bool TXQFPEng::CopyLastImage(xq::GreyImage &out) const
{
    xq::GreyImage copy(xq::kDisplayWidth, xq::kDisplayHeight);
    {
        std::lock_guard<std::mutex> lock(FImageLock);
        if (FImage.size() != xq::kDisplayBytes)
            return false;
        std::memcpy(copy.data(), FImage.data(), xq::kDisplayBytes);
    }
    out = std::move(copy);
    return true;
}

bool TXQFPEng::GetFingerImage(xq::EngineValue &aFingerImage) const
{
    xq::GreyImage image;
    if (!CopyLastImage(image))
        return false;
    aFingerImage = xq::EngineValue::from_bytes(xq::BmpForm(image));
    return true;
}

void TXQFPEng::SaveBitmap(const std::string &fileName) const
{
    xq::GreyImage image;
    if (!CopyLastImage(image))
        throw xq::EngineError("There is no fingerprint image to save.");
    if (!xq::SaveBmpFile(fileName, image))
        throw xq::EngineError("Cannot create file \"" + fileName + "\".");
}

void TXQFPEng::SaveJPG(const std::string &fileName) const
{
    xq::GreyImage image;
    if (!CopyLastImage(image))
        throw xq::EngineError("There is no fingerprint image to save.");
    if (!xq::SaveJpegFile(fileName, image))
        throw xq::EngineError("Cannot create file \"" + fileName + "\".");
}
