// Template caches as the host names them: by handles of the process's
// registry. An unknown or freed handle is an EngineError; the auto-identify
// cache is a handle too, so a freed one simply names no cache any more.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "identification_search.h"
#include "template_cache.h"

#include <new>
#include <utility>

namespace
{

std::shared_ptr<xq::CFPMEMBASE> CacheOf(int32_t fpcHandle)
{
    return xq::ProcessFPCacheRegistry().Get(fpcHandle);
}

} // namespace

int32_t TXQFPEng::AddToCache(xq::CFPMEMBASE &cache, int32_t fpid, const xq::EngineValue &templ)
{
    const std::vector<uint8_t> *bytes = templ.bytes();
    if (!bytes)
        throw xq::EngineError("Variant is not an array");
    try {
        std::unique_ptr<xq::TFPCacheEntry> entry = xq::NewFPCacheEntry(fpid, bytes->data(), bytes->size());
        if (!entry)
            return 0;
        {
            // Only the pair lengths of the context are read.
            std::lock_guard<std::recursive_mutex> lock(FEngineLock);
            xq::PrepareFPCacheEntry(*entry, FAlgContext);
        }
        cache.AddEntry(std::move(entry));
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int32_t TXQFPEng::CreateFPCacheDB()
{
    const int32_t handle = xq::ProcessFPCacheRegistry().Create();
    FAutoIdentifyCache = handle;
    return handle;
}

void TXQFPEng::FreeFPCacheDB(int32_t fpcHandle)
{
    if (fpcHandle == 0)
        return;
    xq::ProcessFPCacheRegistry().Free(fpcHandle);
    // A search running on it keeps its own reference until it ends.
    int32_t expected = fpcHandle;
    FAutoIdentifyCache.compare_exchange_strong(expected, 0);
}

int32_t TXQFPEng::AddRegTemplateToFPCacheDB(int32_t fpcHandle, int32_t fpid,
                                            const xq::EngineValue &pRegTemplate)
{
    return AddToCache(*CacheOf(fpcHandle), fpid, pRegTemplate);
}

int32_t TXQFPEng::AddRegTemplateFileToFPCacheDB(int32_t fpcHandle, int32_t fpid,
                                                const std::string &pRegTemplateFile)
{
    const std::shared_ptr<xq::CFPMEMBASE> cache = CacheOf(fpcHandle);
    return AddToCache(*cache, fpid, xq::LoadTemplateFile(pRegTemplateFile));
}

int32_t TXQFPEng::AddRegTemplateStrToFPCacheDB(int32_t fpcHandle, int32_t fpid,
                                               const std::string &aRegTemplateStr)
{
    const std::shared_ptr<xq::CFPMEMBASE> cache = CacheOf(fpcHandle);
    return AddToCache(*cache, fpid, xq::DecodeTemplate1(aRegTemplateStr));
}

int32_t TXQFPEng::RemoveRegTemplateFromFPCacheDB(int32_t fpcHandle, int32_t fpid)
{
    return CacheOf(fpcHandle)->RemoveEntries(fpid);
}

void TXQFPEng::GetTemplateCount(int32_t aFPHandle, int32_t &aOneToOneCnt, int32_t &aTotalCnt)
{
    CacheOf(aFPHandle)->GetTemplateCount(aOneToOneCnt, aTotalCnt);
}

void TXQFPEng::SetAutoIdentifyPara(int32_t aCacheHandle, int32_t aScore)
{
    // 0 means no cache.
    if (aCacheHandle != 0 && !xq::ProcessFPCacheRegistry().Find(aCacheHandle))
        throw xq::EngineError("The handle names no template cache.", xq::OLE_E_INVALIDARG);
    FAutoIdentifyCache = aCacheHandle;
    FAutoIdentifyScore = aScore;
}
