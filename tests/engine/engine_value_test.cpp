// The engine's value type.
#include "engine_value.h"

#include <gtest/gtest.h>

namespace
{

using xq::EngineValue;

TEST(engine_value_test, each_kind_holds_its_own_contents)
{
    // A default-constructed value is empty, which is a different state from null. A typed accessor
    // answers nullptr when the kind does not match; it does not convert.
    EngineValue empty;
    EXPECT_TRUE(empty.is_empty());
    EXPECT_FALSE(empty.is_array());
    EXPECT_EQ(empty.bytes(), nullptr);

    EngineValue null = EngineValue::null();
    EXPECT_TRUE(null.is_null());
    EXPECT_EQ(null.int32s(), nullptr);

    EngineValue bytes = EngineValue::from_bytes({1, 2, 3});
    EXPECT_EQ(bytes.kind(), EngineValue::Kind::Bytes);
    ASSERT_NE(bytes.bytes(), nullptr);
    EXPECT_EQ(*bytes.bytes(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(bytes.int32s(), nullptr);

    EngineValue ints = EngineValue::from_int32s({-1, 3, 2, 0});
    EXPECT_EQ(ints.kind(), EngineValue::Kind::Int32s);
    EXPECT_TRUE(ints.is_array());
    ASSERT_NE(ints.int32s(), nullptr);
    EXPECT_EQ(*ints.int32s(), (std::vector<int32_t>{-1, 3, 2, 0}));
    EXPECT_EQ(ints.bytes(), nullptr);
}

TEST(engine_value_test, equality_compares_kind_and_contents)
{
    EXPECT_EQ(EngineValue(), EngineValue());
    EXPECT_EQ(EngineValue::null(), EngineValue::null());
    EXPECT_NE(EngineValue(), EngineValue::null());
    EXPECT_NE(EngineValue::null(), EngineValue::from_bytes(std::vector<uint8_t>{}));
    // A null pointer with length 0 gives the same value as an empty vector: a byte array without
    // bytes, which the line above keeps apart from null.
    EXPECT_EQ(EngineValue::from_bytes(nullptr, 0), EngineValue::from_bytes(std::vector<uint8_t>{}));
    // Both sides hold the single number 255, so the kind alone makes them differ.
    EXPECT_NE(EngineValue::from_bytes({255}), EngineValue::from_int32s({255}));
    const uint8_t raw[] = {9, 8};
    EXPECT_EQ(EngineValue::from_bytes(raw, 2), EngineValue::from_bytes({9, 8}));
}

TEST(engine_value_test, a_byte_array_can_be_changed_in_place)
{
    // On a non-const value bytes() points into the value's own storage, so writing 7 over the 1
    // shows in the comparison below.
    EngineValue v = EngineValue::from_bytes({1, 2});
    (*v.bytes())[0] = 7;
    EXPECT_EQ(v, EngineValue::from_bytes({7, 2}));
}

} // namespace
