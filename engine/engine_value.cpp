// The engine's value type: construction of each kind.
#include "engine_value.h"

#include <utility>

namespace xq
{

EngineValue EngineValue::null()
{
    EngineValue v;
    v.value_.emplace<NullTag>();
    return v;
}

// Takes the vector by value and moves it on, so a caller passing a temporary pays for no copy.
EngineValue EngineValue::from_bytes(std::vector<uint8_t> bytes)
{
    EngineValue v;
    v.value_.emplace<Bytes>(std::move(bytes));
    return v;
}

EngineValue EngineValue::from_bytes(const uint8_t *data, size_t size)
{
    // With size 0 the pointer is never read, and the result is an empty byte array, still of kind
    // Bytes rather than Empty.
    return from_bytes(size ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>());
}

EngineValue EngineValue::from_int32s(std::vector<int32_t> values)
{
    EngineValue v;
    v.value_.emplace<Int32s>(std::move(values));
    return v;
}

} // namespace xq
