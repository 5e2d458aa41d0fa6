// dewarp.dll: dewarpImageAndStretch turns a raw frame (raw_frame.h) into
// the 292 x 362 picture at the start of the same buffer. The second buffer
// is never touched: its size depends on how the caller opened its reader.
#include "call_counter.h"
#include "raw_frame.h"
#include "standin_export.h"

#include <cstring>
#include <vector>

using namespace xq::standin;

namespace
{

CallCounter &calls()
{
    static CallCounter c;
    return c;
}

} // namespace

SIM_EXPORT int32_t XQ_STDCALL dewarpImageAndStretch(uint8_t *work, uint8_t *image)
{
    (void)image;
    calls().count("dewarpImageAndStretch");
    if (!work)
        return -1;
    // The picture overwrites the frame it is read from.
    std::vector<uint8_t> frame(work, work + RAW_FRAME_BYTES);
    for (int y = 0; y < DEWARPED_HEIGHT; ++y) {
        const uint8_t *row = &frame[(size_t)frame_row_of(y) * RAW_FRAME_WIDTH];
        for (int x = 0; x < DEWARPED_WIDTH; ++x)
            work[(size_t)y * DEWARPED_WIDTH + x] = row[frame_column_of(x)];
    }
    return 0;
}

SIM_EXPORT void XQ_STDCALL SIM_Reset(void)
{
    calls().clear();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_CallCount(const char *exportName)
{
    return calls().get(exportName);
}
