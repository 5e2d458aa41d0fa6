// The results, as copies: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

xq::EngineValue TXQFPEng::GetTemplate() const
{
    throw xq::EngineError("not built yet");
}

xq::EngineValue TXQFPEng::GetVerTemplate() const
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::GetVerScore() const
{
    throw xq::EngineError("not built yet");
}
