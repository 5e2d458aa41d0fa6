// What the files implementing the IXQFPEngX members share. Every member
// checks the pointers it writes (E_POINTER), empties its result first,
// and runs its work through engine_call(), so an exception becomes an
// error result with error information and never crosses the interface.
// Results are written only when the engine call succeeded.
#ifndef XQ_ACTIVEX_CONTROL_MEMBERS_H
#define XQ_ACTIVEX_CONTROL_MEMBERS_H

#include "com_error.h"
#include "control.h"
#include "engine_value_variant.h"
#include "variant_util.h"
#include "xqfpeng.h"

#include <optional>
#include <utility>

template <typename Body> HRESULT TXQFPEngX::engine_call(Body &&body) noexcept
{
    xq::ComPtr<IXQFPEngX> self(this);
    return xq::guarded(std::forward<Body>(body));
}

namespace xq
{

// The region of a bitmap that AddBitmap hands to the engine: the
// rectangle (x1, y1) to (x2, y2) when all four are at least 0 and it is
// not empty (x2 > x1, y2 > y1); otherwise none, and the whole bitmap is
// used.
inline std::optional<RECT> valid_bitmap_region(LONG x1, LONG y1, LONG x2, LONG y2)
{
    if (x1 < 0 || y1 < 0 || x2 < 0 || y2 < 0 || x2 <= x1 || y2 <= y1)
        return std::nullopt;
    return RECT{x1, y1, x2, y2};
}

} // namespace xq

#endif
