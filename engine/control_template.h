// The control template: the byte array a host sees, holding the engine's
// own compact template (the own part) and, behind it, optionally the reader
// vendor's feature block XORed with a one-byte mask; and its outward forms
// (byte-array value, base64 text, raw file).
//
//   bytes 0 .. L-1   own part: a compact template whose first little-endian
//                    word is 0xCA80 + version (magic 810 in its top ten
//                    bits) and whose header states its length L (7..1023)
//   bytes L .. N-1   vendor block, looked for only in versions 24..31,
//                    each byte XORed with VENDOR_BLOCK_MASK
//
// An array whose first word lacks the magic is a bare vendor feature set:
// all of it is vendor features, unmasked.
//
// Template bytes come from hosts and files and are never trusted: an array
// has an own part only when it carries the magic, holds at least the 7-byte
// header and states a length L with 7 <= L <= N. Every decoder is given the
// number of bytes at hand. An array that carries the magic but fails that
// test has neither part.
//
// Free functions without state; the engine's methods of the same names wrap
// them, passing the reader manager's MaxFeaturesLen and the engine's
// EngineValid (and raising when there is no reader manager). Functions that
// take an EngineValue raise EngineError when it is not the byte array they
// need.
#ifndef XQ_ENGINE_CONTROL_TEMPLATE_H
#define XQ_ENGINE_CONTROL_TEMPLATE_H

