// The outward forms of control templates: text, files, and the
// conversions between them.
#include "control_template.h"
#include "engine_error.h"

#include "control_template_samples.h"
#include "fpdata.h"
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace
{

using namespace xq;
using xq::test::Bytes;
using xq::test::feature_bytes;
using xq::test::packed_template;
using xq::test::slice;
using xq::test::with_vendor_block;
namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class control_template_files_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / (std::string("xq_templates_") + info->name());
        // A run that was cut short may have left its folder behind; clearing it first lets
        // folder_is_empty() speak for this run alone.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }
    bool folder_is_empty() const { return fs::is_empty(dir_); }

    fs::path dir_;
};

TEST(control_template_forms_test, encode_gives_the_text_of_all_bytes)
{
    struct Case {
        Bytes bytes;
        // Base64 turns three bytes into four characters and pads the rest: 9A CA 01 splits into
        // the six-bit values 38, 44, 40 and 1, which is "msoB". One byte fewer leaves one "=", two
        // fewer leave two.
        const char *text;
    } cases[] = {{{0x9A, 0xCA, 0x01}, "msoB"}, {{0x9A, 0xCA}, "mso="}, {{0x9A}, "mg=="}, {{}, ""}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The old content shows that the call replaces the text instead of appending, and that an
        // empty array clears it.
        std::string text = "old";
        EXPECT_TRUE(EncodeTemplate(EngineValue::from_bytes(c.bytes), text));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(EncodeTemplate1(EngineValue::from_bytes(c.bytes)), c.text);
        EngineValue back;
        EXPECT_TRUE(DecodeTemplate(c.text, back));
        EXPECT_EQ(back, EngineValue::from_bytes(c.bytes));
    }
}

TEST(control_template_forms_test, a_control_template_round_trips_through_text)
{
    const Bytes templ = with_vendor_block(packed_template(2, 26), feature_bytes(1264));
    EngineValue back = DecodeTemplate1(EncodeTemplate1(EngineValue::from_bytes(templ)));
    EXPECT_EQ(back, EngineValue::from_bytes(templ));
}

TEST(control_template_forms_test, decoding_an_uneven_text_raises_the_documented_error)
{
    // The destination starts with a known byte so that the check after the catch can show that a
    // failed decode leaves it unchanged.
    EngineValue dest = EngineValue::from_bytes(Bytes{7});
    try {
        // Five characters are not a whole number of four-character groups, which is what makes the
        // decoder raise. DecodeTemplate1 and CompressTemplate must pass the same error type on for
        // the same text.
        DecodeTemplate("ABCDE", dest);
        FAIL() << "no error";
    } catch (const EngineError &e) {
        EXPECT_STREQ(e.what(), "Uneven size in DecodeToStream.");
        EXPECT_EQ(e.ole_code(), 0);
    }
    EXPECT_EQ(dest, EngineValue::from_bytes(Bytes{7}));
    EXPECT_THROW(DecodeTemplate1("ABCDE"), EngineError);
    EXPECT_THROW(CompressTemplate("ABCDE", 300), EngineError);
}

TEST(control_template_forms_test, encoding_needs_an_array)
{
    EXPECT_THROW(EncodeTemplate1(EngineValue()), EngineError);
    EXPECT_THROW(EncodeTemplate1(EngineValue::null()), EngineError);
    // The output text must survive a refused value, just as the destination does when decoding
    // fails.
    std::string text = "kept";
    EXPECT_THROW(EncodeTemplate(EngineValue::null(), text), EngineError);
    EXPECT_EQ(text, "kept");
}

TEST(control_template_forms_test, the_last_template_as_text)
{
    // A null value gives an empty text here, whereas EncodeTemplate1 raises for it.
    EXPECT_EQ(GetTemplateAsString(EngineValue::null()), "");
    const Bytes templ = packed_template(4, 29, 0);
    EXPECT_EQ(GetTemplateAsString(EngineValue::from_bytes(templ)),
              EncodeTemplate1(EngineValue::from_bytes(templ)));
    // The result arrays of an enrollment failure and of auto-identify give
    // the text of their elements, little-endian.
    EXPECT_EQ(GetTemplateAsString(EngineValue::from_int32s({255})), "/wAAAA==");
    // Four elements of four bytes give 16 bytes and so 24 characters. The first six bytes, FF FF
    // FF FF 03 00, become "/////wMA": -1 is all ones and 3 has its low byte first.
    EXPECT_EQ(GetTemplateAsString(EngineValue::from_int32s({-1, 3, 2, 0})), "/////wMAAAACAAAAAAAAAA==");
}

