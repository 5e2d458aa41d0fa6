// The engine's results, handed out as copies taken under the result lock,
// so that a capture storing a new result meanwhile never hands out a value
// being replaced.
#include "xqfpeng.h"

xq::EngineValue TXQFPEng::GetTemplate() const
{
    std::lock_guard<std::mutex> held(FResultLock);
    return FTemplate;
}

xq::EngineValue TXQFPEng::GetVerTemplate() const
{
    std::lock_guard<std::mutex> held(FResultLock);
    return FVerTemplate;
}

int32_t TXQFPEng::GetVerScore() const
{
    std::lock_guard<std::mutex> held(FResultLock);
    return VerScore;
}
