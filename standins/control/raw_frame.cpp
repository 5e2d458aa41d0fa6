/*
 * Fills the raw frame backwards: each frame pixel copies the picture pixel that picture_row_of and
 * picture_column_of name for its position.
 */
#include "raw_frame.h"
#include "standin_control.h"

namespace xq::standin
{

std::vector<uint8_t> make_raw_frame(const uint8_t *picture)
{
    std::vector<uint8_t> frame(RAW_FRAME_BYTES);
    for (int fy = 0; fy < RAW_FRAME_HEIGHT; ++fy) {
        const uint8_t *row = picture + (size_t)picture_row_of(fy) * DEWARPED_WIDTH;
        for (int fx = 0; fx < RAW_FRAME_WIDTH; ++fx)
            frame[(size_t)fy * RAW_FRAME_WIDTH + fx] = row[picture_column_of(fx)];
    }
    return frame;
}

} // namespace xq::standin
