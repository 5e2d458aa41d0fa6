// Enrollment and capture completion, and the message handlers that raise the events: not built yet; every entry point fails.
#include "xqfpeng.h"

#include "engine_error.h"

void TXQFPEng::ProcessFeatures(const uint8_t *, int32_t, uint8_t *)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::WMImageReceived()
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::WMFeatureInfo(uintptr_t)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::WMEnrollDone(uintptr_t)
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::WMCaptureDone()
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::WMFingerTouching()
{
    throw xq::EngineError("not built yet");
}

void TXQFPEng::WMFingerLeaving()
{
    throw xq::EngineError("not built yet");
}
