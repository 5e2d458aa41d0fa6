// The IXQFPEngX members for one-to-one verification and for template caches
// and one-to-many identification.
#include "control_members.h"

#include <string>

using xq::from_variant_bool;
using xq::to_variant_bool;

namespace
{

// An in/out VARIANT_BOOL handed to the engine as a variable: the host's
// value in, the engine's out as -1/0.
class BoolVariable
{
  public:
    // Copies the host's flag at once, so *host must be readable here; the callers have already
    // tested the pointer.
    explicit BoolVariable(VARIANT_BOOL *host) : FHost(host), FValue(from_variant_bool(*host)) {}
    // The engine writes to this copy through the reference, so the host's variable stays as it was
    // while the call runs.
    bool &value() { return FValue; }
    // Must be called by hand after the engine returns. It is not in a destructor, so an exception
    // from the engine skips it and the host keeps the flag it passed in.
    void store() const { *FHost = to_variant_bool(FValue); }

  private:
    VARIANT_BOOL *FHost;
    bool FValue;
};

} // namespace

// regTemplate is the engine's variable: learning may rebuild it.
HRESULT TXQFPEngX::VerFinger(VARIANT *regTemplate, VARIANT verTemplate, VARIANT_BOOL ADoLearning,
                             VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    // The templates and flags are read inside the call, so the pointers are tested before that.
    // verTemplate comes by value and needs no test.
    if (!regTemplate || !ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        // Two copies are kept: the engine may change reg, while before stays as the yardstick that
        // store_engine_value uses to tell whether there is a new template to hand back.
        const xq::EngineValue before = xq::variant_to_engine_value(*regTemplate);
        xq::EngineValue reg = before;
        BoolVariable changed(ARegFeatureChanged);
        bool accepted = engine().VerFinger(reg, xq::variant_to_engine_value(verTemplate),
                                           from_variant_bool(ADoLearning), changed.value());
        // Reached only when the engine did not throw. Until this point the host's VARIANT is
        // untouched, so a failed verification cannot leave a half-changed template in it.
        xq::store_engine_value(regTemplate, before, reg);
        changed.store();
        *Value = to_variant_bool(accepted);
        // S_OK means that the comparison ran, not that the finger matched. A rejected finger gives
        // S_OK with *Value at VARIANT_FALSE.
        return S_OK;
    });
}

// Only the verification template is passed as data. The registered one is named by its file, so no
// rebuilt template comes back to the host, only the ARegFeatureChanged flag.
HRESULT TXQFPEngX::VerRegFingerFile(BSTR regTemplateFile, VARIANT verTemplate, VARIANT_BOOL ADoLearning,
                                    VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    if (!ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        BoolVariable changed(ARegFeatureChanged);
        bool accepted = engine().VerRegFingerFile(xq::bstr_to_string(regTemplateFile),
                                                  xq::variant_to_engine_value(verTemplate),
                                                  from_variant_bool(ADoLearning), changed.value());
        // The flag is stored before the result, and both after the engine call. If the engine
        // throws, the flag keeps the host's value and *Value stays VARIANT_FALSE.
        changed.store();
        *Value = to_variant_bool(accepted);
        return S_OK;
    });
}

// Both templates are named by file here. The names are converted inside engine_call, so a
// conversion that throws ends as an error result too.
HRESULT TXQFPEngX::VerFingerFromFile(BSTR regTemplateFile, BSTR verTemplateFile, VARIANT_BOOL ADoLearning,
                                     VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    if (!ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        BoolVariable changed(ARegFeatureChanged);
        bool accepted = engine().VerFingerFromFile(xq::bstr_to_string(regTemplateFile),
                                                   xq::bstr_to_string(verTemplateFile),
                                                   from_variant_bool(ADoLearning), changed.value());
        changed.store();
        *Value = to_variant_bool(accepted);
        return S_OK;
    });
}

