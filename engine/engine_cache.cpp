// Template caches: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

int32_t TXQFPEng::CreateFPCacheDB()
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::FreeFPCacheDB(int32_t)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::AddRegTemplateToFPCacheDB(int32_t, int32_t, const xq::EngineValue &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::AddRegTemplateFileToFPCacheDB(int32_t, int32_t, const std::string &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::AddRegTemplateStrToFPCacheDB(int32_t, int32_t, const std::string &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::RemoveRegTemplateFromFPCacheDB(int32_t, int32_t)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::GetTemplateCount(int32_t, int32_t &, int32_t &)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::SetAutoIdentifyPara(int32_t, int32_t)
{
    throw xq::EngineError("not built yet");
}
