// The raw reader frame of the maker's reader, as this project defines it
// (the frame's format is the dewarp library's own):
//
//   222040 bytes = RAW_FRAME_WIDTH x RAW_FRAME_HEIGHT (520 x 427) 8-bit grey
//   pixels, row-major, top row first, no header.
//
// dewarpImageAndStretch resamples it, nearest pixel, into the 292 x 362
// picture the engine reads back (292 bytes a row, top row first): picture
// pixel (x, y) is frame pixel (((2x + 1) * 520) / 584, ((2y + 1) * 427) / 724),
// the frame pixel under the picture pixel's centre. The test support's
// make_raw_frame is its exact inverse on pictures: every frame pixel takes
// the picture pixel under its centre, so dewarping that frame gives the
// picture back unchanged.
#ifndef XQ_STANDIN_RAW_FRAME_H
#define XQ_STANDIN_RAW_FRAME_H

enum {
    RAW_FRAME_WIDTH = 520,
    RAW_FRAME_HEIGHT = 427,
    RAW_FRAME_BYTES = RAW_FRAME_WIDTH * RAW_FRAME_HEIGHT, // 222040
    DEWARPED_WIDTH = 292,
    DEWARPED_HEIGHT = 362
};

static_assert(RAW_FRAME_BYTES == 222040, "the engine hands over frames of 222040 bytes");

// Frame column and row under the centre of picture column x and row y.
inline int frame_column_of(int x)
{
    return ((2 * x + 1) * RAW_FRAME_WIDTH) / (2 * DEWARPED_WIDTH);
}
inline int frame_row_of(int y)
{
    return ((2 * y + 1) * RAW_FRAME_HEIGHT) / (2 * DEWARPED_HEIGHT);
}

// Picture column and row under the centre of frame column fx and row fy.
inline int picture_column_of(int fx)
{
    return ((2 * fx + 1) * DEWARPED_WIDTH) / (2 * RAW_FRAME_WIDTH);
}
inline int picture_row_of(int fy)
{
    return ((2 * fy + 1) * DEWARPED_HEIGHT) / (2 * RAW_FRAME_HEIGHT);
}

#endif
