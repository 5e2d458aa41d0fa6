// fpaccuracy: the FVC protocol over a folder of <finger>_<impression>
// images, with the library's extraction, codec and matcher, or with the
// generator's ground truth in place of the extraction.
//
//   fpaccuracy DIR [--extract library|truth] [--truth FILE] [--codec library|none]
//              [--rejected keep|fail] [--all-impostors] [--profile P] [--set CODE=VALUE ...]
//              [--threads T] [--report FILE] [--plot FILE.png] [--scores FILE]
//
// --rejected: what becomes of the template of an image the extraction
// rejects (-103): kept and compared, as the engine does (the default), or
// counted as a failure to extract. --all-impostors compares every pair of
// impressions of different fingers as well. --profile sets the library's
// profile for extraction and matching (default 0, the engine's), and each
// --set one parameter after it (to try a setting). --scores lists every
// comparison.
//
// --extract truth builds each template from the ground-truth file (by
// default DIR/ground_truth.txt, as fpgen writes it): minutiae, singular
// points, density and block map of the impression, so that the matcher can
// be measured apart from the extraction. With the library's extraction and
// a ground-truth file at hand, the extracted minutiae are also rated against
// the known ones (recall and precision).
#include "accuracy.h"
#include "alg.h"
#include "ground_truth.h"
#include "image_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace xq::test;

