// The FVC protocol, its error rates, the text report and the plot.
#include "accuracy.h"

#include "sheet_drawing.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace xq::test
{

namespace
{

// Accepts names such as 12_3.PGM, giving finger 12 and impression 3. Numbers below 1 and other
// extensions are refused. The outputs are written only on success.
bool parse_name(const char *name, int *finger, int *impression)
{
    int f = 0, i = 0, n = 0;
    char ext[8] = {0};
    // %n does not count as a conversion, so 3 means that both numbers and the extension were read
    // and n is set. name[n] must then be the end of the name, which refuses extensions longer than
    // the seven characters that fit in ext.
    if (std::sscanf(name, "%d_%d.%7s%n", &f, &i, ext, &n) != 3 || name[n] != 0 || f < 1 || i < 1)
        return false;
    // The cast matters: tolower is undefined for negative values, which a plain char may hold.
    for (char &c : ext)
        c = (char)std::tolower((unsigned char)c);
    if (std::strcmp(ext, "pgm") != 0 && std::strcmp(ext, "bmp") != 0)
        return false;
    *finger = f;
    *impression = i;
    return true;
}

// Runs body(k) for k = 0..count-1 on `threads` workers.
template <typename F> void parallel_for(int count, int threads, F body)
{
    // With one worker or fewer than two items the calls run in order on the calling thread.
    if (threads <= 1 || count < 2) {
        for (int k = 0; k < count; ++k)
            body(k);
        return;
    }
    // The shared counter hands each index to exactly one worker, but in no fixed order across
    // workers. A body must therefore write only to data that belongs to its own k.
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < std::min(threads, count); ++t)
        pool.emplace_back([&]() {
            for (int k; (k = next++) < count;)
                body(k);
        });
    // The workers hold references to locals of this function, so it may not return before all of
    // them are done.
    for (std::thread &t : pool)
        t.join();
}

double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Rates at threshold t: FMR = impostor scores >= t, FNMR = genuine < t.
struct Rates {
    // References, not copies: both vectors must outlive this object, be sorted in ascending order
    // for the binary searches, and not be empty, since the rates divide by their size.
    const std::vector<int> &gen, &imp; // sorted
    double fmr(int t) const
    {
        // For impostor scores 0, 5, 9 and t = 5 the search stops at the 5, so two of three scores
        // pass and the rate is 2/3.
        return (double)(imp.end() - std::lower_bound(imp.begin(), imp.end(), t)) / imp.size();
    }
    double fnmr(int t) const
    {
        // For genuine scores 10, 20, 30 and t = 20 only the 10 lies below, so the rate is 1/3; a
        // score equal to the threshold is accepted.
        return (double)(std::lower_bound(gen.begin(), gen.end(), t) - gen.begin()) / gen.size();
    }
};

// The thresholds at which the rates of the sorted scores can change.
// Scores are integers: both rates change only at a score plus one, so those
// thresholds and 0 cover every case. A failed comparison is rejected at
// every threshold: thresholds start at 0, above its marker.
std::vector<int> rate_thresholds(const std::vector<int> &gen, const std::vector<int> &imp)
{
    std::vector<int> thresholds{0};
    // A failed comparison (-1) gives threshold 0, a score of 0 gives 1, and a score of 12 gives
    // 13.
    for (int s : gen)
        thresholds.push_back(std::max(s, -1) + 1);
    for (int s : imp)
        thresholds.push_back(std::max(s, -1) + 1);
    std::sort(thresholds.begin(), thresholds.end());
    // unique only removes neighbouring duplicates, so the sort has to come first.
    thresholds.erase(std::unique(thresholds.begin(), thresholds.end()), thresholds.end());
    return thresholds;
}

} // namespace

