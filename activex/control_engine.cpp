// The IXQFPEngX members that start, stop and steer the engine: reader start
// and stop, enrollment and capture switching, image direction, the
// one-to-one parameters.
#include "control_members.h"

using xq::from_variant_bool;

HRESULT TXQFPEngX::BeginEnroll()
{
    return engine_call([&] {
        engine().BeginEnroll();
        return S_OK;
    });
}

HRESULT TXQFPEngX::InitEngine(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().InitEngine();
        return S_OK;
    });
}

HRESULT TXQFPEngX::CancelEnroll()
{
    return engine_call([&] {
        engine().CancelEnroll();
        return S_OK;
    });
}

HRESULT TXQFPEngX::FlushFPImages()
{
    return engine_call([&] {
        engine().FlushFPImages();
        return S_OK;
    });
}

HRESULT TXQFPEngX::BeginCapture()
{
    return engine_call([&] {
        engine().BeginCapture();
        return S_OK;
    });
}

HRESULT TXQFPEngX::CancelCapture()
{
    return engine_call([&] {
        engine().CancelCapture();
        return S_OK;
    });
}

// Stopping waits for the capture thread, answering the messages it sends
// meanwhile, so events may fire inside this call.
HRESULT TXQFPEngX::EndEngine()
{
    return engine_call([&] {
        engine().EndEngine();
        return S_OK;
    });
}

// Stores the flag directly in the engine's field.
HRESULT TXQFPEngX::SetImageDirection(VARIANT_BOOL AIsImageChange)
{
    return engine_call([&] {
        engine().FIsImageChange = from_variant_bool(AIsImageChange);
        return S_OK;
    });
}

HRESULT TXQFPEngX::SetOneToOnePara(LONG ADoLearning, LONG AMatchSecurity)
{
    return engine_call([&] {
        engine().SetOneToOnePara(ADoLearning, AMatchSecurity);
        return S_OK;
    });
}

HRESULT TXQFPEngX::UsingXTFTemplate(VARIANT_BOOL ADoUsingXTFTemplate)
{
    return engine_call([&] {
        engine().UsingXTFTemplate(from_variant_bool(ADoUsingXTFTemplate));
        return S_OK;
    });
}
