// The IXQFPEngX members that start, stop and steer the engine: reader start
// and stop, enrollment and capture switching, image direction, the
// one-to-one parameters.
#include "control_members.h"

using xq::engine_not_wired;
using xq::guarded;

HRESULT TXQFPEngX::BeginEnroll()
{
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::InitEngine(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::CancelEnroll()
{
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::FlushFPImages()
{
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::BeginCapture()
{
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::CancelCapture()
{
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::EndEngine()
{
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::SetImageDirection(VARIANT_BOOL AIsImageChange)
{
    return guarded([&] { return engine_not_wired(AIsImageChange); });
}

HRESULT TXQFPEngX::SetOneToOnePara(LONG ADoLearning, LONG AMatchSecurity)
{
    return guarded([&] { return engine_not_wired(ADoLearning, AMatchSecurity); });
}

HRESULT TXQFPEngX::UsingXTFTemplate(VARIANT_BOOL ADoUsingXTFTemplate)
{
    return guarded([&] { return engine_not_wired(ADoUsingXTFTemplate); });
}
