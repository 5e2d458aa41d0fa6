// fpdiag: pictures of what the extraction and the matcher do, for
// debugging fingerprints by eye.
//
//   fpdiag IMAGE --out SHEET.png             every stage of one extraction
//   fpdiag IMAGE_A IMAGE_B --out SHEET.png   the two templates side by side
//                                            with the matcher's correspondences
//                                            and alignment, both directions
//   fpdiag --contact SHEET.png A1 B1 [A2 B2 ...]
//                                            per pair: the pair sheet and the
//                                            stage sheets of both images
// Options: --profile P (extraction and matching profile, default 0, the
// engine's); --codec library|none (default library: the templates are
// packed and unpacked as the chain does before matching); --crop X,Y,W,H
// and --zoom Z (1..8) write only that part of the sheet, Z times enlarged,
// to look at single pixels. Images are PGM or BMP, extracted at 500 dpi.
#include "alg.h"
#include "context_holder.h"
#include "diagnostic_sheets.h"
#include "extraction_trace.h"
#include "image_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace xq::test;

namespace
{

int usage()
{
    std::fprintf(stderr,
                 "usage: fpdiag IMAGE [IMAGE_B] --out SHEET.png [--profile P] [--codec library|none]\n"
                 "       fpdiag --contact SHEET.png A1 B1 [A2 B2 ...] [--profile P] [--codec ...]\n");
    return 2;
}

// One image: its traced extraction and the template the matcher gets.
struct Side {
    std::string path;
    ExtractionTrace trace;
    std::unique_ptr<AlgTemplate> tmpl = std::make_unique<AlgTemplate>();
};

std::string base_name(const std::string &path)
{
    size_t s = path.find_last_of('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

bool load(const std::string &path, int profile, bool codec, Side *side)
{
    GreyImage image;
    if (!read_image(path, &image)) {
        std::fprintf(stderr, "fpdiag: cannot read %s\n", path.c_str());
        return false;
    }
    side->path = path;
    Context ctx = make_context();
    if (alg_set_param(ALG_PARAM_PROFILE, profile, ctx.get()) != ALG_OK) {
        std::fprintf(stderr, "fpdiag: no profile %d\n", profile);
        return false;
    }
    int status = trace_extraction(image, ctx.get(), &side->trace);
    if (status != ALG_OK && status != ALG_ERR_IMAGE_REJECTED) {
        std::fprintf(stderr, "fpdiag: %s: extraction failed (%d)\n", path.c_str(), status);
        return false;
    }
    *side->tmpl = side->trace.result;
    if (codec) {
        // As the chain does it (the engine packs rejected images too).
        uint8_t buf[1024];
        int n = PackTemplate(0, 1, &side->trace.result, buf, 29);
        std::memset(side->tmpl.get(), 0, sizeof(AlgTemplate));
        if (n <= 0 || UnpackTemplate(buf, (size_t)n, side->tmpl.get(), 2) != 1) {
            std::fprintf(stderr, "fpdiag: %s: the template does not pack\n", path.c_str());
            return false;
        }
    }
    return true;
}

PairSide pair_side(const Side &s)
{
    return PairSide{&s.trace, s.tmpl.get(), base_name(s.path)};
}

struct View {
    int x = 0, y = 0, w = 0, h = 0, zoom = 1;
};

// The part of the sheet the view asks for, enlarged.
RgbImage apply_view(const RgbImage &sheet, const View &v)
{
    int w = v.w > 0 ? v.w : sheet.width - v.x, h = v.h > 0 ? v.h : sheet.height - v.y;
    RgbImage out(std::max(1, w * v.zoom), std::max(1, h * v.zoom), 0);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int sx = v.x + x / v.zoom, sy = v.y + y / v.zoom;
            if (sx < 0 || sy < 0 || sx >= sheet.width || sy >= sheet.height)
                continue;
            const uint8_t *p = &sheet.pixels[((size_t)sy * sheet.width + sx) * 3];
            out.set(x, y, p[0], p[1], p[2]);
        }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> images;
    std::string out, contact, codec = "library";
    int profile = 0;
    View view;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            if (i + 1 >= argc)
                return usage();
            std::string v = argv[++i];
            if (a == "--out")
                out = v;
            else if (a == "--contact")
                contact = v;
            else if (a == "--profile")
                profile = std::atoi(v.c_str());
            else if (a == "--codec")
                codec = v;
            else if (a == "--crop" &&
                     std::sscanf(v.c_str(), "%d,%d,%d,%d", &view.x, &view.y, &view.w, &view.h) == 4)
                continue;
            else if (a == "--zoom" && (view.zoom = std::atoi(v.c_str())) >= 1 && view.zoom <= 8)
                continue;
            else
                return usage();
        } else {
            images.push_back(a);
        }
    }
    if (codec != "library" && codec != "none")
        return usage();
    const bool pack = codec == "library";

    if (!contact.empty()) {
        if (images.empty() || images.size() % 2 != 0)
            return usage();
        std::vector<RgbImage> sheets;
        for (size_t k = 0; k < images.size(); k += 2) {
            Side a, b;
            if (!load(images[k], profile, pack, &a) || !load(images[k + 1], profile, pack, &b))
                return 1;
            sheets.push_back(pair_sheet(pair_side(a), pair_side(b)));
            sheets.push_back(stage_sheet(a.trace, base_name(a.path)));
            sheets.push_back(stage_sheet(b.trace, base_name(b.path)));
        }
        if (!write_png(contact, apply_view(stack_sheets(sheets), view))) {
            std::fprintf(stderr, "fpdiag: cannot write %s\n", contact.c_str());
            return 1;
        }
        return 0;
    }
    if (out.empty() || images.empty() || images.size() > 2)
        return usage();
    Side a, b;
    if (!load(images[0], profile, pack, &a) || (images.size() == 2 && !load(images[1], profile, pack, &b)))
        return 1;
    RgbImage sheet =
        images.size() == 1 ? stage_sheet(a.trace, base_name(a.path)) : pair_sheet(pair_side(a), pair_side(b));
    if (!write_png(out, apply_view(sheet, view))) {
        std::fprintf(stderr, "fpdiag: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