// A folder that cannot be opened gives the same empty list as one without matching names.
std::vector<FvcImpression> list_impressions(const std::string &folder)
{
    std::vector<FvcImpression> out;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return out;
    while (struct dirent *e = readdir(d)) {
        FvcImpression imp;
        if (parse_name(e->d_name, &imp.finger, &imp.impression)) {
            imp.path = folder + "/" + e->d_name;
            out.push_back(imp);
        }
    }
    closedir(d);
    // readdir gives no useful order. run_accuracy depends on this one: it finds the impressions of
    // a finger as one unbroken run.
    std::sort(out.begin(), out.end(), [](const FvcImpression &a, const FvcImpression &b) {
        return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
    });
    // One image per name: a .pgm and a .bmp of the same impression count once.
    out.erase(std::unique(out.begin(), out.end(),
                          [](const FvcImpression &a, const FvcImpression &b) {
                              // The sort does not order equal names among themselves, so which of
                              // the two files is kept is not fixed.
                              return a.finger == b.finger && a.impression == b.impression;
                          }),
              out.end());
    return out;
}

// Without scores on both sides there are no rates, and the metrics keep their initial values. The
// inputs are copied before sorting, because the caller's scores stay matched to their pairs by
// index.
AccuracyMetrics compute_metrics(const std::vector<int> &genuine, const std::vector<int> &impostor)
{
    AccuracyMetrics m;
    if (genuine.empty() || impostor.empty())
        return m;
    std::vector<int> gen(genuine), imp(impostor);
    std::sort(gen.begin(), gen.end());
    std::sort(imp.begin(), imp.end());
    const std::vector<int> thresholds = rate_thresholds(gen, imp);
    Rates r{gen, imp};

    // EER as FVC defines it: t1 is the last threshold with FNMR <= FMR, t2
    // the first with FNMR >= FMR; the interval comes from the closer one.
    int t1 = thresholds.front(), t2 = thresholds.back();
    // Example: genuine 2, 6, 8, 9 and impostor 0, 1, 3. At threshold 3 FNMR is 1/4 and FMR 1/3, at
    // 4 they are 1/4 and 0, so t1 = 3 and t2 = 4. The sum is smaller at 4, which gives the
    // interval 0 to 0.25 and an EER of 0.125.
    for (int t : thresholds)
        if (r.fnmr(t) <= r.fmr(t))
            t1 = t;
    // Walks down, so the last assignment leaves the smallest threshold that qualifies. The highest
    // threshold lies above all scores, where FNMR is 1 and FMR 0, so one is always found.
    for (auto it = thresholds.rbegin(); it != thresholds.rend(); ++it)
        if (r.fnmr(*it) >= r.fmr(*it))
            t2 = *it;
    if (r.fnmr(t1) + r.fmr(t1) <= r.fmr(t2) + r.fnmr(t2)) {
        m.eer_low = r.fnmr(t1);
        m.eer_high = r.fmr(t1);
        m.eer_threshold = t1;
    } else {
        m.eer_low = r.fmr(t2);
        m.eer_high = r.fnmr(t2);
        m.eer_threshold = t2;
    }
    m.eer = (m.eer_low + m.eer_high) / 2;

    // Lowest FNMR where FMR stays at or below each bound. FNMR grows with the
    // threshold, so the first threshold that meets the bound is the one.
    auto operating = [&](double bound, double *fnmr, int *threshold) {
        // The small tolerance keeps a rate that equals the bound from being lost to rounding. The
        // search cannot fail, since FMR is 0 at the last threshold.
        for (int t : thresholds)
            if (r.fmr(t) <= bound + 1e-12) {
                *fnmr = r.fnmr(t);
                *threshold = t;
                return;
            }
    };
    // With 100 fingers there are 4950 impostor comparisons, so the three bounds allow at most 49,
    // 4 and 0 false matches.
    operating(0.01, &m.fmr100, &m.fmr100_threshold);
    operating(0.001, &m.fmr1000, &m.fmr1000_threshold);
    operating(0.0, &m.zero_fmr, &m.zero_fmr_threshold);
    // The engine's threshold need not be in the list; the rates can be computed at any value.
    m.fnmr_engine = r.fnmr(ENGINE_THRESHOLD);
    m.fmr_engine = r.fmr(ENGINE_THRESHOLD);
    return m;
}

