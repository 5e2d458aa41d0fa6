// The template text coder.
#include "base64.h"

#include "support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;
using xq::base64_decode;
using xq::base64_encode;

// Checks the coder in both directions: known texts, round trips over many lengths, and the
// decoder's handling of odd lengths, padding and foreign characters. The two helpers turn strings
// into bytes and bytes into text, so the tests can state their cases as literals. Decoding reports
// failure for a bad length, not for characters outside the alphabet.
Bytes bytes_of(const std::string &s)
{
    return Bytes(s.begin(), s.end());
}

std::string encode(const Bytes &b)
{
    return base64_encode(b.data(), b.size());
}

TEST(base64_test, standard_vectors)
{
    struct Case {
        const char *plain;
        const char *text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(encode(bytes_of(c.plain)), c.text);
        // Starts with content so that the decoder has to replace it, not append; for the empty
        // text the result must be empty.
        Bytes out = {9, 9};
        ASSERT_TRUE(base64_decode(c.text, out));
        EXPECT_EQ(out, bytes_of(c.plain));
    }
}

TEST(base64_test, group_lengths_and_padding)
{
    // These bytes split into the six-bit values 62, 63, 62, 63, reaching the last two characters
    // of the alphabet, which ordinary text rarely does.
    EXPECT_EQ(encode({0xFB, 0xFF, 0xBF}), "+/+/");
    EXPECT_EQ(encode({0xFB, 0xFF}), "+/8=");
    EXPECT_EQ(encode({0xFB}), "+w==");
    EXPECT_EQ(encode({}), "");
}

TEST(base64_test, every_byte_value_and_length_round_trips)
{
    xq::test::Rng rng(64);
    for (size_t n = 0; n < 70; ++n) {
        SCOPED_TRACE(n);
        Bytes b(n);
        for (uint8_t &x : b)
            x = static_cast<uint8_t>(rng.next());
        std::string text = encode(b);
        // Each started group of three bytes takes four characters: 4 bytes give 6 / 3 * 4 = 8, and
        // 0 bytes give 0.
        EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        Bytes back;
        ASSERT_TRUE(base64_decode(text, back));
        EXPECT_EQ(back, b);
    }
    Bytes all(256);
    for (int i = 0; i < 256; ++i)
        all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    Bytes back;
    ASSERT_TRUE(base64_decode(encode(all), back));
    EXPECT_EQ(back, all);
}

TEST(base64_test, a_length_not_a_multiple_of_four_is_refused)
{
    for (const char *text : {"A", "AB", "ABC", "ABCDE", "Zm9vYg="}) {
        SCOPED_TRACE(text);
        // A refusal also clears the output, even for "Zm9vYg=", whose first group is complete.
        Bytes out = {1};
        EXPECT_FALSE(base64_decode(text, out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(base64_test, padding_decides_each_group_length)
{
    struct Case {
        const char *text;
        Bytes bytes;
    } cases[] = {
        {"Zg==", {0x66}},
        {"Zg=A", {0x66}},                 // a third "=" ends the group after one byte
        {"Zm8=", {0x66, 0x6F}},           // a fourth "=" after two
        {"Zg==Zm8=", {0x66, 0x66, 0x6F}}, // a padded group inside the text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Bytes out;
        ASSERT_TRUE(base64_decode(c.text, out));
        EXPECT_EQ(out, c.bytes);
    }
}

TEST(base64_test, characters_outside_the_alphabet_decode_without_error)
{
    std::string text;
    for (int i = 0; i < 256; ++i)
        text.push_back(static_cast<char>(i));
    Bytes out;
    ASSERT_TRUE(base64_decode(text, out));
    // 256 characters make 64 groups of three bytes. The "=" at index 61 is second in its group,
    // where it does not shorten the output.
    EXPECT_EQ(out.size(), 192u);
    ASSERT_TRUE(base64_decode(std::string("\n\r\t~", 4), out));
    EXPECT_EQ(out.size(), 3u);
}

TEST(base64_test, a_raw_frame_as_text_round_trips)
{
    Bytes frame(222040);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
    std::string text = encode(frame);
    // 222040 leaves one byte over after 74013 full groups, so 74014 * 4 = 296056 characters, the
    // last group padded.
    EXPECT_EQ(text.size(), 296056u);
    Bytes back;
    ASSERT_TRUE(base64_decode(text, back));
    EXPECT_EQ(back, frame);
}

} // namespace
