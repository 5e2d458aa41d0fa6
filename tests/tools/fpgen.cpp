// fpgen: writes a database of synthetic impressions (<finger>_<impression>
// images and a ground-truth file) for a seed, and a contact sheet.
//
//   fpgen --out DIR [--seed S] [--fingers N] [--impressions M] [--format pgm|bmp]
//         [--threads T] [--sheet FILE.png] [--sheet-fingers K] [--sheet-scale 1|2]
//         [--masters] [--hard]
// --hard makes the impressions under hard conditions (dry and wet skin,
// uneven pressure, creases, streaked background, partial touches).
#include "fingerprint_generator.h"
#include "ground_truth.h"
#include "image_io.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace xq::test;

namespace {

// Turns a seed into a folder of synthetic fingerprint images, a ground-truth file and, on request,
// a contact sheet and master pictures. Worker threads draw finger indices from a shared atomic
// counter; for each finger a worker generates one master print and derives all its impressions
// from it. Results go into vectors sized beforehand and indexed by finger and impression, so
// workers need no lock and the order of the truth file does not depend on scheduling. The truth
// file, the sheet and the summary read those vectors, and so must wait until the workers are
// joined.
struct Options {
    std::string out;
    uint64_t seed = 1;
    int fingers = 10, impressions = 8, threads = 0;
    std::string format = "pgm";
    std::string sheet;
    int sheet_fingers = 4, sheet_scale = 1;
    bool masters = false;
    Conditions conditions = Conditions::usual;
};

int usage()
{
    std::fprintf(stderr,
                 "usage: fpgen --out DIR [--seed S] [--fingers N] [--impressions M] [--format pgm|bmp]\n"
                 "             [--threads T] [--sheet FILE.png] [--sheet-fingers K] [--sheet-scale 1|2]\n"
                 "             [--masters] [--hard]\n");
    return 2;
}

// Takes x and y in unscaled pixels and divides them by scale itself, so callers must not scale
// them first. The direction counts 120 units to a half turn: 60 gives a tick straight towards
// larger y.
void mark(RgbImage &img, int x, int y, int dir, int kind, int scale)
{
    // Ending red, bifurcation blue, core green, delta magenta; a tick
    // shows the direction.
    uint8_t r = 0, g = 0, b = 0;
    switch (kind) {
    case 0:
        r = 230;
        break;
    case 1:
        b = 230;
        g = 60;
        break;
    case 2:
        g = 170;
        break;
    default:
        r = 200;
        b = 200;
        break;
    }
    // Singular points get a box 11 pixels wide and minutiae one of 7, whatever the scale.
    int half = kind >= 2 ? 5 : 3;
    x /= scale;
    y /= scale;
    for (int i = -half; i <= half; ++i) {
        img.set(x + i, y - half, r, g, b);
        img.set(x + i, y + half, r, g, b);
        img.set(x - half, y + i, r, g, b);
        img.set(x + half, y + i, r, g, b);
    }
    double a = dir * 3.14159265358979 / 120;
    // The tick starts on the box edge and runs 12 pixels beyond it at scale 1, 8 at scale 2.
    for (int k = half; k <= half + 8 / scale + 4; ++k)
        img.set(x + (int)std::lround(k * std::cos(a)), y + (int)std::lround(k * std::sin(a)), r, g, b);
}

// Shrinks by averaging blocks of scale x scale pixels: at scale 2 the greys 10, 20, 30 and 41 sum
// to 101 and give 25. The integer division of w and h drops an odd last column or row, which keeps
// the block reads inside the source.
void paste(RgbImage &sheet, int ox, int oy, const uint8_t *grey, int w, int h, int scale)
{
    for (int y = 0; y < h / scale; ++y)
        for (int x = 0; x < w / scale; ++x) {
            int s = 0;
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx)
                    s += grey[(size_t)(y * scale + dy) * w + x * scale + dx];
            uint8_t v = (uint8_t)(s / (scale * scale));
            sheet.set(ox + x, oy + y, v, v, v);
        }
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Advances i past the value it returns, so the loop does not take that value for an
        // option; null when the option is the last argument.
        auto value = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        const char *v = nullptr;
        if (a == "--masters") {
            o.masters = true;
            continue;
        }
        if (a == "--hard") {
            o.conditions = Conditions::hard;
            continue;
        }
        // Options without a value must be handled above this point, since from here on the next
        // argument is consumed.
        if (!(v = value()))
            return usage();
        if (a == "--out")
            o.out = v;
        else if (a == "--seed")
            o.seed = std::strtoull(v, nullptr, 10);
        else if (a == "--fingers")
            o.fingers = std::atoi(v);
        else if (a == "--impressions")
            o.impressions = std::atoi(v);
        else if (a == "--threads")
            o.threads = std::atoi(v);
        else if (a == "--format")
            o.format = v;
        else if (a == "--sheet")
            o.sheet = v;
        else if (a == "--sheet-fingers")
            o.sheet_fingers = std::atoi(v);
        else if (a == "--sheet-scale")
            o.sheet_scale = std::atoi(v);
        else
            return usage();
    }
    // atoi gives 0 for text that is not a number, so such a finger or impression count is refused
    // here too.
    if (o.out.empty() || o.fingers < 1 || o.impressions < 1 || (o.format != "pgm" && o.format != "bmp") ||
        (o.sheet_scale != 1 && o.sheet_scale != 2))
        return usage();
    // The result is ignored because the folder may already exist; if it cannot be created, the
    // writes below fail and report it.
    mkdir(o.out.c_str(), 0777);
    int threads = o.threads > 0 ? o.threads : (int)std::max(1u, std::thread::hardware_concurrency());
    // A finger is the smallest unit of work, so threads beyond the number of fingers would find
    // nothing to do.
    threads = std::min(threads, o.fingers);

    const int M = o.impressions;
    // Finger f and impression i, both from 0, own slot f * M + i: with M = 8, f = 2 and i = 3 it
    // is slot 19, written out as finger 3, impression 4.
    std::vector<TruthEntry> entries((size_t)o.fingers * M);
    int sheet_fingers = std::min(o.sheet_fingers, o.fingers);
    int sheet_cols = std::min(M, 4);
    std::vector<Impression> sheet_imps((size_t)sheet_fingers * sheet_cols);
    std::vector<int> master_minutiae(o.fingers), iterations(o.fingers);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    auto start = std::chrono::steady_clock::now();
    auto work = [&]() {
        // The atomic increment hands each index to one worker; a worker stops at its first index
        // past the end.
        for (int f; (f = next++) < o.fingers;) {
            MasterPrint master = generate_master(finger_seed(o.seed, f));
            master_minutiae[f] = (int)master.minutiae.size();
            iterations[f] = master.growth_iterations;
            if (o.masters) {
                GreyImage g{master.width, master.height, std::vector<uint8_t>(master.ridge.size())};
                // Ridge value 0 becomes mid grey and larger values darker: 800 gives 28, while
                // 1024 and above give 0.
                for (size_t i = 0; i < g.pixels.size(); ++i)
                    g.pixels[i] = (uint8_t)std::clamp(128 - master.ridge[i] / 8, 0, 255);
                RgbImage rgb(g.width, g.height);
                paste(rgb, 0, 0, g.pixels.data(), g.width, g.height, 1);
                for (const TruthMinutia &m : master.minutiae)
                    mark(rgb, m.x, m.y, m.dir, m.type, 1);
                for (const TruthSingular &s : master.singular)
                    mark(rgb, s.x, s.y, s.dir, s.kind > 0 ? 2 : 3, 1);
                write_png(o.out + "/master_" + std::to_string(f + 1) + ".png", rgb);
            }
            for (int i = 0; i < M; ++i) {
                Impression imp = generate_impression(master, impression_seed(o.seed, f, i), i, o.conditions);
                GreyImage g{imp.width, imp.height, imp.pixels};
                std::string path = o.out + "/" + impression_name(f + 1, i + 1) + "." + o.format;
                if (!write_image(path, g))
                    failed = true;
                // This copy must come before the pixels are cleared and the impression is moved
                // away below, because the sheet draws them later.
                if (f < sheet_fingers && i < sheet_cols)
                    sheet_imps[(size_t)f * sheet_cols + i] = imp;
                TruthEntry &e = entries[(size_t)f * M + i];
                e.finger = f + 1;
                e.impression = i + 1;
                e.pattern = master.pattern;
                // Keeps the truth table from holding the image of every impression until the end
                // of the run.
                imp.pixels.clear();
                e.truth = std::move(imp);
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(work);
    for (std::thread &t : pool)
        t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::string text = format_ground_truth(o.seed, entries);
    // After a failed image write the ground-truth file is not written at all.
    if (failed || !write_file(o.out + "/ground_truth.txt", std::vector<uint8_t>(text.begin(), text.end()))) {
        std::fprintf(stderr, "fpgen: cannot write into %s\n", o.out.c_str());
        return 1;
    }

    if (!o.sheet.empty()) {
        // A cell is 4 pixels larger than the scaled impression; with the offset of 2 below, this
        // leaves a 2 pixel margin on every side.
        const int s = o.sheet_scale, cw = IMPRESSION_WIDTH / s + 4, ch = IMPRESSION_HEIGHT / s + 4;
        RgbImage sheet(cw * sheet_cols, ch * sheet_fingers, 40);
        for (int f = 0; f < sheet_fingers; ++f)
            for (int i = 0; i < sheet_cols; ++i) {
                const Impression &imp = sheet_imps[(size_t)f * sheet_cols + i];
                int ox = i * cw + 2, oy = f * ch + 2;
                paste(sheet, ox, oy, imp.pixels.data(), imp.width, imp.height, s);
                // The cell offset is multiplied by s because mark divides the whole sum: with s =
                // 2, ox = 2 and m.x = 101, 105 / 2 gives 52, which is 50 inside the cell plus 2.
                for (const TruthMinutia &m : imp.minutiae)
                    mark(sheet, m.x + ox * s, m.y + oy * s, m.dir, m.type, s);
                for (const TruthSingular &p : imp.singular)
                    mark(sheet, p.x + ox * s, p.y + oy * s, p.dir, p.kind > 0 ? 2 : 3, s);
            }
        if (!write_png(o.sheet, sheet)) {
            std::fprintf(stderr, "fpgen: cannot write %s\n", o.sheet.c_str());
            return 1;
        }
    }

    // Summary.
    long total = 0, full = 0, full_n = 0, lo = 1 << 30, hi = 0;
    for (const TruthEntry &e : entries) {
        long n = (long)e.truth.minutiae.size();
        total += n;
        // At least one impression per finger is required above, so full_n equals the number of
        // fingers and the average below never divides by zero.
        if (e.impression == 1) {
            full += n;
            ++full_n;
            lo = std::min(lo, n);
            hi = std::max(hi, n);
        }
    }
    long master_total = 0;
    for (int n : master_minutiae)
        master_total += n;
    int it_max = *std::max_element(iterations.begin(), iterations.end());
    // The time per impression is thread time, not elapsed time: 80 impressions in 2 s on 4 threads
    // print as 100 ms.
    std::printf("fpgen: %d fingers x %d impressions in %.2f s on %d threads (%.1f ms per impression)\n",
                o.fingers, M, seconds, threads, 1000.0 * seconds * threads / (o.fingers * M));
    std::printf("fpgen: minutiae per impression %.1f; first impressions %.1f (%ld..%ld); master %.1f; "
                "growth passes up to %d\n",
                (double)total / entries.size(), (double)full / full_n, lo, hi,
                (double)master_total / o.fingers, it_max);
    return 0;
}