// Extracts all templates first, then lists the pairs, then scores them. The impressions must be
// sorted by finger. With more than one thread the stage functions are called from several workers
// at once and must allow that.
AccuracyReport run_accuracy(const std::vector<FvcImpression> &impressions, const AccuracyStages &stages)
{
    AccuracyReport rep;
    const int n = (int)impressions.size();
    rep.impressions = n;
    std::unique_ptr<AlgTemplate[]> templates(new AlgTemplate[n]);
    // One char per impression, since workers set neighbouring entries at the same time; the packed
    // bits of a vector<bool> would make those writes collide.
    std::vector<char> ok(n, 0), packed(n, 0);
    rep.rejected_impressions.assign(n, 0);
    rep.minutiae.assign(n, -1);

    auto t0 = std::chrono::steady_clock::now();
    parallel_for(n, stages.threads, [&](int k) {
        GreyImage image;
        AlgTemplate extracted;
        // A cleared template with its block map set to none is the defined starting state, so
        // fields the extractor does not fill have a known content.
        std::memset(&extracted, 0, sizeof extracted);
        std::memset(extracted.block_map, ALG_BLOCK_NONE, sizeof extracted.block_map);
        // Without read_images the extract stage gets an empty image and has to work from the
        // impression entry alone. An unreadable image leaves ok at 0 and the minutia count at -1.
        if (stages.read_images && !read_image(impressions[k].path, &image))
            return;
        Extracted e = stages.extract(impressions[k], image, &extracted);
        if (e == Extracted::failed)
            return;
        ok[k] = 1;
        // A rejected impression still has a template. It is only marked here, and it is packed and
        // compared like the others.
        rep.rejected_impressions[k] = e == Extracted::rejected;
        rep.minutiae[k] = extracted.minutia_count;
        // With this stage the comparisons use the template that comes back from the round trip, so
        // what packing loses shows in the scores. Without it the extracted template is used
        // directly.
        if (stages.pack_unpack) {
            std::memset(&templates[k], 0, sizeof(AlgTemplate));
            if (!stages.pack_unpack(extracted, &templates[k]))
                return;
        } else {
            templates[k] = extracted;
        }
        // Means that the template can be compared, also when there was no packing stage.
        packed[k] = 1;
    });
    rep.seconds_extract = seconds_since(t0);
    // Counted after the workers have ended, so they need no shared counters. An impression that
    // failed to extract is not counted again as a packing failure.
    for (int k = 0; k < n; ++k) {
        rep.failed_to_extract += !ok[k];
        rep.failed_to_pack += ok[k] && !packed[k];
        rep.rejected += rep.rejected_impressions[k];
    }

    // The comparisons of the protocol.
    std::vector<int> first; // index of each finger's first impression
    // Genuine pairs are all pairs within a finger, each once: eight impressions give 28. The inner
    // loop stops at the first entry of another finger.
    for (int a = 0; a < n; ++a) {
        if (a == 0 || impressions[a].finger != impressions[a - 1].finger)
            first.push_back(a);
        for (int b = a + 1; b < n && impressions[b].finger == impressions[a].finger; ++b)
            rep.genuine_pairs.push_back({a, b});
    }
    rep.fingers = (int)first.size();
    // Only the first impression of each finger takes part here, so 100 fingers give 100 * 99 / 2 =
    // 4950 pairs.
    for (size_t i = 0; i < first.size(); ++i)
        for (size_t j = i + 1; j < first.size(); ++j)
            rep.impostor_pairs.push_back({first[i], first[j]});
    // Grows with the square of the number of impressions: 100 fingers with eight impressions each
    // make 319600 pairs, less 2800 genuine ones, so 316800 comparisons.
    if (stages.all_impostors)
        for (int a = 0; a < n; ++a)
            for (int b = a + 1; b < n; ++b)
                if (impressions[a].finger != impressions[b].finger)
                    rep.impostor_all_pairs.push_back({a, b});

    auto t1 = std::chrono::steady_clock::now();
    auto compare = [&](const std::vector<std::pair<int, int>> &pairs, std::vector<int> &scores) {
        // -1 marks a pair with a missing template. Real scores are raised to at least 0, so the
        // two cannot be confused, and scores[k] always belongs to pairs[k].
        scores.assign(pairs.size(), -1);
        parallel_for((int)pairs.size(), stages.threads, [&](int k) {
            int a = pairs[k].first, b = pairs[k].second;
            if (packed[a] && packed[b])
                scores[k] = std::max(0, stages.score(templates[a], templates[b]));
        });
    };
    compare(rep.genuine_pairs, rep.genuine);
    compare(rep.impostor_pairs, rep.impostor);
    compare(rep.impostor_all_pairs, rep.impostor_all);
    rep.seconds_match = seconds_since(t1);
    rep.metrics = compute_metrics(rep.genuine, rep.impostor);
    // The genuine scores are the same as before; only the impostor side is replaced by the larger
    // set.
    if (stages.all_impostors)
        rep.metrics_all = compute_metrics(rep.genuine, rep.impostor_all);
    return rep;
}

