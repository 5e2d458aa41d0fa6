// The engine's control-template methods: the forms of control_template.h
// with the reader manager's vendor feature length and the engine's
// validity. Splitting a template needs the feature length, so those
// methods raise while the engine has no reader manager.
#include "xqfpeng.h"

#include "control_template.h"
#include "uru_manager.h"

xq::EngineValue TXQFPEng::ComposeTemplate(const uint8_t *vendorFeatures, size_t vendorSize,
                                          const uint8_t *ownTemplate, size_t ownSize) const
{
    // The vendor block is written only while the engine is valid, which
    // implies a manager; without one the template is the own part alone.
    std::shared_ptr<TURUManager> manager = Manager();
    const bool valid = EngineValid.load() && manager;
    const int featuresLen = valid ? manager->MaxFeaturesLen.load() : 0;
    return xq::ComposeTemplate(vendorFeatures, vendorSize, ownTemplate, ownSize, featuresLen, valid);
}

xq::EngineValue TXQFPEng::LoadTemplateFile(const std::string &fileName) const
{
    return xq::LoadTemplateFile(fileName);
}

bool TXQFPEng::SaveTemplate(const std::string &fileName, const xq::EngineValue &aTemplate) const
{
    return xq::SaveTemplate(fileName, aTemplate);
}

void TXQFPEng::SaveTemplateStr(const std::string &fileName, const std::string &aTemplateStr) const
{
    xq::SaveTemplateStr(fileName, aTemplateStr);
}

void TXQFPEng::ModifyTemplate(xq::EngineValue &aTemplate, bool aOneToOne) const
{
    xq::ModifyTemplate(aTemplate, aOneToOne);
}

bool TXQFPEng::IsOneToOneTemplate(const xq::EngineValue &aTemplate) const
{
    return xq::IsOneToOneTemplate(aTemplate);
}

bool TXQFPEng::DecodeTemplate(const std::string &aSour, xq::EngineValue &aDest) const
{
    return xq::DecodeTemplate(aSour, aDest);
}

xq::EngineValue TXQFPEng::DecodeTemplate1(const std::string &aSour) const
{
    return xq::DecodeTemplate1(aSour);
}

bool TXQFPEng::EncodeTemplate(const xq::EngineValue &aSour, std::string &aDest) const
{
    return xq::EncodeTemplate(aSour, aDest);
}

std::string TXQFPEng::EncodeTemplate1(const xq::EngineValue &aSour) const
{
    return xq::EncodeTemplate1(aSour);
}

std::string TXQFPEng::GetTemplateAsString() const
{
    return xq::GetTemplateAsString(GetTemplate());
}

xq::EngineValue TXQFPEng::CompressTemplate(const std::string &aTemplate) const
{
    return xq::CompressTemplate(aTemplate, RequireMaxFeaturesLen());
}

xq::EngineValue TXQFPEng::ConvertAttTemplate(const xq::EngineValue &aTemplate) const
{
    return xq::ConvertAttTemplate(aTemplate);
}

xq::EngineValue TXQFPEng::ConvertToRavlen(const xq::EngineValue &oriTemplate) const
{
    // It splits the template, so it needs the manager like every split.
    RequireMaxFeaturesLen();
    return xq::ConvertToRavlen(oriTemplate);
}
