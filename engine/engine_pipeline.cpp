// The image pipeline: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

void TXQFPEng::ReaderImageCallback(const uint8_t *, int32_t, const uint8_t *)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::ProcessImage(const xq::GreyImage &, int)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::ProcessImageData(const uint8_t *, int32_t)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::ExtractTemplate(TImagePoints &, int, int, uint8_t *)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::WMExtractError()
{
    throw xq::EngineError("not built yet");
}