// Writes one line per comparison, such as "genuine 3_1 3_2R 57", where R marks a rejected
// impression. The impressions must be the list the report was made from, since the pairs hold
// indexes into it.
std::string format_scores(const AccuracyReport &r, const std::vector<FvcImpression> &impressions)
{
    std::string o;
    char b[128];
    auto name = [&](int k) {
        return std::to_string(impressions[k].finger) + "_" + std::to_string(impressions[k].impression) +
               (r.rejected_impressions.size() > (size_t)k && r.rejected_impressions[k] ? "R" : "");
    };
    auto list = [&](const char *kind, const std::vector<std::pair<int, int>> &pairs,
                    const std::vector<int> &s) {
        for (size_t k = 0; k < pairs.size() && k < s.size(); ++k) {
            std::snprintf(b, sizeof b, "%s %s %s %d\n", kind, name(pairs[k].first).c_str(),
                          name(pairs[k].second).c_str(), s[k]);
            o += b;
        }
    };
    list("genuine", r.genuine_pairs, r.genuine);
    list("impostor", r.impostor_pairs, r.impostor);
    list("impostor-all", r.impostor_all_pairs, r.impostor_all);
    return o;
}

// Pairs minutiae one to one, nearest first. This is greedy and need not find the largest number of
// pairs. On a line with limit 5, found 4 and 9 against truth 5 and 0 gives one match: 4 takes 5,
// and 9 is too far from 0.
MinutiaeAgreement compare_minutiae(const AlgTemplate &found, const AlgTemplate &truth, int max_distance,
                                   int max_angle)
{
    MinutiaeAgreement a;
    a.found = found.minutia_count;
    a.truth = truth.minutia_count;
    struct Pair {
        int d2, i, j;
    };
    std::vector<Pair> pairs;
    for (int i = 0; i < found.minutia_count; ++i)
        for (int j = 0; j < truth.minutia_count; ++j) {
            int dx = found.minutia_x[i] - truth.minutia_x[j], dy = found.minutia_y[i] - truth.minutia_y[j];
            int d2 = dx * dx + dy * dy;
            // Directions run in 120 steps round the circle, so the shorter way counts: 118 and 3
            // differ by 115 one way and by 5 the other, and 5 is used.
            int e = std::abs(found.minutia_dir[i] - truth.minutia_dir[j]) % 120;
            if (d2 <= max_distance * max_distance && std::min(e, 120 - e) <= max_angle)
                pairs.push_back({d2, i, j});
        }
    // The stable sort keeps pairs of equal distance in the order they were listed, so the result
    // is the same on each run.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &x, const Pair &y) { return x.d2 < y.d2; });
    std::vector<char> used_found(found.minutia_count, 0), used_truth(truth.minutia_count, 0);
    for (const Pair &p : pairs)
        if (!used_found[p.i] && !used_truth[p.j]) {
            used_found[p.i] = used_truth[p.j] = 1;
            ++a.matched;
        }
    return a;
}

