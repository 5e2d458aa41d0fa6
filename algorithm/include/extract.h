/*
 * Extraction from the engine's image form: the wrapper through which the
 * engine extracts its own features from a TImagePoints. The C entry point
 * alg_extract is declared in alg.h.
 */
#ifndef ALG_EXTRACT_H
#define ALG_EXTRACT_H

#include "alg.h"
#include "fpdata.h"

/*
 * Sets the whole block map of out to 255, then extracts as alg_extract does
 * from the first height rows and width columns of rows (the rows are used
 * in place and come back as the masked binary image). Results as
 * alg_extract's, plus ALG_ERR_BAD_SIZE when rows holds fewer rows or
 * columns than it is said to, and ALG_ERR_NULL_ARG for a nil out.
 */
int ExtractAlgTemplate(int width, int height, TImagePoints &rows, int dpi, AlgTemplate *out, AlgContext *ctx);

#endif /* ALG_EXTRACT_H */
