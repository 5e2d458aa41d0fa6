// Control templates and their forms: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

xq::EngineValue TXQFPEng::ComposeTemplate(const uint8_t *, size_t, const uint8_t *, size_t) const
{
    throw xq::EngineError("not built yet");
}

xq::EngineValue TXQFPEng::LoadTemplateFile(const std::string &) const
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::SaveTemplate(const std::string &, const xq::EngineValue &) const
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::SaveTemplateStr(const std::string &, const std::string &) const
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::ModifyTemplate(xq::EngineValue &, bool) const
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::IsOneToOneTemplate(const xq::EngineValue &) const
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::DecodeTemplate(const std::string &, xq::EngineValue &) const
{
    throw xq::EngineError("not built yet");
}

xq::EngineValue TXQFPEng::DecodeTemplate1(const std::string &) const
{
    throw xq::EngineError("not built yet");
}

bool TXQFPEng::EncodeTemplate(const xq::EngineValue &, std::string &) const
{
    throw xq::EngineError("not built yet");
}

std::string TXQFPEng::EncodeTemplate1(const xq::EngineValue &) const
{
    throw xq::EngineError("not built yet");
}

std::string TXQFPEng::GetTemplateAsString() const
{
    throw xq::EngineError("not built yet");
}

xq::EngineValue TXQFPEng::CompressTemplate(const std::string &) const
{
    throw xq::EngineError("not built yet");
}

xq::EngineValue TXQFPEng::ConvertAttTemplate(const xq::EngineValue &) const
{
    throw xq::EngineError("not built yet");
}

xq::EngineValue TXQFPEng::ConvertToRavlen(const xq::EngineValue &) const
{
    throw xq::EngineError("not built yet");
}
