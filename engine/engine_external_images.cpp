// Images the host hands in. ExtractImageFromURU runs a raw reader frame
// or a sized grey image (either also as base64 text) through the image
// pipeline on the host thread, with the enrollment and capture events
// suppressed, and answers with a result code and the result itself.
// AddImageFile loads and converts a picture file without processing it.
// (AddBitmap, which reads a host's bitmap handle, is Windows-only and sits
// with the drawing code.)
//
// The host's bytes are only read: text is decoded into a buffer of the
// call's own, and every size is checked before it sizes or reads
// anything.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "guarded_call.h"
#include "image_normalise.h"
#include "picture_files.h"
#include "uru_manager.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace
{

// The reader frame's length; any longer input is base64 text.
constexpr int32_t kRawFrameBytes = DP_RAW_FRAME_SIZE; // 222040
// The least the manager's buffers hold for dewarping: the frame in the
// work buffer, the reader's image size in the image buffer.
constexpr size_t kLeastImageBuffer = 275000;
// The sized grey image: u16 width, u16 height, then the pixels.
constexpr int32_t kSizedHeaderBytes = 4;

uint32_t u16_at(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8;
}

// The first size bytes of text, ending early at a NUL.
std::string_view text_of(const uint8_t *data, int32_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    const void *nul = std::memchr(text, 0, static_cast<size_t>(size));
    return std::string_view(text, nul ? static_cast<size_t>(static_cast<const char *>(nul) - text)
                                      : static_cast<size_t>(size));
}

} // namespace

int32_t TXQFPEng::ExtractImageFromURU(const uint8_t *aOriImageBuf, int32_t size, bool aAutoIdentify,
                                      xq::EngineValue &iResult)
{
    // A handler of the inline feature-quality message may let the control
    // go; the engine stays alive until this call returns.
    const std::shared_ptr<TXQFPEng> self = weak_from_this().lock();

    // 1. Nothing without a reader manager or a usable size.
    const std::shared_ptr<TURUManager> manager = Manager();
    if (!manager || !aOriImageBuf || size < kSizedHeaderBytes)
        return 0;

    // 2. Text: decoded into a buffer of this call's own.
    std::vector<uint8_t> decoded;
    const uint8_t *bytes = aOriImageBuf;
    if (size > kRawFrameBytes) {
        xq::EngineValue value;
        xq::DecodeTemplate(text_of(aOriImageBuf, size), value);
        if (std::vector<uint8_t> *b = value.bytes())
            decoded.swap(*b);
        if (decoded.size() > static_cast<size_t>(INT32_MAX))
            return 0;
        bytes = decoded.data();
        size = static_cast<int32_t>(decoded.size());
    }

    // 3-4. A frame needs the dewarp library; an input too short to hold
    // even the size header is unusable.
    if (size == kRawFrameBytes && !manager->Dewarp.DewarpModule)
        return 0;
    if (size < kSizedHeaderBytes)
        return 0;

    // 5-6. No reader image is processed meanwhile; capture stays stopped.
    // Inside a handler of a message the capture thread sent (or inside an
    // outer call of this kind) the capture thread cannot end while this
    // runs, so it is only told to stop.
    FAutoIdentify = aAutoIdentify;
    if (manager->UserParam.Stop == 0) {
        if (HostMayWait())
            manager->StopCapture();
        else
            manager->RequestStop();
    }

    // 7. The grey image.
    xq::GreyImage image;
    if (size == kRawFrameBytes) {
        std::vector<uint8_t> &work = manager->WorkBuffer;
        std::vector<uint8_t> &imageBuffer = manager->ImageBuffer;
        const dewarpImageAndStretch_t dewarp = manager->Dewarp.dewarpImageAndStretch;
        if (!dewarp || work.size() < static_cast<size_t>(kRawFrameBytes) ||
            imageBuffer.size() < kLeastImageBuffer)
            return 0;
        std::memcpy(work.data(), bytes, static_cast<size_t>(kRawFrameBytes));
        uint8_t *workData = work.data();
        uint8_t *imageData = imageBuffer.data();
        if (!xq::guarded([&] { dewarp(workData, imageData); }))
            return 0;
        image = xq::GreyImage(DP_DEWARPED_WIDTH, DP_DEWARPED_HEIGHT);
        std::memcpy(image.data(), work.data(), image.size());
    } else {
        const int64_t width = u16_at(bytes), height = u16_at(bytes + 2);
        if (width < 1 || height < 1 || width * height != int64_t{size} - kSizedHeaderBytes)
            return 0;
        image = xq::GreyImage(static_cast<int>(width), static_cast<int>(height));
        std::memcpy(image.data(), bytes + kSizedHeaderBytes, image.size());
    }
    decoded = std::vector<uint8_t>();

    // 8. The enrollment as it stood before the image.
    const bool enrolling = IsRegister;
    const int32_t saved = EnrollIndex;

    // 9. On the host thread, events suppressed (an inner call leaves them
    // as the outer one set them); the pipeline's inline +202 may re-enter
    // the engine, so an EndEngine or Close asked for meanwhile completes
    // when the outermost such call ends.
    {
        const HostPipelineCall call(*this);
        struct Suppression {
            std::atomic<bool> &flag;
            const bool before;
            ~Suppression() { flag = before; }
        } suppression{FEventsSuppressed, FEventsSuppressed.exchange(true)};
        if (!FCaptureCancelled) {
            TImageJob job = NewImageJob(manager, false);
            ProcessImage(job, image, xq::kPipelineDpi);
        }
    }

    // 10. The result code, from the enrollment's progress or the result.
    const xq::EngineValue result = GetTemplate();
    int32_t first = -1;
    if (const std::vector<uint8_t> *b = result.bytes())
        first = b->empty() ? -1 : (*b)[0];
    else if (const std::vector<int32_t> *v = result.int32s())
        first = v->empty() ? -1 : (*v)[0];
    if (enrolling) {
        const int32_t index = EnrollIndex;
        if (index == saved)
            return 3;
        if (index != 0)
            return 2;
        return first == 255 && result.is_int32s() ? 1 : 0;
    }
    if (!result.is_array())
        return 0;
    iResult = result;
    return std::max(first, 0);
}

bool TXQFPEng::AddImageFile(const std::string &fileName)
{
    if (!EngineValid)
        return false;
    xq::GreyImage picture;
    switch (xq::LoadPictureFile(fileName, &picture)) {
    case xq::PictureLoad::Missing:
        return false;
    case xq::PictureLoad::NoReader:
        throw xq::EngineError("Unknown picture file extension (." + xq::PictureExtension(fileName) + ").");
    case xq::PictureLoad::Unreadable:
        throw xq::EngineError("The picture file \"" + fileName + "\" cannot be read.");
    case xq::PictureLoad::Loaded:
        break;
    }
    // The picture is loaded and converted, then not used further.
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FLastResult = false;
    }
    return false;
}