namespace
{

// Score histogram bins: scores 0..top in `bins` equal bins (the last one
// also holds everything above).
struct Histogram {
    int top = 1, bins = 1;
    std::vector<int> gen, imp;
    int failed_gen = 0, failed_imp = 0;
    Histogram(const AccuracyReport &r, int nbins) : bins(nbins), gen(nbins, 0), imp(nbins, 0)
    {
        // Failed comparisons are part of this list and so weigh in the percentile, but they are
        // counted apart and fill no bin.
        std::vector<int> all(r.genuine);
        all.insert(all.end(), r.impostor.begin(), r.impostor.end());
        std::sort(all.begin(), all.end());
        // The 99th percentile keeps a few very high genuine scores from
        // squeezing the rest into the first bins.
        top = all.empty() ? 1 : std::max(1, all[(all.size() - 1) * 99 / 100]);
        // With top = 99 and 20 bins, scores 0 to 4 fall in bin 0, 99 falls in bin 19, and 250 is
        // held at 19. The product is taken in 64 bits so that large scores cannot overflow it.
        auto bin = [&](int s) { return std::min(bins - 1, (int)((int64_t)s * bins / (top + 1))); };
        for (int s : r.genuine)
            s < 0 ? ++failed_gen : ++gen[bin(s)];
        for (int s : r.impostor)
            s < 0 ? ++failed_imp : ++imp[bin(s)];
    }
};

// Takes a fraction, so 0.0123 becomes "1.23%".
std::string percent(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.2f%%", 100 * v);
    return b;
}

} // namespace

std::string format_report(const AccuracyReport &r, const std::string &title)
{
    const AccuracyMetrics &m = r.metrics;
    std::string o;
    // Shared by all the lines below; each is appended to the text before the next one overwrites
    // it.
    char b[256];
    o += "accuracy: " + title + "\n";
    std::snprintf(b, sizeof b,
                  "fingers %d, impressions %d, genuine comparisons %zu, impostor comparisons %zu\n",
                  r.fingers, r.impressions, r.genuine.size(), r.impostor.size());
    o += b;
    std::snprintf(
        b, sizeof b,
        "failed to extract %d, failed to pack/unpack %d, rejected (-103, compared all the same) %d\n",
        r.failed_to_extract, r.failed_to_pack, r.rejected);
    o += b;
    std::snprintf(b, sizeof b, "EER %s (%s..%s) at threshold %d\n", percent(m.eer).c_str(),
                  percent(m.eer_low).c_str(), percent(m.eer_high).c_str(), m.eer_threshold);
    o += b;
    std::snprintf(b, sizeof b,
                  "FMR100 %s (threshold %d), FMR1000 %s (threshold %d), ZeroFMR %s (threshold %d)\n",
                  percent(m.fmr100).c_str(), m.fmr100_threshold, percent(m.fmr1000).c_str(),
                  m.fmr1000_threshold, percent(m.zero_fmr).c_str(), m.zero_fmr_threshold);
    o += b;
    std::snprintf(b, sizeof b, "at the engine's threshold %d: FNMR %s, FMR %s\n", ENGINE_THRESHOLD,
                  percent(m.fnmr_engine).c_str(), percent(m.fmr_engine).c_str());
    o += b;
    if (!r.impostor_all.empty()) {
        const AccuracyMetrics &a = r.metrics_all;
        std::snprintf(b, sizeof b,
                      "all impostor pairs (%zu): EER %s (%s..%s) at threshold %d, FMR100 %s, FMR1000 %s, "
                      "ZeroFMR %s (threshold %d), FMR at %d %s\n",
                      r.impostor_all.size(), percent(a.eer).c_str(), percent(a.eer_low).c_str(),
                      percent(a.eer_high).c_str(), a.eer_threshold, percent(a.fmr100).c_str(),
                      percent(a.fmr1000).c_str(), percent(a.zero_fmr).c_str(), a.zero_fmr_threshold,
                      ENGINE_THRESHOLD, percent(a.fmr_engine).c_str());
        o += b;
    }
    // Summarises only the comparisons that took place; those marked -1 are left out and reported
    // as a number. With an even count the median is the upper of the two middle scores, so 3 for
    // 1, 2, 3, 4.
    auto stats = [&](const char *name, const std::vector<int> &v) {
        std::vector<int> s;
        for (int x : v)
            if (x >= 0)
                s.push_back(x);
        std::sort(s.begin(), s.end());
        if (s.empty()) {
            o += std::string(name) + ": none\n";
            return;
        }
        double mean = 0;
        for (int x : s)
            mean += x;
        mean /= s.size();
        std::snprintf(b, sizeof b,
                      "%s scores: n %zu, not compared %zu, min %d, median %d, mean %.1f, p99 %d, max %d\n",
                      name, s.size(), v.size() - s.size(), s.front(), s[s.size() / 2], mean,
                      s[(s.size() - 1) * 99 / 100], s.back());
        o += b;
    };
    {
        // Inside this block m is the list of minutia counts and hides the metrics of the same
        // name. Impressions that failed to extract hold -1 and are skipped.
        std::vector<int> m;
        for (int v : r.minutiae)
            if (v >= 0)
                m.push_back(v);
        std::sort(m.begin(), m.end());
        if (!m.empty()) {
            long total = 0;
            for (int v : m)
                total += v;
            // upper_bound steps past all counts equal to 58, so 57, 58, 59, 60 gives 2 above the
            // cap.
            std::snprintf(b, sizeof b,
                          "minutiae per extracted template: mean %.1f, min %d, median %d, max %d, above 58 "
                          "(the compact template's cap): %ld\n",
                          (double)total / m.size(), m.front(), m[m.size() / 2], m.back(),
                          (long)(m.end() - std::upper_bound(m.begin(), m.end(), 58)));
            o += b;
        }
    }
    stats("genuine", r.genuine);
    stats("impostor", r.impostor);
    if (!r.impostor_all.empty())
        stats("all impostor", r.impostor_all);
    Histogram h(r, 20);
    o += "score histogram (bin start: genuine impostor)\n";
    for (int k = 0; k < h.bins; ++k) {
        // The start of a bin reverses the mapping in Histogram: with top = 99 and 20 bins, bin 3
        // starts at score 15.
        std::snprintf(b, sizeof b, "  %6d: %6d %6d\n", (int)((int64_t)k * (h.top + 1) / h.bins), h.gen[k],
                      h.imp[k]);
        o += b;
    }
    std::snprintf(b, sizeof b, "time: extraction %.2f s, matching %.2f s\n", r.seconds_extract,
                  r.seconds_match);
    o += b;
    return o;
}