#include "alg.h"
#include "engine_value.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xq
{

// The vendor block mask. CAUTION: obfuscation only, not protection: it
// keeps the vendor's bytes from being read as a feature set by accident.
// Templates are biometric data, stored unencrypted wherever the host puts
// them. Every stored control template depends on this value.
constexpr uint8_t VENDOR_BLOCK_MASK = 0x5A;

constexpr int COMPACT_TEMPLATE_MAGIC = 810; // top ten bits of the first word
constexpr int COMPACT_HEADER_LENGTH = 7;    // bytes of the compact header
constexpr int COMPACT_MAX_LENGTH = 1023;    // largest stated length
constexpr int SPLIT_VENDOR_LENGTH = 1264;   // least size of a split's vendor buffer
constexpr int SPLIT_OWN_LENGTH = 1024;      // size of a split's own buffer (> COMPACT_MAX_LENGTH)

// ---- layout rules ----

// The first word carries the magic (false for fewer than 2 bytes).
bool CarriesTemplateMagic(const uint8_t *data, size_t size);

// L when the array has an own part (magic, size >= 7, 7 <= L <= size),
// else 0.
int OwnPartLength(const uint8_t *data, size_t size);

// Versions whose arrays may carry a vendor block behind the own part.
inline bool VersionTakesVendorBlock(int version)
{
    return version >= 24 && version <= 31;
}

// The one-to-one versions (older body 25, current body 27).
inline bool IsOneToOneVersion(int version)
{
    return version == 25 || version == 27;
}

// XORs each of the first count bytes of buffer with mask, in place; count
// <= 0 does nothing.
void XorBuffer(uint8_t *buffer, int count, uint8_t mask);

// A compact template of any version into out: versions above 25 through
// UnpackTemplate, 25 and below through the exchange form. Either kind by
// default; expectedKind 0 or 1 takes only that kind (a cache search takes
// registration templates only). Returns the unpacking's success. For the
// older body the minutia types of out are left as they were (that body
// stores none).
bool UnpackAnyTemplate(const uint8_t *data, size_t size, AlgTemplate &out, int expectedKind = 2);

// ---- taking apart and putting together ----

// What SplitTemplate found: the own part (OwnLength = L bytes) and the
// vendor part (VendorLength bytes written, unmasked).
struct SplitResult {
    bool HasVendor = false;
    bool HasOwn = false;
    int OwnLength = 0;
    int VendorLength = 0;
};

// Takes a control template (or a bare vendor feature set) of size bytes
// apart into the caller's buffers:
//  - own part: its L bytes into ownOut, when they fit ownCapacity (a
//    buffer too small gets nothing and the part counts as absent);
//  - vendor part: the block behind the own part (versions 24..31 with
//    N > L), unmasked, or the whole of a bare set as it is; at most
//    min(maxFeaturesLen, vendorCapacity) bytes of it.
// An empty array has no part. Bytes not written keep their contents, so
// callers zero the buffers first.
SplitResult SplitTemplate(const uint8_t *data, size_t size, uint8_t *vendorOut, size_t vendorCapacity,
                          uint8_t *ownOut, size_t ownCapacity, int maxFeaturesLen);

// The split into buffers of its own: Vendor zero-filled with
// max(SPLIT_VENDOR_LENGTH, maxFeaturesLen) bytes, so that MaxFeaturesLen
// bytes can always be read from it (and handed to the vendor matcher),
// Own zero-filled with SPLIT_OWN_LENGTH bytes.
struct TemplateParts : SplitResult {
    explicit TemplateParts(int maxFeaturesLen);
    std::vector<uint8_t> Vendor;
    std::vector<uint8_t> Own;
};

TemplateParts SplitTemplate(const uint8_t *data, size_t size, int maxFeaturesLen);
// Raises EngineError when the value is not a byte array.
TemplateParts SplitTemplate(const EngineValue &templ, int maxFeaturesLen);

// A new control template: the L bytes of ownTemplate (a compact template
// with an own part, else EngineError), then, only when engineValid and
// vendorFeatures is given, exactly maxFeaturesLen bytes: the first bytes of
// vendorFeatures (zeros past vendorSize), masked. The caller's features are
// not changed.
EngineValue ComposeTemplate(const uint8_t *vendorFeatures, size_t vendorSize, const uint8_t *ownTemplate,
                            size_t ownSize, int maxFeaturesLen, bool engineValid);

// ---- versions ----

// Relabels the version in place: oneToOne turns 24 into 25 and 26 into 27,
// otherwise 25 into 24 and 27 into 26; other versions and arrays without
// an own part are left alone, the vendor block always. True when changed.
bool ModifyTemplate(uint8_t *data, size_t size, bool oneToOne);
void ModifyTemplate(EngineValue &templ, bool oneToOne);

// True when the array has an own part of version 25 or 27.
bool IsOneToOneTemplate(const uint8_t *data, size_t size);
bool IsOneToOneTemplate(const EngineValue &templ);

// ---- text ----

// Template text to a byte array of exactly the decoded length. Raises
// EngineError "Uneven size in DecodeToStream." when the text's length is
// not a multiple of four (dest untouched).
bool DecodeTemplate(std::string_view sour, EngineValue &dest);
EngineValue DecodeTemplate1(std::string_view sour);

// All bytes of the array as template text. An array of 32-bit integers
// gives the text of its elements' bytes, little-endian. Raises EngineError
// when the value is no array.
bool EncodeTemplate(const EngineValue &sour, std::string &dest);
std::string EncodeTemplate1(const EngineValue &sour);

// The engine's last template as text: "" while it is Null.
std::string GetTemplateAsString(const EngineValue &lastTemplate);

// ---- conversions ----

// Template text in; out a byte array of maxFeaturesLen bytes: the unmasked
// vendor features the text's template carries (a bare set included), zeros
// behind them, or all zeros when it has none.
EngineValue CompressTemplate(std::string_view templText, int maxFeaturesLen);

// An att template ("*C") or a version-32 compact template as a version-26
// compact template of exactly its length; Null for any other content.
EngineValue ConvertAttTemplate(const EngineValue &templ);

// The own part of a control template alone (exactly L bytes); Empty when
// there is none (a bare vendor feature set).
EngineValue ConvertToRavlen(const EngineValue &oriTemplate);

// ---- files ----

// The whole file as a byte array. Raises EngineError when it cannot be
// read.
EngineValue LoadTemplateFile(const std::string &fileName);

// True when the name is more than blanks and control characters (the
// bytes up to and including the space; the code page's letters count).
bool NamesAFile(const std::string &fileName);

// All bytes of the array as the whole new content of the file. False,
// with no file touched, when the name does not name a file or the value is
// not a byte array; false when the
// write fails, an existing file then being left as it was. Raises nothing.
bool SaveTemplate(const std::string &fileName, const EngineValue &templ);

// DecodeTemplate1(templText), then SaveTemplate; raises only the decoding
// error (no file written then). The save's result is not reported.
void SaveTemplateStr(const std::string &fileName, std::string_view templText);

} // namespace xq

#endif