TEST(control_template_forms_test, compress_gives_max_features_len_unmasked_bytes)
{
    const Bytes own = packed_template(12, 26);
    const Bytes features = feature_bytes(300, 4);
    struct Case {
        const char *label;
        Bytes templ;
        // Where the text holds an own part, this is the exact size of the result: a block of 100
        // features with a limit of 300 gives those 100 bytes and 200 zeros, a missing block gives
        // 300 zeros, and a limit of 0 gives an empty array.
        int maxFeaturesLen;
        Bytes expected;
    } cases[] = {
        {"own part only: zeros", own, 300, Bytes(300, 0)},
        {"with a vendor block", with_vendor_block(own, features), 300, features},
        {"a shorter block, zeros behind", with_vendor_block(own, slice(features, 0, 100)), 300,
         [&] {
             Bytes b = slice(features, 0, 100);
             b.resize(300, 0);
             return b;
         }()},
        {"a bare set as it is", features, 300, features},
        {"MaxFeaturesLen above 1264", with_vendor_block(own, feature_bytes(1500, 2)), 1500,
         feature_bytes(1500, 2)},
        {"MaxFeaturesLen 0", with_vendor_block(own, features), 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // CompressTemplate takes the text form and decodes it itself, so each template is encoded
        // first. The vendor block comes out unmasked, which is why the expected values are the
        // plain features.
        EngineValue out =
            CompressTemplate(EncodeTemplate1(EngineValue::from_bytes(c.templ)), c.maxFeaturesLen);
        EXPECT_EQ(out, EngineValue::from_bytes(c.expected));
    }
}

TEST(control_template_forms_test, convert_to_ravlen_gives_the_own_part_alone)
{
    const Bytes own = packed_template(13, 26);
    // The stated length of the own part decides where to cut, so the masked block behind it
    // disappears and a template without a block comes back unchanged. A bare feature set has no
    // own part and gives an empty value, not an error.
    EXPECT_EQ(ConvertToRavlen(EngineValue::from_bytes(with_vendor_block(own, feature_bytes(300)))),
              EngineValue::from_bytes(own));
    EXPECT_EQ(ConvertToRavlen(EngineValue::from_bytes(own)), EngineValue::from_bytes(own));
    EXPECT_TRUE(ConvertToRavlen(EngineValue::from_bytes(feature_bytes(300))).is_empty());
}

TEST(control_template_forms_test, convert_att_template)
{
    // An att template of the library's test encoder.
    xq::test::ExchangeFeatures features(60);
    // The features are dereferenced on the next line, and the constructor leaves fp null when the
    // allocation fails.
    ASSERT_NE(features.fp, nullptr);
    const Bytes att = xq::test::encode_att(*features.fp, features.sg);
    ASSERT_FALSE(att.empty());

    EngineValue out = ConvertAttTemplate(EngineValue::from_bytes(att));
    ASSERT_TRUE(out.is_bytes());
    const Bytes &repacked = *out.bytes();
    // The converted template must be labelled version 26, state a length equal to the array's
    // size, so that nothing trails it, and be readable by the library's own unpacker.
    EXPECT_EQ(PackedTemplateVersion(repacked.data(), repacked.size()), 26);
    EXPECT_EQ(static_cast<size_t>(PackedTemplateLength(repacked.data(), repacked.size())), repacked.size());
    auto t = std::make_unique<AlgTemplate>();
    EXPECT_EQ(UnpackTemplate(repacked.data(), repacked.size(), t.get(), 1), 1);

    const Bytes v32 = packed_template(14, 32);
    // A version 32 template is expected back with only its header rewritten for version 26;
    // comparing whole arrays shows that the body is carried over as it is.
    Bytes v26 = v32;
    SetPackedTemplateHeader(v26.data(), v26.size(), 26);
    EXPECT_EQ(ConvertAttTemplate(EngineValue::from_bytes(v32)), EngineValue::from_bytes(v26));

    // Byte arrays of other forms give null without raising: a template that is already version 26,
    // a bare feature set, an empty array and one of just two bytes.
    for (const Bytes &other : {packed_template(15, 26), feature_bytes(300), Bytes{}, Bytes{'*', 'C'}}) {
        SCOPED_TRACE(other.size());
        EXPECT_TRUE(ConvertAttTemplate(EngineValue::from_bytes(other)).is_null());
    }
}

TEST_F(control_template_files_test, save_then_load_gives_the_bytes_back)
{
    const Bytes templ = with_vendor_block(packed_template(16, 27), feature_bytes(300));
    ASSERT_TRUE(SaveTemplate(path("a.tpl"), EngineValue::from_bytes(templ)));
    EXPECT_EQ(LoadTemplateFile(path("a.tpl")), EngineValue::from_bytes(templ));

    // Saving an empty array over the longer first file must leave a file of no bytes; leftovers of
    // the old content would show up in the load.
    ASSERT_TRUE(SaveTemplate(path("a.tpl"), EngineValue::from_bytes(Bytes{})));
    EXPECT_EQ(LoadTemplateFile(path("a.tpl")), EngineValue::from_bytes(Bytes{}));
}

TEST_F(control_template_files_test, blank_and_impossible_names_give_false_and_no_file)
{
    const EngineValue templ = EngineValue::from_bytes(packed_template(17, 26));
    // Empty names and names made up only of blanks and control characters are refused with false,
    // not with an error.
    for (const char *name : {"", "   ", " \t\r\n", "\x01\x1F "}) {
        SCOPED_TRACE(std::string("\"") + name + "\"");
        EXPECT_FALSE(SaveTemplate(name, templ));
        EXPECT_FALSE(file_exists(name));
    }
    // The save must not create the missing folder either, which the emptiness check would reveal.
    EXPECT_FALSE(SaveTemplate(path("missing/a.tpl"), templ));
    EXPECT_TRUE(folder_is_empty());
}

TEST_F(control_template_files_test, only_byte_arrays_are_saved)
{
    // The int32 array does hold data, yet it is refused like the empty and null values because its
    // elements are not bytes.
    for (const EngineValue &v : {EngineValue(), EngineValue::null(), EngineValue::from_int32s({255})}) {
        SCOPED_TRACE(static_cast<int>(v.kind()));
        EXPECT_FALSE(SaveTemplate(path("b.tpl"), v));
    }
    EXPECT_TRUE(folder_is_empty());
}

TEST_F(control_template_files_test, a_failed_save_leaves_the_file_as_it_was)
{
    const Bytes first = packed_template(18, 26);
    ASSERT_TRUE(SaveTemplate(path("c.tpl"), EngineValue::from_bytes(first)));
    // The refused value must not truncate or remove the file that the first save wrote.
    EXPECT_FALSE(SaveTemplate(path("c.tpl"), EngineValue::null()));
    EXPECT_EQ(LoadTemplateFile(path("c.tpl")), EngineValue::from_bytes(first));
}

TEST_F(control_template_files_test, loading_a_missing_file_raises)
{
    // Loading reports a missing file by raising, while SaveTemplate reports its failures by
    // returning false.
    EXPECT_THROW(LoadTemplateFile(path("none.tpl")), EngineError);
}

TEST_F(control_template_files_test, save_template_str_decodes_then_saves)
{
    const Bytes templ = with_vendor_block(packed_template(19, 26), feature_bytes(300));
    SaveTemplateStr(path("d.tpl"), EncodeTemplate1(EngineValue::from_bytes(templ)));
    EXPECT_EQ(LoadTemplateFile(path("d.tpl")), EngineValue::from_bytes(templ));

    // The text fails to decode, so the error must come before any file is created under the new
    // name.
    EXPECT_THROW(SaveTemplateStr(path("e.tpl"), "ABCDE"), EngineError);
    EXPECT_FALSE(file_exists(path("e.tpl")));
    // A blank name: nothing written, nothing raised.
    SaveTemplateStr("  ", EncodeTemplate1(EngineValue::from_bytes(templ)));
}

} // namespace
