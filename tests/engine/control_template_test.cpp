// The control template: split and compose, version labels, the one-to-one
// test, unpacking of any version, and arrays from hostile hosts. Inputs are
// exact-size vectors, so a read past their end trips AddressSanitizer.
#include "control_template.h"
#include "engine_error.h"

#include "control_template_samples.h"
#include "fpdata.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace
{

using namespace xq;
using xq::test::Bytes;
using xq::test::compact_header;
using xq::test::feature_bytes;
using xq::test::packed_template;
using xq::test::slice;
using xq::test::with_vendor_block;

// The 300-byte array of a header stating L = 200, its body the pattern.
Bytes three_hundred(int version)
{
    // The header takes 7 bytes and the pattern 293. For version 26 the first word is 0xCA80 + 26 =
    // 0xCA9A, stored as 9A CA, and the length field is 200 << 6 = 0x3200, stored as 00 32.
    Bytes a = compact_header(version, 200);
    Bytes rest = feature_bytes(293, 9);
    a.insert(a.end(), rest.begin(), rest.end());
    return a;
}

Bytes masked(Bytes b)
{
    // XOR with the same mask undoes itself, so this helper serves both to mask and to unmask. The
    // parameter is a copy, so the caller's bytes stay as they were.
    XorBuffer(b.data(), static_cast<int>(b.size()), VENDOR_BLOCK_MASK);
    return b;
}

TEST(control_template_test, split_cases)
{
    const Bytes v26 = three_hundred(26);
    const Bytes v22 = three_hundred(22);
    const Bytes bare = feature_bytes(500, 3);
    const Bytes own = packed_template(5, 26);
    struct Case {
        const char *label;
        Bytes input;
        // Caps the vendor part, masked or bare. In the version 26 array 300 - 200 = 100 bytes
        // follow the own part: a limit of 300 yields all 100, a limit of 60 only the first 60.
        // Version 22 gets no vendor part although the same 100 bytes follow.
        int maxFeaturesLen;
        bool hasOwn;
        int ownLength;
        bool hasVendor;
        Bytes vendor; // the bytes written into the vendor buffer
    } cases[] = {
        {"version 26: 200 own, 100 vendor unmasked", v26, 300, true, 200, true, masked(slice(v26, 200, 100))},
        {"version 26, MaxFeaturesLen 60 cuts the block", v26, 60, true, 200, true,
         masked(slice(v26, 200, 60))},
        {"version 22: the rest is ignored", v22, 300, true, 200, false, {}},
        {"bare 500 bytes: all features, unmasked", bare, 1264, false, 0, true, bare},
        {"bare 500 bytes, MaxFeaturesLen 300", bare, 300, false, 0, true, slice(bare, 0, 300)},
        {"own part only (N = L)", own, 300, true, static_cast<int>(own.size()), false, {}},
        {"empty array: no part", {}, 300, false, 0, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TemplateParts parts = SplitTemplate(EngineValue::from_bytes(c.input), c.maxFeaturesLen);
        EXPECT_EQ(parts.HasOwn, c.hasOwn);
        EXPECT_EQ(parts.HasVendor, c.hasVendor);
        EXPECT_EQ(parts.OwnLength, c.ownLength);
        // The reported length is the number of bytes written after the cut, 60 in the second case,
        // not the size of the block in the array.
        EXPECT_EQ(parts.VendorLength, static_cast<int>(c.vendor.size()));
        if (c.hasOwn) {
            // The own buffer has a fixed size of 1024 bytes, so only its first OwnLength bytes can
            // be compared with the input.
            EXPECT_EQ(slice(parts.Own, 0, static_cast<size_t>(c.ownLength)), slice(c.input, 0, c.ownLength));
        }
        EXPECT_EQ(slice(parts.Vendor, 0, c.vendor.size()), c.vendor);
        // Everything not written stays zero.
        for (size_t i = c.vendor.size(); i < parts.Vendor.size(); ++i)
            ASSERT_EQ(parts.Vendor[i], 0) << i;
        // The own part ends at OwnLength; vendor bytes spilling into this buffer would be noticed
        // here.
        for (size_t i = static_cast<size_t>(c.ownLength); i < parts.Own.size(); ++i)
            ASSERT_EQ(parts.Own[i], 0) << i;
    }
}

TEST(control_template_test, split_buffers_hold_max_features_len)
{
    for (int maxFeaturesLen : {0, 300, 1264, 1600}) {
        SCOPED_TRACE(maxFeaturesLen);
        TemplateParts parts(maxFeaturesLen);
        // The vendor buffer has at least 1264 bytes and grows only beyond that: limits of 0, 300
        // and 1264 all give 1264, and 1600 gives 1600. The own buffer does not depend on the
        // limit.
        EXPECT_EQ(parts.Vendor.size(), static_cast<size_t>(std::max(1264, maxFeaturesLen)));
        EXPECT_EQ(parts.Own.size(), 1024u);
    }
}

TEST(control_template_test, split_never_writes_past_the_capacities)
{
    const Bytes templ = with_vendor_block(packed_template(6, 26), feature_bytes(400));
    // The same seed and version produce the same template, so this is the length of the own part
    // inside templ.
    const size_t ownLength = packed_template(6, 26).size();
    // The filler 0xEE makes any byte written beyond a stated capacity visible.
    Bytes vendor(100, 0xEE), ownOut(1024, 0xEE);
    // The capacity of 50 is below both the limit and the block of 400 bytes, so it decides: 50
    // bytes are written and byte 50 keeps its filler.
    SplitResult r =
        SplitTemplate(templ.data(), templ.size(), vendor.data(), 50, ownOut.data(), ownOut.size(), 400);
    EXPECT_TRUE(r.HasVendor);
    EXPECT_EQ(r.VendorLength, 50);
    EXPECT_EQ(slice(vendor, 0, 50), slice(feature_bytes(400), 0, 50));
    EXPECT_EQ(vendor[50], 0xEE);

    // A buffer one byte too short for the own part gets nothing at all. Vendor bytes may be cut,
    // but a truncated own template would be useless, so it is reported as absent.
    Bytes smallOwn(ownLength - 1, 0xEE);
    r = SplitTemplate(templ.data(), templ.size(), vendor.data(), vendor.size(), smallOwn.data(),
                      smallOwn.size(), 400);
    EXPECT_FALSE(r.HasOwn);
    EXPECT_EQ(smallOwn, Bytes(ownLength - 1, 0xEE));
}

TEST(control_template_test, split_of_a_value_that_is_not_a_byte_array_raises)
{
    for (const EngineValue &v : {EngineValue(), EngineValue::null(), EngineValue::from_int32s({255})}) {
        SCOPED_TRACE(static_cast<int>(v.kind()));
        EXPECT_THROW(SplitTemplate(v, 300), EngineError);
    }
}

TEST(control_template_test, compose_cases)
{
    const Bytes own = packed_template(7, 26);
    const Bytes features = feature_bytes(1300, 5);
    struct Case {
        const char *label;
        bool engineValid;
        const Bytes *vendor;
        int maxFeaturesLen;
        // Expected size of the block behind the own part. It follows maxFeaturesLen and not the
        // number of features passed: 1300 features with a limit of 300 add 300 bytes. An engine
        // that is not valid, or a null vendor pointer, adds none.
        size_t blockLength;
    } cases[] = {
        {"valid engine with features: MaxFeaturesLen bytes", true, &features, 300, 300},
        {"valid engine, MaxFeaturesLen above 1264", true, &features, 1300, 1300},
        {"engine not valid: own part only", false, &features, 300, 0},
        {"valid engine, nil features: own part only", true, nullptr, 300, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes before = features;
        EngineValue t =
            ComposeTemplate(c.vendor ? c.vendor->data() : nullptr, c.vendor ? c.vendor->size() : 0,
                            own.data(), own.size(), c.maxFeaturesLen, c.engineValid);
        ASSERT_TRUE(t.is_bytes());
        const Bytes &bytes = *t.bytes();
        ASSERT_EQ(bytes.size(), own.size() + c.blockLength);
        EXPECT_EQ(slice(bytes, 0, own.size()), own);
        // The block must be the masked form of the leading features, starting directly behind the
        // own part without a separator or length of its own.
        EXPECT_EQ(slice(bytes, own.size(), c.blockLength), masked(slice(features, 0, c.blockLength)));
        EXPECT_EQ(features, before); // the caller's features are not masked in place
    }
}

TEST(control_template_test, compose_pads_short_features_with_zeros)
{
    const Bytes own = packed_template(8, 26);
    const Bytes features = feature_bytes(10);
    EngineValue t = ComposeTemplate(features.data(), features.size(), own.data(), own.size(), 16, true);
    // The ten features are filled up to 16 before masking, so the six padding zeros appear in the
    // array as the mask byte and turn back into zeros when the block is split off.
    Bytes expected = features;
    expected.resize(16, 0);
    EXPECT_EQ(slice(*t.bytes(), own.size(), 16), masked(expected));
}

TEST(control_template_test, compose_refuses_an_own_template_without_a_header)
{
    const Bytes features = feature_bytes(300);
    // Four ways to lack a usable own part: nothing, a header cut after its first word, a pattern
    // without the magic, and a bare 7-byte header that states 200 bytes. Composing raises for
    // each, since a later split could not find where the own part ends.
    for (const Bytes &own : {Bytes{}, Bytes{0x9A, 0xCA}, feature_bytes(50), compact_header(26, 200)}) {
        SCOPED_TRACE(own.size());
        EXPECT_THROW(ComposeTemplate(features.data(), features.size(), own.data(), own.size(), 300, true),
                     EngineError);
    }
}

TEST(control_template_test, compose_then_split_gives_the_bytes_back)
{
    // Version 22 is left out because the split ignores whatever follows its own part. The limit of
    // 1600 goes beyond the default vendor buffer, so the round trip also covers the grown one.
    for (int version : {24, 25, 26, 27, 29})
        for (int maxFeaturesLen : {1, 300, 1264, 1600}) {
            SCOPED_TRACE(std::to_string(version) + " / " + std::to_string(maxFeaturesLen));
            const Bytes own = packed_template(static_cast<uint64_t>(version), version);
            const Bytes features = feature_bytes(static_cast<size_t>(maxFeaturesLen), 11);
            EngineValue t = ComposeTemplate(features.data(), features.size(), own.data(), own.size(),
                                            maxFeaturesLen, true);
            TemplateParts parts = SplitTemplate(t, maxFeaturesLen);
            ASSERT_TRUE(parts.HasOwn);
            ASSERT_TRUE(parts.HasVendor);
            EXPECT_EQ(slice(parts.Own, 0, own.size()), own);
            EXPECT_EQ(slice(parts.Vendor, 0, features.size()), features);
        }
}

TEST(control_template_test, version_transitions)
{
    struct Case {
        // Versions pair up as 24 with 25 and 26 with 27, the odd one being the one-to-one label.
        // Asking for the label a template already has changes nothing, and version 29 has no
        // partner, so it stays 29 either way.
        int from;
        bool oneToOne;
        int to;
    } cases[] = {{24, true, 25},  {26, true, 27},  {25, true, 25},  {27, true, 27},  {29, true, 29},
                 {25, false, 24}, {27, false, 26}, {24, false, 24}, {26, false, 26}, {29, false, 29}};
    const Bytes features = feature_bytes(120);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + (c.oneToOne ? " one-to-one" : " registration"));
        const Bytes own = packed_template(3, c.from);
        const Bytes before = with_vendor_block(own, features);
        EngineValue t = EngineValue::from_bytes(before);
        ModifyTemplate(t, c.oneToOne);
        const Bytes &after = *t.bytes();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(PackedTemplateVersion(after.data(), after.size()), c.to);
        // Only the first word may change: 24 to 25 turns 0xCA98 into 0xCA99. The next check
        // compares everything from byte 2 on, including the masked vendor block.
        EXPECT_EQ(after[0] | after[1] << 8, 0xCA80 + c.to);
        EXPECT_EQ(slice(after, 2, after.size() - 2), slice(before, 2, before.size() - 2));
        // The label is read back after the change; a version 29 template still does not count as
        // one-to-one, even when that was asked for.
        EXPECT_EQ(IsOneToOneTemplate(t), c.to == 25 || c.to == 27);
    }
}

TEST(control_template_test, one_to_one_test_by_version)
{
    for (int version : {22, 24, 25, 26, 27, 29, 31}) {
        SCOPED_TRACE(version);
        EXPECT_EQ(IsOneToOneTemplate(EngineValue::from_bytes(packed_template(1, version))),
                  version == 25 || version == 27);
    }
}

// Arrays a host may hand in that have no own part, or whose parts do not
// hold what their header says.
struct Hostile {
    const char *label;
    Bytes bytes;
};

std::vector<Hostile> hostile_arrays()
{
    std::vector<Hostile> list;
    const Bytes header = compact_header(27, 7);
    // Lengths 0 to 6 each fall short of the 7-byte header. The whole header would state a length
    // of 7, its own size, so here the cut alone makes the array unusable.
    for (size_t n = 0; n < 7; ++n)
        list.push_back({"a cut header", slice(header, 0, n)});
    // The header promises 400 bytes but the array has 300; trusting the stated length would read
    // 100 bytes too many.
    Bytes beyond = compact_header(27, 400);
    beyond.resize(300, 0x11);
    list.push_back({"stated length beyond the array", beyond});
    // A stated length of 3 is smaller than the header itself, so subtracting the header size from
    // it would give a negative body length.
    Bytes tooShort = compact_header(27, 3);
    tooShort.resize(300, 0x11);
    list.push_back({"stated length below the header", tooShort});
    list.push_back({"stated length 0", [] {
                        Bytes b = compact_header(27, 0);
                        b.resize(40, 0);
                        return b;
                    }()});
    return list;
}

TEST(control_template_test, hostile_arrays_have_no_own_part)
{
    for (const Hostile &h : hostile_arrays()) {
        SCOPED_TRACE(std::string(h.label) + ", " + std::to_string(h.bytes.size()) + " bytes");
        const Bytes exact = h.bytes;
        EXPECT_EQ(OwnPartLength(exact.data(), exact.size()), 0);
        TemplateParts parts = SplitTemplate(exact.data(), exact.size(), 300);
        EXPECT_FALSE(parts.HasOwn);
        // What carries the magic is no bare set either.
        if (CarriesTemplateMagic(exact.data(), exact.size())) {
            EXPECT_FALSE(parts.HasVendor);
        }
        EXPECT_FALSE(IsOneToOneTemplate(exact.data(), exact.size()));
        EngineValue t = EngineValue::from_bytes(exact);
        // A byte array without an own part is no error for these operations: ModifyTemplate
        // returns and leaves the bytes alone, and ConvertToRavlen gives an empty value. Only
        // values that are not byte arrays raise.
        ModifyTemplate(t, true);
        EXPECT_EQ(*t.bytes(), exact);
        EXPECT_TRUE(ConvertToRavlen(t).is_empty());
        auto out = std::make_unique<AlgTemplate>();
        EXPECT_FALSE(UnpackAnyTemplate(exact.data(), exact.size(), *out));
    }
}

TEST(control_template_test, a_bare_set_that_reads_like_a_version_is_never_relabelled)
{
    // Low six bits 24 and 25, but not the magic: vendor bytes, left alone.
    for (uint8_t low : {0x18, 0x19, 0x1A, 0x1B}) {
        SCOPED_TRACE(low);
        Bytes bare = feature_bytes(300);
        // The first word becomes 0x0018 to 0x001B: the version bits of 24 to 27 without the 0xCA
        // byte that every packed template carries.
        bare[0] = low, bare[1] = 0x00;
        EngineValue t = EngineValue::from_bytes(bare);
        // Even values ask for one-to-one and odd ones for registration, so each call would change
        // the label if the bytes were taken for a template.
        ModifyTemplate(t, low % 2 == 0);
        EXPECT_EQ(*t.bytes(), bare);
        EXPECT_FALSE(IsOneToOneTemplate(t));
    }
}

TEST(control_template_test, a_1023_byte_template_without_rows_is_kept_whole)
{
    // Longer than any copy buffer sized for templates without rows.
    Bytes big = compact_header(26, 1023, 0, 0, 63);
    // 1023 is the largest length the header can state, since the length sits above six row bits in
    // a 16-bit word. The array ends exactly there, which leaves no vendor part.
    big.resize(1023, 0x33);
    TemplateParts parts = SplitTemplate(big.data(), big.size(), 300);
    ASSERT_TRUE(parts.HasOwn);
    EXPECT_EQ(parts.OwnLength, 1023);
    EXPECT_EQ(slice(parts.Own, 0, 1023), big);
    EXPECT_FALSE(parts.HasVendor);
    auto out = std::make_unique<AlgTemplate>();
    UnpackAnyTemplate(big.data(), big.size(), *out); // accepted or not, never read past
}

TEST(control_template_test, sixty_three_announced_rows_in_a_short_template_are_refused)
{
    for (int version : {24, 26}) {
        SCOPED_TRACE(version);
        // 63 rows are announced, but only 20 - 7 = 13 bytes follow the header. Unpacking must
        // notice this before it reads the rows.
        Bytes t = compact_header(version, 20, 63, 63, 2);
        t.resize(20, 0x01);
        auto out = std::make_unique<AlgTemplate>();
        EXPECT_FALSE(UnpackAnyTemplate(t.data(), t.size(), *out));
        // Splitting looks at the stated length only, so the same array still has an own part of 20
        // bytes; checking the body is left to unpacking.
        EXPECT_EQ(SplitTemplate(t.data(), t.size(), 300).OwnLength, 20);
    }
}

TEST(control_template_test, unpack_any_reads_the_current_body)
{
    xq::test::Rng rng(21);
    auto t = std::make_unique<AlgTemplate>();
    xq::test::random_template(rng, *t, xq::test::RandomTemplateShape{30, 2, 6, 10});
    Bytes packed(1024);
    // The argument is evaluated first, so PackTemplate writes into the full 1024 bytes and the
    // vector is then cut to the length it returns.
    packed.resize(static_cast<size_t>(PackTemplate(0, 1, t.get(), packed.data(), 29)));
    auto expected = std::make_unique<AlgTemplate>(), out = std::make_unique<AlgTemplate>();
    ASSERT_EQ(UnpackTemplate(packed.data(), packed.size(), expected.get(), 2), 1);
    ASSERT_TRUE(UnpackAnyTemplate(packed.data(), packed.size(), *out));
    // The comparison covers the whole structure, so UnpackAnyTemplate has to give the same result
    // as calling the library's unpacker directly.
    EXPECT_EQ(std::memcmp(expected.get(), out.get(), sizeof(AlgTemplate)), 0);
}

TEST(control_template_test, unpack_any_reads_the_older_body_of_either_kind)
{
    for (int version : {24, 25})
        for (int kind : {0, 1}) {
            SCOPED_TRACE(std::to_string(version) + " kind " + std::to_string(kind));
            xq::test::ExchangeFeatures f;
            ASSERT_NE(f.fp, nullptr);
            const Bytes older = xq::test::encode_older_body(*f.fp, f.sg, kind, version);
            ASSERT_FALSE(older.empty());

            auto expected = std::make_unique<AlgTemplate>(), out = std::make_unique<AlgTemplate>();
            // Both structures get the same starting content, so that fields which decoding leaves
            // alone cannot make the byte comparison fail.
            xq::test::empty_template(*expected);
            xq::test::empty_template(*out);
            // The expected template is built straight from the features, without passing through
            // the encoded body, so an error in reading that body cannot hide on both sides.
            alg_template_from_fpdata(f.fp.get(), &f.sg, expected.get());
            EXPECT_TRUE(UnpackAnyTemplate(older.data(), older.size(), *out));
            EXPECT_EQ(std::memcmp(expected.get(), out.get(), sizeof(AlgTemplate)), 0);
            // 91 is the default density of ExchangeFeatures, and three is the number of minutiae
            // its constructor fills in.
            EXPECT_EQ(out->density, 91);
            EXPECT_EQ(out->minutia_count, 3);
        }
}

TEST(control_template_test, unpack_any_can_take_one_kind_only)
{
    xq::test::ExchangeFeatures f;
    ASSERT_NE(f.fp, nullptr);
    for (int kind : {0, 1}) {
        // One template for each body the unpacker has to tell apart here: versions 29 and 26 as
        // the library packs them, and the older body of version 24.
        const Bytes templates[] = {packed_template(22, 29, kind), packed_template(23, 26, kind),
                                   xq::test::encode_older_body(*f.fp, f.sg, kind, 24)};
        for (const Bytes &t : templates) {
            SCOPED_TRACE(std::to_string(PackedTemplateVersion(t.data(), t.size())) + " kind " +
                         std::to_string(kind));
            auto out = std::make_unique<AlgTemplate>();
            EXPECT_TRUE(UnpackAnyTemplate(t.data(), t.size(), *out));
            // The optional last argument restricts unpacking to one kind. Left out, either kind is
            // accepted; 1 - kind names the other one, which must be refused even though the
            // template itself is sound.
            EXPECT_TRUE(UnpackAnyTemplate(t.data(), t.size(), *out, kind));
            EXPECT_FALSE(UnpackAnyTemplate(t.data(), t.size(), *out, 1 - kind));
        }
    }
}

TEST(control_template_test, xor_buffer_masks_count_bytes_in_place)
{
    Bytes b = {1, 2, 3, 4};
    XorBuffer(b.data(), 3, 0xF0);
    EXPECT_EQ(b, (Bytes{0xF1, 0xF2, 0xF3, 4}));
    XorBuffer(b.data(), 0, 0xF0);
    // A negative count has to do nothing, like zero; converted to an unsigned size it would run
    // far past the buffer.
    XorBuffer(b.data(), -5, 0xF0);
    EXPECT_EQ(b, (Bytes{0xF1, 0xF2, 0xF3, 4}));
}

TEST(control_template_test, operations_on_values_that_are_not_byte_arrays_raise)
{
    for (const EngineValue &v : {EngineValue(), EngineValue::null(), EngineValue::from_int32s({1, 2})}) {
        SCOPED_TRACE(static_cast<int>(v.kind()));
        // ModifyTemplate changes its argument in place, so it needs a copy that is not const. The
        // int32 array shows that being an array is not enough: the elements must be bytes.
        EngineValue copy = v;
        EXPECT_THROW(ModifyTemplate(copy, true), EngineError);
        EXPECT_THROW(IsOneToOneTemplate(v), EngineError);
        EXPECT_THROW(ConvertAttTemplate(v), EngineError);
        EXPECT_THROW(ConvertToRavlen(v), EngineError);
    }
}

} // namespace
