// Images handed in by the host: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

int32_t TXQFPEng::ExtractImageFromURU(const uint8_t *, int32_t, bool, xq::EngineValue &)
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::AddImageFile(const std::string &)
{
    throw xq::EngineError("not built yet");
}