RgbImage plot_report(const AccuracyReport &r)
{
    // Left: the histograms (genuine green, impostor red), each scaled to
    // its own largest bin. Right: the DET curve, FNMR over FMR, both on
    // log axes from 0.01% to 100%, with the EER line.
    const int PW = 300, PH = 220, M = 24;
    // This makes 672 x 282 pixels: two plots with three margins across, and 14 extra rows on top
    // for the line of text.
    RgbImage img(2 * PW + 3 * M, PH + 2 * M + 14, 255);
    const AccuracyMetrics &m = r.metrics;
    draw_text(img, M, 6,
              "EER " + percent(m.eer) + "  FMR100 " + percent(m.fmr100) + "  FMR1000 " + percent(m.fmr1000) +
                  "  ZEROFMR " + percent(m.zero_fmr),
              1, Colour{0, 0, 0});
    const int top = M + 14;

    Histogram h(r, 60);
    // The lower limit of 1 avoids a division by zero when a histogram is empty.
    int gmax = std::max(1, *std::max_element(h.gen.begin(), h.gen.end()));
    int imax = std::max(1, *std::max_element(h.imp.begin(), h.imp.end()));
    // With 60 bins on 300 pixels a bin is 5 pixels wide; the bars use 4 of them and leave a gap of
    // one.
    int bw = PW / h.bins;
    for (int k = 0; k < h.bins; ++k) {
        int gh = h.gen[k] * (PH - 2) / gmax, ih = h.imp[k] * (PH - 2) / imax;
        for (int x = 0; x < bw - 1; ++x) {
            // The impostor bars must be drawn first, because the genuine pass looks at the pixels
            // already there to find the overlap.
            for (int y = 0; y < ih; ++y)
                img.set(M + k * bw + x, top + PH - 1 - y, 235, 120, 120);
            for (int y = 0; y < gh; ++y) {
                uint8_t *p = &img.pixels[((size_t)(top + PH - 1 - y) * img.width + M + k * bw + x) * 3];
                // Recognises the impostor colour set above, so the two places must change
                // together. Overlapping parts get a third colour, which keeps both bars visible.
                bool both = p[1] == 120 && p[0] == 235;
                img.set(M + k * bw + x, top + PH - 1 - y, both ? 150 : 90, both ? 140 : 190, both ? 60 : 90);
            }
        }
    }
    draw_line(img, M, top + PH, M + PW, top + PH, Colour{0, 0, 0});
    draw_line(img, M, top, M, top + PH, Colour{0, 0, 0});
    draw_text(img, M, top + PH + 4, "0", 1, Colour{0, 0, 0});
    draw_text(img, M + PW - 24, top + PH + 4, std::to_string(h.top), 1, Colour{0, 0, 0});
    draw_text(img, M + 4, top + 4, "GENUINE", 1, Colour{40, 150, 40});
    draw_text(img, M + 4, top + 14, "IMPOSTOR", 1, Colour{200, 60, 60});

    // DET.
    const int ox = 2 * M + PW, oy = top;
    auto axis = [](double v, int size) { // log10 from 1e-4 to 1
        // Maps a rate to a pixel: 0.0001 gives 0, 0.01 gives 150 and 1 gives 299 on a 300 pixel
        // axis. Lower rates, zero among them, are drawn at the 0.01% edge, since a logarithm of
        // zero has no place on the axis.
        double l = std::log10(std::max(v, 1e-4));
        return (int)std::lround((l + 4) / 4 * (size - 1));
    };
    // One grid line per power of ten, dotted by setting only each third pixel.
    for (int d = 0; d <= 4; ++d) {
        int p = d * (PW - 1) / 4, q = d * (PH - 1) / 4;
        for (int k = 0; k < PH; k += 3)
            img.set(ox + p, oy + k, 200, 200, 200);
        for (int k = 0; k < PW; k += 3)
            img.set(ox + k, oy + q, 200, 200, 200);
    }
    draw_line(img, ox, oy + PH, ox + PW, oy + PH, Colour{0, 0, 0});
    draw_line(img, ox, oy, ox, oy + PH, Colour{0, 0, 0});
    static const char *const ticks[] = {"0.01%", "0.1%", "1%", "10%", "100%"};
    for (int d = 0; d <= 4; ++d) {
        draw_text(img, ox + d * (PW - 1) / 4 - 12, oy + PH + 4, ticks[d], 1, Colour{0, 0, 0});
        draw_text(img, ox - 24, oy + PH - 1 - d * (PH - 1) / 4 - 3, d < 4 ? ticks[d] : "", 1,
                  Colour{0, 0, 0});
    }
    draw_text(img, ox + PW - 40, oy + PH - 12, "FMR", 1, Colour{0, 0, 0});
    draw_text(img, ox + 4, oy + 4, "FNMR", 1, Colour{0, 0, 0});
    // The diagonal FMR = FNMR, on which the EER lies.
    for (int k = 0; k < PW; ++k)
        img.set(ox + k, oy + PH - 1 - k * (PH - 1) / (PW - 1), 170, 170, 230);
    // Both lists are needed, as the rates divide by their sizes. They are copied and sorted again
    // because the report keeps them in pair order.
    if (!r.genuine.empty() && !r.impostor.empty()) {
        std::vector<int> gen(r.genuine), imp(r.impostor);
        std::sort(gen.begin(), gen.end());
        std::sort(imp.begin(), imp.end());
        const std::vector<int> ts = rate_thresholds(gen, imp);
        Rates rates{gen, imp};
        int px = -1, py = -1;
        // As the threshold rises, FMR falls and FNMR grows, so the line runs from the lower right
        // to the upper left. A negative px means that there is no earlier point to join.
        for (int t : ts) {
            int x = ox + axis(rates.fmr(t), PW), y = oy + PH - 1 - axis(rates.fnmr(t), PH);
            if (px >= 0)
                draw_line(img, px, py, x, y, Colour{20, 20, 160});
            px = x;
            py = y;
        }
    }
    return img;
}

} // namespace xq::test
