/* alg.h as a C program sees it: the library's interface is C-compatible.
 * Built by the test command, never run. */
#include "alg.h"

int main(void)
{
    AlgContext *ctx = alg_context_create();
    int code = alg_set_param(ALG_PARAM_THRESHOLD, 47, ctx);
    alg_context_free(ctx);
    return code == ALG_OK ? 0 : 1;
}
