// Image output: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

bool TXQFPEng::CopyLastImage(xq::GreyImage &) const
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::GetFingerImage(xq::EngineValue &) const
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::SaveBitmap(const std::string &) const
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::SaveJPG(const std::string &) const
{
    throw xq::EngineError("not built yet");
}
