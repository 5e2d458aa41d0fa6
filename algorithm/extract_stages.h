/*
 * The extraction stages: plain functions with width and height first, then
 * the images as tables of rows, then radii, levels and thresholds. They
 * check no argument and rely on the pipeline's image sizes (16 to 2048
 * pixels a side); the pipeline validates at its entry point.
 */
#ifndef EXTRACT_STAGES_H
#define EXTRACT_STAGES_H

#include "alg_internal.h"

/* ---- enhancement, binarisation, oriented smoothing ---- */
/* (end of enhancement section) */

/* ---- orientation field, quality mask, singular points ---- */
/* (end of orientation section) */

/* ---- thinning, gap bridging, skeleton repair ---- */
/* (end of skeleton section) */

/* ---- minutiae detection and filtering ---- */
/* (end of minutiae section) */

#endif /* EXTRACT_STAGES_H */
