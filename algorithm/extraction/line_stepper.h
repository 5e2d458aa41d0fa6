/*
 * The stepped straight line of the extraction stages (gap bridging,
 * skeleton repair and walks, the rays of the singular-point direction): the
 * major axis advances one pixel a step, the minor one by an error term in
 * hundredths. Kept exactly as the stored results rely on it: when the error
 * reaches exactly 50 both corrections fire, so the minor coordinate goes up
 * and comes straight back and the error stays 50.
 */
#ifndef LINE_STEPPER_H
#define LINE_STEPPER_H

typedef struct LineStepper {
    int x, y;       /* the current pixel */
    int x1, y1;     /* the far end, never produced */
    int x_major;    /* 1 when |dx| > |dy| */
    int step;       /* +1 or -1 along the major axis */
    int slope, err; /* hundredths of a minor step per major step */
} LineStepper;

static inline void line_begin(LineStepper *line, int x0, int y0, int x1, int y1)
{
    int dx = x1 - x0, dy = y1 - y0;
    int adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    line->x = x0;
    line->y = y0;
    line->x1 = x1;
    line->y1 = y1;
    line->err = 0;
    line->x_major = adx > ady;
    if (line->x_major) {
        line->step = dx > 0 ? 1 : -1;
        line->slope = dy * 100 / adx;
    } else {
        line->step = dy > 0 ? 1 : -1;
        line->slope = ady ? dx * 100 / ady : 0;
    }
}

/* 1 while the current pixel lies before the far end along the major axis. */
static inline int line_more(const LineStepper *line)
{
    return line->x_major ? line->x != line->x1 : line->y != line->y1;
}

static inline void line_advance(LineStepper *line)
{
    line->err += line->slope;
    int *minor = line->x_major ? &line->y : &line->x;
    if (line->err >= 50) {
        line->err -= 100;
        *minor += 1;
    }
    if (line->err <= -50) {
        line->err += 100;
        *minor -= 1;
    }
    if (line->x_major)
        line->x += line->step;
    else
        line->y += line->step;
}

#endif /* LINE_STEPPER_H */