namespace
{

// The profile and the settings every context takes (fixed before the
// workers start).
int profile = 0;
std::vector<std::pair<int, int>> settings;

// Applies the profile and the settings; false when one is refused.
bool configure(AlgContext *ctx)
{
    bool ok = alg_set_param(ALG_PARAM_PROFILE, profile, ctx) == ALG_OK;
    for (const auto &s : settings)
        ok = alg_set_param(s.first, s.second, ctx) == ALG_OK && ok;
    return ok;
}

// One library context per worker thread: contexts have no lock.
struct ThreadContext {
    AlgContext *ctx = alg_context_create();
    ThreadContext() { configure(ctx); }
    ~ThreadContext() { alg_context_free(ctx); }
};

AlgContext *thread_context()
{
    thread_local ThreadContext tc;
    return tc.ctx;
}

void truth_template(const Impression &t, AlgTemplate *out)
{
    std::memset(out, 0, sizeof *out);
    std::memset(out->block_map, ALG_BLOCK_NONE, sizeof out->block_map);
    out->density = (uint8_t)t.density;
    out->minutia_count = std::min((int)t.minutiae.size(), (int)ALG_MAX_MINUTIAE);
    for (int i = 0; i < out->minutia_count; ++i) {
        const TruthMinutia &m = t.minutiae[i];
        out->minutia_x[i] = m.x;
        out->minutia_y[i] = m.y;
        out->minutia_dir[i] = m.dir;
        out->minutia_type[i] = m.type;
        out->minutia_dev[i] = m.dev;
    }
    out->singular_count = std::min((int)t.singular.size(), (int)ALG_MAX_SINGULAR);
    for (int i = 0; i < out->singular_count; ++i) {
        out->singular_x[i] = t.singular[i].x;
        out->singular_y[i] = t.singular[i].y;
        out->singular_dir[i] = t.singular[i].dir;
        out->singular_kind[i] = t.singular[i].kind;
    }
    out->map_width = t.map_width;
    out->map_height = t.map_height;
    for (int r = 0; r < t.map_height; ++r)
        for (int c = 0; c < t.map_width; ++c)
            out->block_map[r][c] = t.block_map[(size_t)r * t.map_width + c];
}

int usage()
{
    std::fprintf(
        stderr,
        "usage: fpaccuracy DIR [--extract library|truth] [--truth FILE] [--codec library|none]\n"
        "                  [--rejected keep|fail] [--all-impostors] [--profile P] [--set CODE=VALUE]\n"
        "                  [--threads T] [--report FILE] [--plot FILE.png] [--scores FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argv[1][0] == '-')
        return usage();
    std::string dir = argv[1], extract = "library", codec = "library", rejected = "keep", truth_path,
                report_path, plot_path, scores_path;
    int threads = (int)std::max(1u, std::thread::hardware_concurrency());
    bool all_impostors = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--all-impostors") {
            all_impostors = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage();
        const char *v = argv[++i];
        if (a == "--extract")
            extract = v;
        else if (a == "--truth")
            truth_path = v;
        else if (a == "--codec")
            codec = v;
        else if (a == "--threads")
            threads = std::max(1, std::atoi(v));
        else if (a == "--report")
            report_path = v;
        else if (a == "--plot")
            plot_path = v;
        else if (a == "--scores")
            scores_path = v;
        else if (a == "--rejected")
            rejected = v;
        else if (a == "--profile")
            profile = std::atoi(v);
        else if (a == "--set") {
            int code = 0, value = 0;
            if (std::sscanf(v, "%d=%d", &code, &value) != 2)
                return usage();
            settings.push_back({code, value});
        } else
            return usage();
    }
    if ((extract != "library" && extract != "truth") || (codec != "library" && codec != "none") ||
        (rejected != "keep" && rejected != "fail"))
        return usage();
    {
        AlgContext *probe = alg_context_create();
        bool known = configure(probe);
        alg_context_free(probe);
        if (!known) {
            std::fprintf(stderr, "fpaccuracy: the profile or a setting is refused\n");
            return 2;
        }
    }
    const bool keep_rejected = rejected == "keep";

    std::vector<FvcImpression> impressions = list_impressions(dir);
    if (impressions.empty()) {
        std::fprintf(stderr, "fpaccuracy: no <finger>_<impression>.pgm|.bmp images in %s\n", dir.c_str());
        return 1;
    }

    AccuracyStages stages;
    stages.threads = threads;
    stages.all_impostors = all_impostors;
    // The ground truth: needed for --extract truth, used when present to
    // rate the library's extraction against it.
    std::map<std::pair<int, int>, Impression> truth;
    bool truth_given = !truth_path.empty();
    if (!truth_given)
        truth_path = dir + "/ground_truth.txt";
    {
        std::vector<uint8_t> bytes;
        std::vector<TruthEntry> entries;
        bool have = read_file(truth_path, &bytes);
        if (have && !parse_ground_truth(std::string(bytes.begin(), bytes.end()), &entries)) {
            std::fprintf(stderr, "fpaccuracy: malformed ground truth %s\n", truth_path.c_str());
            return 1;
        }
        if (!have && (truth_given || extract == "truth")) {
            std::fprintf(stderr, "fpaccuracy: cannot read the ground truth %s\n", truth_path.c_str());
            return 1;
        }
        for (TruthEntry &e : entries)
            truth[{e.finger, e.impression}] = std::move(e.truth);
    }
    std::mutex agreement_lock;
    MinutiaeAgreement agreement;
    int rated = 0;
    if (extract == "truth") {
        stages.read_images = false;
        stages.extract = [&truth](const FvcImpression &imp, const GreyImage &, AlgTemplate *out) {
            auto it = truth.find({imp.finger, imp.impression});
            if (it == truth.end())
                return Extracted::failed;
            truth_template(it->second, out);
            return Extracted::accepted;
        };
    } else {
        stages.extract = [&](const FvcImpression &imp, const GreyImage &image, AlgTemplate *out) {
            std::vector<uint8_t> pixels(image.pixels);
            std::vector<uint8_t *> rows(image.height);
            for (int y = 0; y < image.height; ++y)
                rows[y] = pixels.data() + (size_t)y * image.width;
            int status = alg_extract(image.width, image.height, rows.data(), 500, out, thread_context());
            if (status != ALG_OK && (status != ALG_ERR_IMAGE_REJECTED || !keep_rejected))
                return Extracted::failed;
            auto it = truth.find({imp.finger, imp.impression});
            if (it != truth.end()) {
                AlgTemplate known;
                truth_template(it->second, &known);
                MinutiaeAgreement a = compare_minutiae(*out, known);
                std::lock_guard<std::mutex> hold(agreement_lock);
                agreement.found += a.found;
                agreement.truth += a.truth;
                agreement.matched += a.matched;
                ++rated;
            }
            return status == ALG_OK ? Extracted::accepted : Extracted::rejected;
        };
    }
    if (codec == "library")
        stages.pack_unpack = [](const AlgTemplate &in, AlgTemplate *out) {
            uint8_t buf[1024];
            int n = PackTemplate(0, 1, &in, buf, 29);
            return n > 0 && n <= 1023 && UnpackTemplate(buf, (size_t)n, out, 2) == 1;
        };
    stages.score = [](const AlgTemplate &a, const AlgTemplate &b) {
        return MatchAlgTemplates(&a, &b, thread_context());
    };

    AccuracyReport report = run_accuracy(impressions, stages);
    std::string set_text;
    for (const auto &s : settings)
        set_text += " " + std::to_string(s.first) + "=" + std::to_string(s.second);
    report.folder = dir;
    std::string title = dir + " (extraction: " + (extract == "truth" ? "ground truth" : "library") +
                        ", codec: " + codec + ", profile " + std::to_string(profile) + set_text +
                        ", rejected images: " + rejected + ", score: MatchAlgTemplates)";
    std::string text = format_report(report, title);
    if (rated > 0) {
        char line[256];
        std::snprintf(
            line, sizeof line,
            "minutiae against the ground truth (%d impressions, within 8 px and 21 degrees modulo a "
            "half turn): recall %.1f%%, precision %.1f%% (%d found, %d known, %d paired)\n",
            rated, 100 * agreement.recall(), 100 * agreement.precision(), agreement.found, agreement.truth,
            agreement.matched);
        text += line;
    }
    std::fputs(text.c_str(), stdout);
    bool ok = true;
    if (!report_path.empty())
        ok = write_file(report_path, std::vector<uint8_t>(text.begin(), text.end())) && ok;
    if (!plot_path.empty())
        ok = write_png(plot_path, plot_report(report)) && ok;
    if (!scores_path.empty()) {
        std::string list = format_scores(report, impressions);
        ok = write_file(scores_path, std::vector<uint8_t>(list.begin(), list.end())) && ok;
    }
    if (!ok) {
        std::fprintf(stderr, "fpaccuracy: cannot write the report or the plot\n");
        return 1;
    }
    return 0;
}
