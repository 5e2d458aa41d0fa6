// Fuzzes ExtractImageFromURU with what a host can hand it: any bytes with
// any size up to the bytes it holds (negative ones too) as the sized grey
// image form, any string as base64 text, and the text of a sized image
// (well formed or not) with a NUL wherever the input puts one. Every call
// answers a code of its table or the decoding error, never reads past the
// host's bytes, and never writes into them.
//
// The first input byte picks the form and whether an enrollment runs; the
// rest is the material. One engine serves every input; its reader manager
// exists but the reader libraries are not beside the fuzzer. It is marked
// valid, so every image that passes the checks is normalised and made into
// the vendor's record, which the missing vendor library then refuses at
// once: the own extraction, slow and fuzzed by a target of its own, is not
// run for every input (auto-identify, which would run it first, is left
// off).
//
// With XQ_FUZZ_WRITE_SEEDS=<folder> set, LLVMFuzzerInitialize writes a seed
// of each form into that folder.
#include "base64.h"
#include "engine_error.h"
#include "fuzz_check.h"
#include "fuzz_seeds.h"
#include "message_window.h"
#include "xqfpeng.h"

#include "fingerprint_generator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr size_t kTextThreshold = 222040;       // longer inputs are text
constexpr size_t kSizedImagePixels = 420 * 400; // enough for text longer than the threshold

enum Form : uint8_t { kSized = 0, kSizedWithOwnSize = 1, kAnyText = 2, kTextOfSizedImage = 3, kForms = 4 };

// The engine of the whole run. It is never destroyed: its window belongs
// to this thread's message queue, which goes before objects of static
// storage do at exit.
TXQFPEng &engine()
{
    static std::shared_ptr<TXQFPEng> *e = [] {
        auto *made = new std::shared_ptr<TXQFPEng>(std::make_shared<TXQFPEng>());
        (*made)->InitEngine();
        return made;
    }();
    return **e;
}

// The material repeated to fill n bytes (zeros when there is none).
std::vector<uint8_t> tiled(const uint8_t *data, size_t size, size_t n)
{
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n && size; ++i)
        out[i] = data[i % size];
    return out;
}

// The host's buffer and the size handed with it.
struct HostInput {
    std::vector<uint8_t> bytes;
    int32_t size = 0;
};

HostInput make_input(Form form, const uint8_t *data, size_t size)
{
    HostInput in;
    switch (form) {
    case kSized:
        in.bytes.assign(data, data + size);
        in.size = static_cast<int32_t>(size);
        break;
    case kSizedWithOwnSize: {
        // A size of the input's choosing, never beyond the bytes given
        // (a host's buffer holds what it says; the control checks that).
        int32_t chosen = 0;
        if (size >= 4)
            std::memcpy(&chosen, data, 4);
        in.bytes.assign(data, data + size);
        in.size = chosen <= static_cast<int32_t>(size) ? chosen : static_cast<int32_t>(size);
        break;
    }
    case kAnyText: {
        // The input as text, completed with its last byte past the
        // threshold, so any string reaches the decoder.
        const uint8_t fill = size ? data[size - 1] : 'A';
        in.bytes.assign(data, data + size);
        if (in.bytes.size() <= kTextThreshold)
            in.bytes.resize(kTextThreshold + 1 + (size % 4), fill);
        in.size = static_cast<int32_t>(in.bytes.size());
        break;
    }
    case kTextOfSizedImage: {
        // u16 width and height from the input (any values), pixels from
        // the rest, encoded; then an optional NUL at a place the input
        // chooses.
        std::vector<uint8_t> image = tiled(data, size, 4 + kSizedImagePixels);
        const std::string text = xq::base64_encode(image.data(), image.size());
        in.bytes.assign(text.begin(), text.end());
        if (size >= 6 && data[4] & 1) {
            const size_t at = (static_cast<size_t>(data[5]) << 10) % in.bytes.size();
            in.bytes[at] = 0;
        }
        in.size = static_cast<int32_t>(in.bytes.size());
        break;
    }
    default:
        break;
    }
    return in;
}

void write_seeds(const std::string &dir)
{
    // A 64 x 48 piece of a generated print in the sized form, captured and
    // enrolled.
    const xq::test::Impression &imp = xq::test::cached_impression(5, 0, 0);
    const int width = 64, height = 48;
    std::vector<uint8_t> sized = {kSized, width, 0, height, 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sized.push_back(imp.pixels[static_cast<size_t>((150 + y) * imp.width + 130 + x)]);
    write_seed(dir, "sized.bin", sized);
    sized[0] = kSizedWithOwnSize | 0x10; // enrolling
    write_seed(dir, "sized_enrolling.bin", sized);
    write_seed(dir, "text.bin", {kAnyText, 'Q', 'U', 'J', 'D', '=', '='});
    write_seed(dir, "text_of_image.bin", {kTextOfSizedImage, 0xA4, 0x01, 0x90, 0x01, 0, 0, 17, 200, 3});
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    write_seeds_if_asked(write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t control = data[0];
    const Form form = static_cast<Form>(control % kForms);
    const bool enrolling = control & 0x10;
    const HostInput in = make_input(form, data + 1, size - 1);

    TXQFPEng &e = engine();
    e.EngineValid = true;
    if (enrolling) {
        if (!e.IsRegister)
            e.BeginEnroll();
    } else {
        e.CancelEnroll();
    }
    // The host's bytes in a block of exactly their length, so that
    // AddressSanitizer sees a read past them; a copy to see they stay.
    std::unique_ptr<uint8_t[]> host(new uint8_t[in.bytes.empty() ? 1 : in.bytes.size()]);
    if (!in.bytes.empty())
        std::memcpy(host.get(), in.bytes.data(), in.bytes.size());
    xq::EngineValue result;
    const bool wasEnrolling = e.IsRegister;
    try {
        const int32_t code = e.ExtractImageFromURU(host.get(), in.size, false, result);
        CHECK(code >= 0);
        if (wasEnrolling)
            CHECK(code <= 3);
        CHECK(result.is_empty() || result.is_array());
    } catch (const xq::EngineError &) {
        // The decoding error of text whose length is no multiple of four.
        CHECK(in.size > static_cast<int32_t>(kTextThreshold));
    }
    CHECK(in.bytes.empty() || std::memcmp(host.get(), in.bytes.data(), in.bytes.size()) == 0);
    xq::pump_messages();
    return 0;
}
