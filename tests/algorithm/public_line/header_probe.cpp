// A program outside the algorithm library, as the engine, the readers and
// the control are: it links xqalg and sees only the public line (alg.h,
// extract.h, fpdata.h). The test command builds it as it stands, and once
// per private header named by XQ_PROBE_HEADER, which must fail to compile.
// It is built, never run.
#include "alg.h"
#include "extract.h"
#include "fpdata.h"

#ifdef XQ_PROBE_HEADER
#include XQ_PROBE_HEADER
#endif

#include <memory>

int main()
{
    AlgContext *ctx = alg_context_create();
    auto features = std::make_unique<AlgTemplate>();
    TImagePoints image;
    int result = image.Resize(64, 64) ? ExtractAlgTemplate(64, 64, image, 500, features.get(), ctx)
                                      : ALG_ERR_NO_MEMORY;
    uint8_t packed[1023];
    result += PackTemplate(0, 1, features.get(), packed, 29);
    TFPData *exchange = NewFPData();
    if (exchange)
        alg_template_to_fpdata(features.get(), exchange, nullptr);
    DisposeFPData(exchange);
    alg_context_free(ctx);
    return result == ALG_OK ? 0 : 1;
}
