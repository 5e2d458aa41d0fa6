// Templates for the engine's matching tests, made as the engine makes them
// from generated impressions: the own part from the library's extraction
// (three impressions merged into a registration template, single
// impressions packed as capture templates), the vendor part from the
// stand-in vendor extractor and matcher. Also template-level fillers for
// large caches, older-body registrations, and a search for capture
// variants whose library score has a chosen value.
//
// The bank is made once per program, through bindings of its own to the
// stand-ins (their contexts are closed when it is done), so call bank()
// before resetting the stand-ins for a test. Natively, where every test
// case runs in a process of its own, the bank is also kept in a file in
// the temporary folder, one per program, made again whenever the program
// or the two stand-ins that make it change, so that only the first case
// pays for the prints (the others wait for it).
#ifndef XQ_TEST_ENGINE_MATCHING_SUPPORT_H
#define XQ_TEST_ENGINE_MATCHING_SUPPORT_H

#include "alg.h"
#include "control_template.h"
#include "fingerprint_generator.h"
#include "fpdata.h"
#include "library_bindings.h"
#include "minutiae_sets.h"
#include "platform/file_io.h"
#include "standin_control.h"
#include "support.h"
#include "template_fixtures.h"
#include "xqfpeng.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace xq::test
{

using Bytes = std::vector<uint8_t>;

// The vendor feature length of the stand-in reader's default device (the
// largest of its lengths), which every bank template's vendor part has.
constexpr int32_t BANK_FEATURES_LEN = 1000;
constexpr uint64_t BANK_SEED = 7;
constexpr int BANK_FINGERS = 6;
constexpr int BANK_ENROLLED = 3;
constexpr int BANK_CAPTURES = 2;

struct BankFinger {
    Bytes registrationOwn;            // kind 1 with rows: the merge (26), or the first impression (27)
    Bytes registrationVendor;         // BANK_FEATURES_LEN unmasked registration features
    Bytes registration;               // the enrollment's control template: own part + masked block
    std::vector<Bytes> captureOwn;    // kind 0 with rows, version 26
    std::vector<Bytes> captureVendor; // BANK_FEATURES_LEN unmasked verification features
    std::vector<Bytes> captures;      // the captures' control templates
};

inline Bytes masked_block(Bytes own, const Bytes &features)
{
    for (uint8_t b : features)
        own.push_back(b ^ VENDOR_BLOCK_MASK);
    return own;
}

inline Bytes pack_template(const AlgTemplate &t, int kind, bool rows, int version)
{
    Bytes out(1024);
    out.resize(static_cast<size_t>(PackTemplate(kind, rows ? 1 : 0, &t, out.data(), version)));
    return out;
}

inline std::unique_ptr<AlgTemplate> unpack_template(const Bytes &own)
{
    auto t = std::make_unique<AlgTemplate>();
    EXPECT_TRUE(UnpackAnyTemplate(own.data(), own.size(), *t));
    return t;
}

// The same compact template packed again with another kind, rows choice
// or version (the current body).
inline Bytes repack(const Bytes &own, int kind, bool rows, int version)
{
    return pack_template(*unpack_template(own), kind, rows, version);
}

// The compact template in the older body (versions 24 and 25), minutiae
// in order of y as that body needs.
inline Bytes older_body(const Bytes &own, int version)
{
    std::unique_ptr<AlgTemplate> t = unpack_template(own);
    std::vector<int> order(static_cast<size_t>(t->minutia_count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return t->minutia_y[a] < t->minutia_y[b]; });
    auto sorted = std::make_unique<AlgTemplate>(*t);
    for (size_t i = 0; i < order.size(); ++i) {
        const int from = order[i];
        sorted->minutia_x[i] = t->minutia_x[from];
        sorted->minutia_y[i] = t->minutia_y[from];
        sorted->minutia_dir[i] = t->minutia_dir[from];
        sorted->minutia_type[i] = t->minutia_type[from];
        sorted->minutia_dev[i] = t->minutia_dev[from];
    }
    TFPData *fp = NewFPData();
    TFPSingular singular{};
    alg_template_to_fpdata(sorted.get(), fp, &singular);
    Bytes out = encode_older_body(*fp, singular, 1, version);
    DisposeFPData(fp);
    return out;
}

class TemplateBank
{
  public:
    const BankFinger &finger(int f) const { return fingers_.at(static_cast<size_t>(f)); }

    static const TemplateBank &get()
    {
        static const TemplateBank *made = new TemplateBank();
        return *made;
    }

  private:
    TemplateBank()
    {
        uint64_t key = 0;
        const std::string file = kept_file(key);
        if (file.empty()) {
            make();
            return;
        }
#ifndef _WIN32
        // One case makes the file; the cases that start meanwhile wait for
        // it.
        const int lock = open((file + ".lock").c_str(), O_CREAT | O_RDWR, 0600);
        if (lock >= 0)
            flock(lock, LOCK_EX);
        if (!load(file, key)) {
            make();
            if (fingers_.size() == static_cast<size_t>(BANK_FINGERS))
                save(file, key);
        }
        if (lock >= 0)
            close(lock); // also lets the lock go
#endif
    }

    void make()
    {
        ModuleHandle fxModule = 0, mcModule = 0;
        DpFtrEx fx;
        DpMatch mc;
        uint32_t fxContext = 0, mcContext = 0;
        AlgContext *ctx = alg_context_create();
        alg_set_param(ALG_PARAM_MERGE_THRESHOLD, 50, ctx);
        EXPECT_TRUE(LoadDpFtrEx(&fxModule, fx));
        EXPECT_TRUE(LoadDpMatch(&mcModule, mc));
        if (fx.FX_init && mc.MC_init && fx.FX_init() == 0 && mc.MC_init() == 0 &&
            fx.FX_createContext(&fxContext) == 0 && mc.MC_createContext(&mcContext) == 0)
            for (int f = 0; f < BANK_FINGERS; ++f)
                fingers_.push_back(make_finger(f, ctx, fx, fxContext, mc, mcContext));
        if (fxContext)
            fx.FX_closeContext(fxContext);
        if (mcContext)
            mc.MC_closeContext(mcContext);
        free_library(fxModule);
        free_library(mcModule);
        alg_context_free(ctx);
    }

    // The file of the bank of this program ("" where it is not kept), and
    // the key of what made it: the program and the two stand-ins, by their
    // sizes and times.
    static std::string kept_file(uint64_t &key)
    {
#ifdef _WIN32
        static_cast<void>(key);
        return std::string();
#else
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0)
            return std::string();
        exe[n] = 0;
        const std::string program(exe);
        key = 0xcbf29ce484222325ull;
        for (const std::string &part :
             {program, module_folder() + DP_FTREX_FILE, module_folder() + DP_MATCH_FILE}) {
            struct stat st;
            if (stat(part.c_str(), &st) != 0)
                return std::string();
            const int64_t facts[] = {static_cast<int64_t>(st.st_size),
                                     static_cast<int64_t>(st.st_mtim.tv_sec),
                                     static_cast<int64_t>(st.st_mtim.tv_nsec)};
            key = fnv1a64(reinterpret_cast<const uint8_t *>(facts), sizeof facts, key);
        }
        char name[64];
        std::snprintf(name, sizeof name, "xq_template_bank_%016llx.bin",
                      static_cast<unsigned long long>(
                          fnv1a64(reinterpret_cast<const uint8_t *>(program.data()), program.size())));
        const char *tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name;
#endif
    }

    // A finger's byte strings in the order they are kept, each as a 32-bit
    // length and its bytes.
    static std::vector<Bytes *> parts(BankFinger &f)
    {
        std::vector<Bytes *> out = {&f.registrationOwn, &f.registrationVendor, &f.registration};
        for (size_t i = 0; i < static_cast<size_t>(BANK_CAPTURES); ++i)
            out.insert(out.end(), {&f.captureOwn[i], &f.captureVendor[i], &f.captures[i]});
        return out;
    }

    void save(const std::string &file, uint64_t key)
    {
        Bytes out;
        for (int shift = 0; shift < 64; shift += 8)
            out.push_back(static_cast<uint8_t>(key >> shift));
        for (BankFinger &f : fingers_)
            for (const Bytes *b : parts(f)) {
                for (int shift = 0; shift < 32; shift += 8)
                    out.push_back(static_cast<uint8_t>(b->size() >> shift));
                out.insert(out.end(), b->begin(), b->end());
            }
        // Whole or not at all (a case that finds no file makes it again).
        write_whole_file(file, out.data(), out.size());
    }

    bool load(const std::string &file, uint64_t key)
    {
        Bytes in;
        if (!read_whole_file(file, &in) || in.size() < 8)
            return false;
        uint64_t made = 0;
        for (int i = 7; i >= 0; --i)
            made = made << 8 | in[static_cast<size_t>(i)];
        if (made != key)
            return false; // made by another build of the program or the stand-ins
        size_t at = 8;
        std::vector<BankFinger> fingers(BANK_FINGERS);
        for (BankFinger &f : fingers) {
            f.captureOwn.resize(BANK_CAPTURES);
            f.captureVendor.resize(BANK_CAPTURES);
            f.captures.resize(BANK_CAPTURES);
            for (Bytes *b : parts(f)) {
                if (in.size() - at < 4)
                    return false;
                const size_t n = static_cast<size_t>(in[at]) | static_cast<size_t>(in[at + 1]) << 8 |
                                 static_cast<size_t>(in[at + 2]) << 16 |
                                 static_cast<size_t>(in[at + 3]) << 24;
                at += 4;
                if (in.size() - at < n)
                    return false;
                b->assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                          in.begin() + static_cast<std::ptrdiff_t>(at + n));
                at += n;
            }
        }
        if (at != in.size())
            return false;
        fingers_ = std::move(fingers);
        return true;
    }

    static std::unique_ptr<AlgTemplate> extract(const Impression &im, AlgContext *ctx)
    {
        Bytes pixels = im.pixels;
        std::vector<uint8_t *> rows;
        for (int y = 0; y < im.height; ++y)
            rows.push_back(pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(im.width));
        auto t = std::make_unique<AlgTemplate>();
        const int rc = alg_extract(im.width, im.height, rows.data(), 500, t.get(), ctx);
        EXPECT_TRUE(rc == ALG_OK || rc == ALG_ERR_IMAGE_REJECTED) << rc;
        return t;
    }

    static Bytes vendor_features(const Impression &im, int purpose, const DpFtrEx &fx, uint32_t fxContext)
    {
        Bytes record = standin::make_vendor_record(im.pixels.data(), true);
        Bytes features(BANK_FEATURES_LEN, 0);
        int32_t imageQuality = -1, featuresQuality = -1, created = -1;
        fx.FX_extractFeatures(fxContext, static_cast<int32_t>(record.size()), record.data(), purpose,
                              BANK_FEATURES_LEN, features.data(), &imageQuality, &featuresQuality, &created);
        EXPECT_EQ(created, 1);
        return features;
    }

    static BankFinger make_finger(int f, AlgContext *ctx, const DpFtrEx &fx, uint32_t fxContext,
                                  const DpMatch &mc, uint32_t mcContext)
    {
        BankFinger out;
        std::unique_ptr<AlgTemplate> samples[BANK_ENROLLED];
        const AlgTemplate *table[BANK_ENROLLED];
        std::vector<Bytes> preRegistration;
        for (int i = 0; i < BANK_ENROLLED; ++i) {
            const Impression &im = cached_impression(BANK_SEED, f, i);
            samples[i] = extract(im, ctx);
            table[i] = samples[i].get();
            preRegistration.push_back(vendor_features(im, 0, fx, fxContext));
        }
        auto merged = std::make_unique<AlgTemplate>();
        out.registrationOwn = alg_merge_templates(BANK_ENROLLED, table, merged.get(), ctx) >= 0
                                  ? pack_template(*merged, 1, true, 26)
                                  : pack_template(*samples[0], 1, true, 27);
        // The fourth slot repeats the last capture, as an enrollment of
        // three fills it.
        preRegistration.push_back(preRegistration.back());
        uint8_t *pointers[4];
        for (size_t i = 0; i < 4; ++i)
            pointers[i] = preRegistration[i].data();
        out.registrationVendor.assign(BANK_FEATURES_LEN, 0);
        int32_t perSample[4] = {}, created = 0;
        mc.MC_generateRegFeatures(mcContext, 0x40000000, 4, BANK_FEATURES_LEN, pointers, BANK_FEATURES_LEN,
                                  out.registrationVendor.data(), perSample, &created);
        EXPECT_EQ(created, 1);
        out.registration = masked_block(out.registrationOwn, out.registrationVendor);
        for (int i = 0; i < BANK_CAPTURES; ++i) {
            const Impression &im = cached_impression(BANK_SEED, f, BANK_ENROLLED + i);
            out.captureOwn.push_back(pack_template(*extract(im, ctx), 0, true, 26));
            out.captureVendor.push_back(vendor_features(im, 2, fx, fxContext));
            out.captures.push_back(masked_block(out.captureOwn.back(), out.captureVendor.back()));
        }
        return out;
    }

    std::vector<BankFinger> fingers_;
};