// regTemplateStr is the engine's variable, handed over unconverted (one
// character a UTF-16 unit); the host's string is replaced only when the
// engine rebuilt the template.
HRESULT TXQFPEngX::VerFingerFromStr(BSTR *regTemplateStr, BSTR verTemplateStr, VARIANT_BOOL ADoLearning,
                                    VARIANT_BOOL *ARegFeatureChanged, VARIANT_BOOL *Value)
{
    if (!regTemplateStr || !ARegFeatureChanged || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        // The registered template uses bstr_units_to_string, unlike the verification template
        // below, which uses bstr_to_string. It has to go back into the host's string, so keep this
        // conversion paired with replace_bstr.
        const std::string before = xq::bstr_units_to_string(*regTemplateStr);
        std::string reg = before;
        BoolVariable changed(ARegFeatureChanged);
        bool accepted = engine().VerFingerFromStr(reg, xq::bstr_to_string(verTemplateStr),
                                                  from_variant_bool(ADoLearning), changed.value());
        // Compares the contents. When they are equal the host's BSTR is left alone, so its pointer
        // stays the same. If replace_bstr throws, the flag and the result below are not written
        // either.
        if (reg != before)
            xq::replace_bstr(regTemplateStr, reg);
        changed.store();
        *Value = to_variant_bool(accepted);
        return S_OK;
    });
}

// The number returned is what the host passes as fpcHandle to the other cache members. It is not
// remembered here, so the host must keep it until it calls FreeFPCacheDB.
HRESULT TXQFPEngX::CreateFPCacheDB(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().CreateFPCacheDB();
        return S_OK;
    });
}

HRESULT TXQFPEngX::FreeFPCacheDB(LONG fpcHandle)
{
    return engine_call([&] {
        engine().FreeFPCacheDB(fpcHandle);
        return S_OK;
    });
}

// The engine's own answer goes out through Value, while the HRESULT tells only whether the call
// ran without an exception. A host has to look at both.
HRESULT TXQFPEngX::AddRegTemplateToFPCacheDB(LONG fpcHandle, LONG FPID, VARIANT pRegTemplate, LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value =
            engine().AddRegTemplateToFPCacheDB(fpcHandle, FPID, xq::variant_to_engine_value(pRegTemplate));
        return S_OK;
    });
}

HRESULT TXQFPEngX::RemoveRegTemplateFromFPCacheDB(LONG fpcHandle, LONG FPID, LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().RemoveRegTemplateFromFPCacheDB(fpcHandle, FPID);
        return S_OK;
    });
}

// Same as AddRegTemplateToFPCacheDB, but the template is named by a file and the engine does the
// reading.
HRESULT TXQFPEngX::AddRegTemplateFileToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR pRegTemplateFile,
                                                 LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value =
            engine().AddRegTemplateFileToFPCacheDB(fpcHandle, FPID, xq::bstr_to_string(pRegTemplateFile));
        return S_OK;
    });
}

// Takes the template as text. It is input only, so it goes through bstr_to_string and nothing is
// written back to the host's string.
HRESULT TXQFPEngX::AddRegTemplateStrToFPCacheDB(LONG fpcHandle, LONG FPID, BSTR ARegTemplateStr, LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().AddRegTemplateStrToFPCacheDB(fpcHandle, FPID, xq::bstr_to_string(ARegTemplateStr));
        return S_OK;
    });
}

// Both counts are the engine's variables.
HRESULT TXQFPEngX::GetTemplateCount(LONG AFPHandle, LONG *AOneToOneCnt, LONG *ATotalCnt)
{
    // The counts are not zeroed first, unlike the results of the other members: their present
    // values are passed to the engine, and after an exception the host finds them unchanged.
    if (!AOneToOneCnt || !ATotalCnt)
        return E_POINTER;
    return engine_call([&] {
        // Local copies are needed because the engine takes int32_t references, and these do not
        // bind to a LONG, which is a different type on Windows even though it has the same size.
        int32_t oneToOne = *AOneToOneCnt, total = *ATotalCnt;
        engine().GetTemplateCount(AFPHandle, oneToOne, total);
        *AOneToOneCnt = oneToOne;
        *ATotalCnt = total;
        return S_OK;
    });
}

