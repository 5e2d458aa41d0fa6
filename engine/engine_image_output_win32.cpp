// Image output on a host's device context: not built yet; every entry
// point fails.
#include "xqfpeng.h"

#include "engine_error.h"

void TXQFPEng::Paint(void *, int, int, int, int) const
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::PrintImageAt(void *, int32_t, int32_t, int32_t, int32_t) const
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::PrintImageEllipseAt(void *, int32_t, int32_t, int32_t, int32_t, uint32_t) const
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::AddBitmap(void *, const xq::ImageRect *, int32_t)
{
    throw xq::EngineError("not built yet");
}