inline const TemplateBank &bank()
{
    return TemplateBank::get();
}

// The library score of two compact templates as the engine's own stage
// computes it (search mode 0; match level 1 when either stores no rows),
// on a context of its own.
inline int32_t library_score(const Bytes &regOwn, const Bytes &verOwn)
{
    AlgContext *ctx = alg_context_create();
    alg_set_param(ALG_PARAM_SEARCH_MODE, 0, ctx);
    const bool rows = PackedTemplateHasBlockRows(regOwn.data(), regOwn.size()) == 1 &&
                      PackedTemplateHasBlockRows(verOwn.data(), verOwn.size()) == 1;
    alg_set_param(ALG_PARAM_MATCH_LEVEL, rows ? 0 : 1, ctx);
    const int32_t s = MatchAlgTemplates(unpack_template(regOwn).get(), unpack_template(verOwn).get(), ctx);
    alg_context_free(ctx);
    return s;
}

// A capture own part derived from a bank capture (some of its minutiae
// left out) whose library score against the finger's registration own
// part satisfies wanted; empty when none of the variants tried does. The
// variants keep the first k minutiae, or leave out one more of them, for
// every capture of every finger (or of onlyFinger) in turn.
struct ScoredCapture {
    int finger = -1;
    Bytes own;
    int32_t score = 0;
};

