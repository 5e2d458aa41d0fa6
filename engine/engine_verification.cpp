// One-to-one verification: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

bool TXQFPEng::VerFinger(xq::EngineValue &, const xq::EngineValue &, bool, bool &)
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::VerRegFingerFile(const std::string &, const xq::EngineValue &, bool, bool &)
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::VerFingerFromFile(const std::string &, const std::string &, bool, bool &)
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::VerFingerFromStr(std::string &, const std::string &, bool, bool &)
{
    throw xq::EngineError("not built yet");
}

int32_t TXQFPEng::MatchTemplates(const uint8_t *, size_t, const uint8_t *, size_t, int32_t, int32_t &)
{
    throw xq::EngineError("not built yet");
}
