// The matcher's work area, owned by its context.
#include "alg_internal.h"

struct AlgWorkspace {
    int unused;
};

void match_workspace_free(AlgWorkspace *ws)
{
    alg_free(ws);
}
