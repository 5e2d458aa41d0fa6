// The control template: layout rules, split and compose, version labels,
// and the text, file and conversion forms.
#include "control_template.h"

#include "base64.h"
#include "engine_error.h"
#include "fpdata.h"
#include "platform/file_io.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace xq
{

namespace
{

const char NOT_AN_ARRAY[] = "Variant is not an array";
const char UNEVEN_SIZE[] = "Uneven size in DecodeToStream.";

// Reads little-endian on any host. The caller must have checked that two bytes are there.
int first_word(const uint8_t *data)
{
    return data[0] | data[1] << 8;
}

// The byte array a template operation needs, or EngineError.
const std::vector<uint8_t> &template_bytes(const EngineValue &value)
{
    const std::vector<uint8_t> *bytes = value.bytes();
    if (!bytes)
        throw EngineError(NOT_AN_ARRAY);
    return *bytes;
}

// The writable overload gives access to the value's own bytes, which lets ModifyTemplate change a
// template in place.
std::vector<uint8_t> &template_bytes(EngineValue &value)
{
    std::vector<uint8_t> *bytes = value.bytes();
    if (!bytes)
        throw EngineError(NOT_AN_ARRAY);
    return *bytes;
}

// The bytes an array is made of: a byte array's own, or the 32-bit
// elements little-endian. EngineError when the value is no array.
std::vector<uint8_t> array_bytes(const EngineValue &value)
{
    if (const std::vector<int32_t> *ints = value.int32s()) {
        std::vector<uint8_t> bytes;
        bytes.reserve(ints->size() * 4);
        for (int32_t v : *ints) {
            // Shifting the unsigned copy gives the two's complement bytes of negative elements: -2
            // becomes FE FF FF FF.
            auto u = static_cast<uint32_t>(v);
            for (int shift = 0; shift < 32; shift += 8)
                bytes.push_back(static_cast<uint8_t>(u >> shift));
        }
        return bytes;
    }
    return template_bytes(value);
}

// Lets unique_ptr release the exchange form on each way out of UnpackAnyTemplate, exceptions
// included.
struct FPDataDeleter {
    void operator()(TFPData *fp) const noexcept { DisposeFPData(fp); }
};

} // namespace

bool CarriesTemplateMagic(const uint8_t *data, size_t size)
{
    // The size test must come first, as first_word reads two bytes. The low six bits are the
    // version: version 26 gives the word 0xCA9A, stored as 9A CA, and 0xCA9A >> 6 is 810.
    return size >= 2 && first_word(data) >> 6 == COMPACT_TEMPLATE_MAGIC;
}

int OwnPartLength(const uint8_t *data, size_t size)
{
    // The length is read from the header only once seven bytes and the magic are known to be
    // there.
    if (size < static_cast<size_t>(COMPACT_HEADER_LENGTH) || !CarriesTemplateMagic(data, size))
        return 0;
    int length = PackedTemplateLength(data, size);
    // Callers rely on a nonzero result lying between 7 and size: they copy that many bytes and
    // subtract it from size without further checks.
    return length >= COMPACT_HEADER_LENGTH && static_cast<size_t>(length) <= size ? length : 0;
}

void XorBuffer(uint8_t *buffer, int count, uint8_t mask)
{
    for (int i = 0; i < count; ++i)
        buffer[i] ^= mask;
}

bool UnpackAnyTemplate(const uint8_t *data, size_t size, AlgTemplate &out, int expectedKind)
{
    if (PackedTemplateVersion(data, size) > 25)
        return UnpackTemplate(data, size, &out, expectedKind) == 1;
    std::unique_ptr<TFPData, FPDataDeleter> fp(NewFPData());
    if (!fp)
        return false;
    TFPSingular singular;
    // out is written only after this succeeds, so a failure on the older path leaves it unchanged.
    if (UnpackTemplateToFPData(data, size, fp.get(), &singular, expectedKind) != 1)
        return false;
    alg_template_from_fpdata(fp.get(), &singular, &out);
    return true;
}

SplitResult SplitTemplate(const uint8_t *data, size_t size, uint8_t *vendorOut, size_t vendorCapacity,
                          uint8_t *ownOut, size_t ownCapacity, int maxFeaturesLen)
{
    SplitResult result;
    if (size == 0)
        return result;
    // Starts from the bare-set case, in which all the input is vendor data and unmasked. Only the
    // magic branch below changes that.
    const uint8_t *vendor = data;
    size_t vendorSize = size;
    bool masked = false;
    if (CarriesTemplateMagic(data, size)) {
        int length = OwnPartLength(data, size);
        if (length == 0)
            return result; // the magic, but no header to trust: neither part
        // When the own part does not fit, HasOwn stays false, but the vendor block behind it is
        // still extracted.
        if (static_cast<size_t>(length) <= ownCapacity) {
            std::memcpy(ownOut, data, static_cast<size_t>(length));
            result.HasOwn = true;
            result.OwnLength = length;
        }
        // Cannot wrap around, because OwnPartLength returned at most size.
        vendorSize = size - static_cast<size_t>(length);
        if (vendorSize == 0 || !VersionTakesVendorBlock(PackedTemplateVersion(data, size)))
            return result;
        vendor = data + length;
        masked = true;
    }
    // A negative maxFeaturesLen counts as 0. For example, 1000 bytes with L = 400, a limit of 512
    // and room for 1264 give min(600, 512, 1264) = 512. HasVendor is set even when the limit
    // brings the count down to 0.
    size_t count = std::min({vendorSize, static_cast<size_t>(std::max(maxFeaturesLen, 0)), vendorCapacity});
    if (count > 0)
        std::memcpy(vendorOut, vendor, count);
    // Unmasks the copy, so the caller's template stays masked.
    if (masked)
        XorBuffer(vendorOut, static_cast<int>(count), VENDOR_BLOCK_MASK);
    result.HasVendor = true;
    result.VendorLength = static_cast<int>(count);
    return result;
}

// Taking the larger of the two also keeps the size positive when maxFeaturesLen is negative.
TemplateParts::TemplateParts(int maxFeaturesLen)
    : Vendor(static_cast<size_t>(std::max(SPLIT_VENDOR_LENGTH, maxFeaturesLen))), Own(SPLIT_OWN_LENGTH)
{
}

TemplateParts SplitTemplate(const uint8_t *data, size_t size, int maxFeaturesLen)
{
    TemplateParts parts(maxFeaturesLen);
    // The cast assigns only the base fields. The vectors, already filled through their data
    // pointers, are left alone.
    static_cast<SplitResult &>(parts) = SplitTemplate(data, size, parts.Vendor.data(), parts.Vendor.size(),
                                                      parts.Own.data(), parts.Own.size(), maxFeaturesLen);
    return parts;
}

TemplateParts SplitTemplate(const EngineValue &templ, int maxFeaturesLen)
{
    const std::vector<uint8_t> &bytes = template_bytes(templ);
    return SplitTemplate(bytes.data(), bytes.size(), maxFeaturesLen);
}

EngineValue ComposeTemplate(const uint8_t *vendorFeatures, size_t vendorSize, const uint8_t *ownTemplate,
                            size_t ownSize, int maxFeaturesLen, bool engineValid)
{
    // A null ownTemplate ends in the same error as one without an own part.
    int stated = ownTemplate ? OwnPartLength(ownTemplate, ownSize) : 0;
    if (stated <= 0)
        throw EngineError("The own template is not a compact template.");
    // Only the stated L bytes are taken, so a vendor block already behind ownTemplate is dropped,
    // not carried over.
    const size_t length = static_cast<size_t>(stated);
    size_t block = engineValid && vendorFeatures ? static_cast<size_t>(std::max(maxFeaturesLen, 0)) : 0;
    std::vector<uint8_t> out(length + block, 0);
    std::memcpy(out.data(), ownTemplate, length);
    if (block > 0) {
        // The mask covers the whole block, zeros included: with a block of 512 and 500 feature
        // bytes, the last 12 are stored as 0x5A, and SplitTemplate turns them back into zeros.
        std::memcpy(out.data() + length, vendorFeatures, std::min(block, vendorSize));
        XorBuffer(out.data() + length, static_cast<int>(block), VENDOR_BLOCK_MASK);
    }
    return EngineValue::from_bytes(std::move(out));
}

// Each pair, 24 with 25 and 26 with 27, shares one body format, so changing the version in the
// header is enough and nothing is repacked.
bool ModifyTemplate(uint8_t *data, size_t size, bool oneToOne)
{
    if (OwnPartLength(data, size) == 0)
        return false;
    int version = PackedTemplateVersion(data, size);
    int relabelled = version;
    if (oneToOne)
        relabelled = version == 24 ? 25 : version == 26 ? 27 : version;
    else
        relabelled = version == 25 ? 24 : version == 27 ? 26 : version;
    // The header is written only when the version really changes; a template already of the wanted
    // kind gives false.
    return relabelled != version && SetPackedTemplateHeader(data, size, relabelled) == 1;
}

void ModifyTemplate(EngineValue &templ, bool oneToOne)
{
    std::vector<uint8_t> &bytes = template_bytes(templ);
    ModifyTemplate(bytes.data(), bytes.size(), oneToOne);
}

bool IsOneToOneTemplate(const uint8_t *data, size_t size)
{
    // The own-part test runs first, so the version is read only from an array with a valid header.
    return OwnPartLength(data, size) > 0 && IsOneToOneVersion(PackedTemplateVersion(data, size));
}

bool IsOneToOneTemplate(const EngineValue &templ)
{
    const std::vector<uint8_t> &bytes = template_bytes(templ);
    return IsOneToOneTemplate(bytes.data(), bytes.size());
}

bool DecodeTemplate(std::string_view sour, EngineValue &dest)
{
    // Decoded into a local vector, so dest keeps its value when the text is refused.
    std::vector<uint8_t> bytes;
    if (!base64_decode(sour, bytes))
        throw EngineError(UNEVEN_SIZE);
    dest = EngineValue::from_bytes(std::move(bytes));
    return true;
}

EngineValue DecodeTemplate1(std::string_view sour)
{
    EngineValue dest;
    DecodeTemplate(sour, dest);
    return dest;
}

bool EncodeTemplate(const EngineValue &sour, std::string &dest)
{
    // A byte array is encoded straight from its own storage; other values go through array_bytes,
    // which raises before dest is assigned.
    if (const std::vector<uint8_t> *bytes = sour.bytes())
        dest = base64_encode(bytes->data(), bytes->size());
    else {
        std::vector<uint8_t> elements = array_bytes(sour);
        dest = base64_encode(elements.data(), elements.size());
    }
    return true;
}

std::string EncodeTemplate1(const EngineValue &sour)
{
    std::string dest;
    EncodeTemplate(sour, dest);
    return dest;
}

std::string GetTemplateAsString(const EngineValue &lastTemplate)
{
    // Null is answered here because a value holding no array would raise in array_bytes.
    return lastTemplate.is_null() ? std::string() : EncodeTemplate1(lastTemplate);
}

EngineValue CompressTemplate(std::string_view templText, int maxFeaturesLen)
{
    EngineValue decoded = DecodeTemplate1(templText);
    TemplateParts parts = SplitTemplate(decoded, maxFeaturesLen);
    // The split's buffer has at least 1264 bytes, so this usually cuts: a limit of 512 keeps the
    // first 512. Bytes beyond the features found are still the zeros the constructor put there.
    parts.Vendor.resize(static_cast<size_t>(std::max(maxFeaturesLen, 0)));
    return EngineValue::from_bytes(std::move(parts.Vendor));
}

EngineValue ConvertAttTemplate(const EngineValue &templ)
{
    const std::vector<uint8_t> &bytes = template_bytes(templ);
    uint8_t repacked[SPLIT_OWN_LENGTH] = {};
    if (RepackAttTemplate(bytes.data(), bytes.size(), repacked) != 1)
        return EngineValue::null();
    // The length comes from the repacked header, not from the input, whose size may differ.
    int length = PackedTemplateLength(repacked, sizeof repacked);
    return EngineValue::from_bytes(repacked, static_cast<size_t>(length));
}

EngineValue ConvertToRavlen(const EngineValue &oriTemplate)
{
    const std::vector<uint8_t> &bytes = template_bytes(oriTemplate);
    int length = OwnPartLength(bytes.data(), bytes.size());
    // Returns a default EngineValue, not the Null that ConvertAttTemplate uses for content it
    // cannot convert.
    if (length == 0)
        return EngineValue();
    return EngineValue::from_bytes(bytes.data(), static_cast<size_t>(length));
}

EngineValue LoadTemplateFile(const std::string &fileName)
{
    std::vector<uint8_t> bytes;
    if (!read_whole_file(fileName, &bytes))
        throw EngineError("Cannot open file \"" + fileName + "\".");
    return EngineValue::from_bytes(std::move(bytes));
}

bool NamesAFile(const std::string &fileName)
{
    // Without the unsigned cast, code-page letters above 127 could be negative chars and count as
    // blanks. An empty name gives false.
    return std::any_of(fileName.begin(), fileName.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' '; });
}

bool SaveTemplate(const std::string &fileName, const EngineValue &templ)
{
    const std::vector<uint8_t> *bytes = templ.bytes();
    // Both checks come before the write, so a refused call leaves an existing file alone.
    if (!NamesAFile(fileName) || !bytes)
        return false;
    // Turns running out of memory during the write into false, so that callers need no handler.
    try {
        return write_whole_file(fileName, bytes->data(), bytes->size());
    } catch (const std::bad_alloc &) {
        return false;
    }
}

void SaveTemplateStr(const std::string &fileName, std::string_view templText)
{
    // The argument is decoded before SaveTemplate is entered, so bad text raises before a file is
    // touched.
    SaveTemplate(fileName, DecodeTemplate1(templText));
}

} // namespace xq