namespace
{

// The three identification members share their variables: Score goes in
// as the caller's accept bar and comes back as the best score;
// ProcessedFPNumber comes back as the number of entries scored.
template <typename Identify>
HRESULT identify(LONG *Score, LONG *ProcessedFPNumber, LONG *Value, Identify &&run)
{
    // ProcessedFPNumber also goes in with the host's value, not with zero. With *Score at 60, a
    // run that sets score to 85 and returns 7 leaves *Score at 85 and *Value at 7. If run throws,
    // none of the three is written here.
    int32_t score = *Score, processed = *ProcessedFPNumber;
    int32_t id = run(score, processed);
    *Score = score;
    *ProcessedFPNumber = processed;
    *Value = id;
    // The id is passed on without being judged, so a search that finds nobody is still S_OK and
    // shows only in *Value.
    return S_OK;
}

} // namespace

HRESULT TXQFPEngX::IdentificationInFPCacheDB(LONG fpcHandle, VARIANT pVerTemplate, LONG *Score,
                                             LONG *ProcessedFPNumber, LONG *Value)
{
    if (!Score || !ProcessedFPNumber || !Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        // The template is converted before identify() starts, so a failure here leaves Score and
        // ProcessedFPNumber alone. The lambda captures probe by reference, which holds because
        // identify() runs it at once and does not keep it.
        xq::EngineValue probe = xq::variant_to_engine_value(pVerTemplate);
        return identify(Score, ProcessedFPNumber, Value, [&](int32_t &score, int32_t &processed) {
            return engine().IdentificationInFPCacheDB(fpcHandle, probe, score, processed);
        });
    });
}

HRESULT TXQFPEngX::IdentificationFromFileInFPCacheDB(LONG fpcHandle, BSTR pVerTemplateFile, LONG *Score,
                                                     LONG *ProcessedFPNumber, LONG *Value)
{
    if (!Score || !ProcessedFPNumber || !Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        // Only the name is converted here; opening the file is left to the engine, inside the
        // lambda.
        std::string file = xq::bstr_to_string(pVerTemplateFile);
        return identify(Score, ProcessedFPNumber, Value, [&](int32_t &score, int32_t &processed) {
            return engine().IdentificationFromFileInFPCacheDB(fpcHandle, file, score, processed);
        });
    });
}

HRESULT TXQFPEngX::IdentificationFromStrInFPCacheDB(LONG fpcHandle, BSTR AVerTemplateStr, LONG *Score,
                                                    LONG *ProcessedFPNumber, LONG *Value)
{
    if (!Score || !ProcessedFPNumber || !Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        // The text must outlive the lambda that refers to it, so it is a local of the outer body
        // and not of the lambda.
        std::string text = xq::bstr_to_string(AVerTemplateStr);
        return identify(Score, ProcessedFPNumber, Value, [&](int32_t &score, int32_t &processed) {
            return engine().IdentificationFromStrInFPCacheDB(fpcHandle, text, score, processed);
        });
    });
}

// The cache and score go to the engine first; the auto-identify switch is
// set afterwards.
HRESULT TXQFPEngX::SetAutoIdentifyPara(VARIANT_BOOL AAutoIdentify, LONG ACacheDBHandle, LONG AScore)
{
    return engine_call([&] {
        // If this call throws, the line below is skipped and the switch keeps its former state, so
        // automatic identification is not turned on with parameters the engine refused.
        engine().SetAutoIdentifyPara(ACacheDBHandle, AScore);
        engine().FAutoIdentify = from_variant_bool(AAutoIdentify);
        return S_OK;
    });
}

HRESULT TXQFPEngX::GetVerScore(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().GetVerScore();
        return S_OK;
    });
}
