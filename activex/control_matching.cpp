// The IXQFPEngX members for one-to-one verification and for template caches
// and one-to-many identification.
#include "control_members.h"

using xq::engine_not_wired;
using xq::guarded;

HRESULT TXQFPEngX::VerFinger(VARIANT *regTemplate, VARIANT verTemplate, VARIANT_BOOL ADoLearning,
                             VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    if (!regTemplate || !ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded(
        [&] { return engine_not_wired(regTemplate, verTemplate, ADoLearning, ARegFeatureChanged); });
}

HRESULT TXQFPEngX::VerRegFingerFile(BSTR regTemplateFile, VARIANT verTemplate, VARIANT_BOOL ADoLearning,
                                    VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    if (!ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded(
        [&] { return engine_not_wired(regTemplateFile, verTemplate, ADoLearning, ARegFeatureChanged); });
}

HRESULT TXQFPEngX::CreateFPCacheDB(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::FreeFPCacheDB(LONG fpcHandle)
{
    return guarded([&] { return engine_not_wired(fpcHandle); });
}

HRESULT TXQFPEngX::AddRegTemplateToFPCacheDB(LONG fpcHandle, LONG FPID, VARIANT pRegTemplate, LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(fpcHandle, FPID, pRegTemplate); });
}

HRESULT TXQFPEngX::RemoveRegTemplateFromFPCacheDB(LONG fpcHandle, LONG FPID, LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(fpcHandle, FPID); });
}

HRESULT TXQFPEngX::AddRegTemplateFileToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR pRegTemplateFile,
                                                 LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(fpcHandle, FPID, pRegTemplateFile); });
}

HRESULT TXQFPEngX::VerFingerFromFile(BSTR regTemplateFile, BSTR verTemplateFile, VARIANT_BOOL ADoLearning,
                                     VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    if (!ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded(
        [&] { return engine_not_wired(regTemplateFile, verTemplateFile, ADoLearning, ARegFeatureChanged); });
}

HRESULT TXQFPEngX::AddRegTemplateStrToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR ARegTemplateStr, LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(fpcHandle, FPID, ARegTemplateStr); });
}

HRESULT TXQFPEngX::VerFingerFromStr(BSTR *regTemplateStr, BSTR verTemplateStr, VARIANT_BOOL ADoLearning,
                                    VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    if (!regTemplateStr || !ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded(
        [&] { return engine_not_wired(regTemplateStr, verTemplateStr, ADoLearning, ARegFeatureChanged); });
}

HRESULT TXQFPEngX::GetTemplateCount(LONG AFPHandle, LONG *AOneToOneCnt, LONG *ATotalCnt)
{
    if (!AOneToOneCnt || !ATotalCnt)
        return E_POINTER;
    return guarded([&] { return engine_not_wired(AFPHandle, AOneToOneCnt, ATotalCnt); });
}

HRESULT TXQFPEngX::IdentificationInFPCacheDB(LONG fpcHandle, VARIANT pVerTemplate, LONG *Score,
                                             LONG *ProcessedFPNumber, LONG *Value)
{
    if (!Score || !ProcessedFPNumber || !Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(fpcHandle, pVerTemplate, Score, ProcessedFPNumber); });
}

HRESULT TXQFPEngX::IdentificationFromFileInFPCacheDB(LONG fpcHandle, BSTR pVerTemplateFile, LONG *Score,
                                                     LONG *ProcessedFPNumber, LONG *Value)
{
    if (!Score || !ProcessedFPNumber || !Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(fpcHandle, pVerTemplateFile, Score, ProcessedFPNumber); });
}

HRESULT TXQFPEngX::IdentificationFromStrInFPCacheDB(LONG fpcHandle, BSTR AVerTemplateStr, LONG *Score,
                                                    LONG *ProcessedFPNumber, LONG *Value)
{
    if (!Score || !ProcessedFPNumber || !Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(fpcHandle, AVerTemplateStr, Score, ProcessedFPNumber); });
}

HRESULT TXQFPEngX::SetAutoIdentifyPara(VARIANT_BOOL AAutoIdentify, LONG ACacheDBHandle, LONG AScore)
{
    return guarded([&] { return engine_not_wired(AAutoIdentify, ACacheDBHandle, AScore); });
}

HRESULT TXQFPEngX::GetVerScore(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}
