// One-to-many identification: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

int32_t TXQFPEng::IdentificationInFPCacheDB(int32_t, const xq::EngineValue &, int32_t &, int32_t &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::IdentificationFromStrInFPCacheDB(int32_t, const std::string &, int32_t &, int32_t &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::IdentificationFromFileInFPCacheDB(int32_t, const std::string &, int32_t &, int32_t &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::Identify(const std::shared_ptr<xq::CFPMEMBASE> &, const xq::EngineValue &, int32_t, int32_t &, int32_t &)
{
    throw xq::EngineError("not built yet");
}
int32_t TXQFPEng::IdentifyInCache(xq::TFPCacheWalk &, const uint8_t *, size_t, int32_t, int32_t &, int32_t &,
                                  std::vector<int32_t> &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::SecondMatchInCache(const xq::TFPCacheWalk &, const std::vector<int32_t> &, const uint8_t *,
                                     int32_t &)
{
    throw xq::EngineError("not built yet");
}
