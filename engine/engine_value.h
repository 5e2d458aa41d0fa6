// The engine's own form of the values that the automation interface carries
// as variants: Empty, Null, a byte array (templates, images, vendor
// features) or an array of 32-bit integers (the enrollment failure array
// [255] and the auto-identify result [ID, score, processed, second]).
// Only the control converts them to and from automation types; the engine
// never sees a VARIANT.
#ifndef XQ_ENGINE_VALUE_H
#define XQ_ENGINE_VALUE_H

#include <cstddef>
#include <cstdint>
#include <variant>
#include <vector>

namespace xq
{

class EngineValue
{
  public:
    enum class Kind { Empty, Null, Bytes, Int32s };

    // Empty (the unassigned value).
    EngineValue() noexcept = default;

    static EngineValue null();
    static EngineValue from_bytes(std::vector<uint8_t> bytes);
    static EngineValue from_bytes(const uint8_t *data, size_t size);
    static EngineValue from_int32s(std::vector<int32_t> values);

    Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
    bool is_empty() const noexcept { return kind() == Kind::Empty; }
    bool is_null() const noexcept { return kind() == Kind::Null; }
    bool is_bytes() const noexcept { return kind() == Kind::Bytes; }
    bool is_int32s() const noexcept { return kind() == Kind::Int32s; }
    // True for either kind of array.
    bool is_array() const noexcept { return is_bytes() || is_int32s(); }

    // The array, or nil when the value holds none of that kind.
    const std::vector<uint8_t> *bytes() const noexcept { return std::get_if<Bytes>(&value_); }
    std::vector<uint8_t> *bytes() noexcept { return std::get_if<Bytes>(&value_); }
    const std::vector<int32_t> *int32s() const noexcept { return std::get_if<Int32s>(&value_); }

    bool operator==(const EngineValue &other) const { return value_ == other.value_; }
    bool operator!=(const EngineValue &other) const { return !(*this == other); }

  private:
    struct EmptyTag {
        bool operator==(const EmptyTag &) const { return true; }
    };
    struct NullTag {
        bool operator==(const NullTag &) const { return true; }
    };
    using Bytes = std::vector<uint8_t>;
    using Int32s = std::vector<int32_t>;
    // The alternatives in the order of Kind.
    std::variant<EmptyTag, NullTag, Bytes, Int32s> value_;
};

} // namespace xq

#endif
