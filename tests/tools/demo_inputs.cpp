// demo_inputs: writes what the scripted demonstration of the control hands
// in: four impressions of one generated finger as the control's sized grey
// images (u16 width, u16 height, little-endian, then the rows), and a cache
// of registration templates of generated fingers as template text.
//
//   demo_inputs --out DIR [--seed S] [--fingers N] [--finger F]
//
// DIR/impression_1.img .. impression_4.img  impressions 0..3 of finger F
// DIR/cache.txt    one line per finger f of 0..N-1: "<FPID> <template text>",
//                  FPID 1001 + f; each a registration template merged from
//                  impressions 4..6 of that finger as the engine merges an
//                  enrollment (so finger F's entry shares no impression with
//                  the demonstration's enrollment or its probe)
// DIR/expected.txt the FPID of finger F
#include "alg.h"
#include "base64.h"
#include "fingerprint_generator.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace xq::test;

namespace
{

constexpr int FIRST_FPID = 1001;
constexpr int CACHE_IMPRESSIONS[3] = {4, 5, 6};
// What the engine uses: 500 dpi, the merge threshold it sets, the versions
// of a capture's template (29) and of a registration template (26).
constexpr int DPI = 500;
constexpr int MERGE_THRESHOLD = 50;
constexpr int CAPTURE_VERSION = 29;
constexpr int REGISTRATION_VERSION = 26;
constexpr int KIND_CAPTURE = 0, KIND_REGISTRATION = 1;
constexpr int PACKED_MAX = 1023;

struct Options {
    std::string out;
    uint64_t seed = 1;
    int fingers = 10, finger = 0;
};

int usage()
{
    std::fprintf(stderr, "usage: demo_inputs --out DIR [--seed S] [--fingers N] [--finger F]\n");
    return 2;
}

bool write_file(const std::string &path, const void *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

bool write_sized_image(const std::string &path, const Impression &image)
{
    std::vector<uint8_t> bytes(4);
    bytes[0] = uint8_t(image.width);
    bytes[1] = uint8_t(image.width >> 8);
    bytes[2] = uint8_t(image.height);
    bytes[3] = uint8_t(image.height >> 8);
    bytes.insert(bytes.end(), image.pixels.begin(), image.pixels.end());
    return write_file(path, bytes.data(), bytes.size());
}

// One impression as an enrollment sample the way the engine keeps it: the
// extraction packed as a capture's template and unpacked again. False when
// the extraction refuses the image.
bool sample_of(const Impression &image, AlgContext *ctx, AlgTemplate &sample)
{
    std::vector<uint8_t> pixels = image.pixels;
    std::vector<uint8_t *> rows(size_t(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[size_t(y)] = pixels.data() + size_t(y) * size_t(image.width);
    auto extracted = std::make_unique<AlgTemplate>();
    if (alg_extract(image.width, image.height, rows.data(), DPI, extracted.get(), ctx) != ALG_OK)
        return false;
    uint8_t packed[PACKED_MAX] = {};
    int length = PackTemplate(KIND_CAPTURE, 1, extracted.get(), packed, CAPTURE_VERSION);
    return UnpackTemplate(packed, size_t(length), &sample, 2) == 1;
}

// The registration template of three impressions: their merge, or the
// first one when they do not merge; empty when one of them is refused.
std::vector<uint8_t> registration_template(const MasterPrint &master, uint64_t seed, int finger,
                                           AlgContext *ctx)
{
    auto samples = std::make_unique<AlgTemplate[]>(3);
    const AlgTemplate *pointers[3];
    for (int i = 0; i < 3; ++i) {
        int index = CACHE_IMPRESSIONS[i];
        Impression image = generate_impression(master, impression_seed(seed, finger, index), index);
        if (!sample_of(image, ctx, samples[size_t(i)]))
            return {};
        pointers[i] = &samples[size_t(i)];
    }
    auto merged = std::make_unique<AlgTemplate>();
    const AlgTemplate *chosen = merged.get();
    if (alg_merge_templates(3, pointers, merged.get(), ctx) < 0)
        chosen = pointers[0];
    std::vector<uint8_t> packed(PACKED_MAX);
    packed.resize(size_t(PackTemplate(KIND_REGISTRATION, 1, chosen, packed.data(), REGISTRATION_VERSION)));
    return packed;
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value)
            return usage();
        ++i;
        if (a == "--out")
            o.out = value;
        else if (a == "--seed")
            o.seed = std::strtoull(value, nullptr, 10);
        else if (a == "--fingers")
            o.fingers = std::atoi(value);
        else if (a == "--finger")
            o.finger = std::atoi(value);
        else
            return usage();
    }
    if (o.out.empty() || o.fingers < 1 || o.finger < 0 || o.finger >= o.fingers)
        return usage();
    std::error_code error;
    std::filesystem::create_directories(o.out, error);

    const MasterPrint demo = generate_master(finger_seed(o.seed, o.finger));
    for (int i = 0; i < 4; ++i) {
        std::string path = o.out + "/impression_" + std::to_string(i + 1) + ".img";
        if (!write_sized_image(path, generate_impression(demo, impression_seed(o.seed, o.finger, i), i))) {
            std::fprintf(stderr, "demo_inputs: cannot write %s\n", path.c_str());
            return 1;
        }
    }

    AlgContext *ctx = alg_context_create();
    if (!ctx)
        return 1;
    alg_set_param(ALG_PARAM_MERGE_THRESHOLD, MERGE_THRESHOLD, ctx);
    std::string cache;
    for (int f = 0; f < o.fingers; ++f) {
        std::vector<uint8_t> templ = registration_template(
            f == o.finger ? demo : generate_master(finger_seed(o.seed, f)), o.seed, f, ctx);
        if (templ.empty()) {
            std::fprintf(stderr, "demo_inputs: finger %d gives no template\n", f);
            continue;
        }
        cache +=
            std::to_string(FIRST_FPID + f) + " " + xq::base64_encode(templ.data(), templ.size()) + "\r\n";
    }
    alg_context_free(ctx);
    std::string expected = std::to_string(FIRST_FPID + o.finger) + "\r\n";
    if (!write_file(o.out + "/cache.txt", cache.data(), cache.size()) ||
        !write_file(o.out + "/expected.txt", expected.data(), expected.size())) {
        std::fprintf(stderr, "demo_inputs: cannot write into %s\n", o.out.c_str());
        return 1;
    }
    std::printf("demo_inputs: 4 impressions of finger %d and %d cache templates in %s\n", o.finger, o.fingers,
                o.out.c_str());
    return 0;
}