inline ScoredCapture find_capture_scoring(const std::function<bool(int32_t)> &wanted, int onlyFinger = -1)
{
    for (int f = 0; f < BANK_FINGERS; ++f)
        if (onlyFinger < 0 || f == onlyFinger)
            for (const Bytes &capture : bank().finger(f).captureOwn) {
                std::unique_ptr<AlgTemplate> t = unpack_template(capture);
                const int n = t->minutia_count;
                for (int keep = n; keep >= 1; --keep)
                    for (int skip = -1; skip < keep; ++skip) {
                        auto variant = std::make_unique<AlgTemplate>(*t);
                        int to = 0;
                        for (int i = 0; i < keep; ++i) {
                            if (i == skip)
                                continue;
                            variant->minutia_x[to] = t->minutia_x[i];
                            variant->minutia_y[to] = t->minutia_y[i];
                            variant->minutia_dir[to] = t->minutia_dir[i];
                            variant->minutia_type[to] = t->minutia_type[i];
                            variant->minutia_dev[to] = t->minutia_dev[i];
                            ++to;
                        }
                        variant->minutia_count = to;
                        Bytes own = pack_template(*variant, 0, true, 26);
                        const int32_t s = library_score(bank().finger(f).registrationOwn, own);
                        if (wanted(s))
                            return {f, own, s};
                        // Skipping one only pays near the wanted score.
                        if (skip == -1 && s > 400)
                            break;
                    }
            }
    return {};
}

// A registration template of a finger of the template-level fixtures
// (no image): kind 1 with rows, version 26, the given density byte.
inline Bytes filler_registration(Rng &rng, int density)
{
    MinutiaeFinger finger = make_minutiae_finger(rng);
    std::unique_ptr<AlgTemplate> t =
        make_minutiae_impression(finger, random_minutiae_transform(rng), rng).tmpl;
    t->density = static_cast<uint8_t>(density);
    return pack_template(*t, 1, true, 26);
}

} // namespace xq::test

#endif
