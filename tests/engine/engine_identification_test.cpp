// One-to-many identification through the engine's members, on templates
// made from generated impressions (and template-level fillers for the
// large caches) behind a started engine with the stand-in vendor matcher:
// each probe finds its own ID in caches of 10, 799, 800 and 10,000
// entries with the search mode the size asks for; what Processed counts;
// ForceSecondMatch; the text and file forms; calls without a reader
// manager; and searches on a second thread that leave the host's results
// as a single-threaded run gives them.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "platform/file_io.h"
#include "uru_manager.h"

#include "../readers/reader_test_support.h"
#include "engine_matching_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tuple>

// The tests' view of the engine's algorithm context.
struct TXQFPEngProbe {
    static int32_t Param(TXQFPEng &e, int code)
    {
        std::lock_guard<std::recursive_mutex> held(e.FEngineLock);
        int32_t value = -1;
        alg_get_param(code, &value, e.FAlgContext);
        return value;
    }
};

namespace
{

using namespace xq;
using namespace xq::test;
using Probe = TXQFPEngProbe;
namespace fs = std::filesystem;

// The IDs of the bank's fingers in a cache; the last finger is never
// enrolled.
constexpr int32_t BANK_ID = 100000;
constexpr int ENROLLED_FINGERS = BANK_FINGERS - 1;
constexpr int UNKNOWN_FINGER = BANK_FINGERS - 1;

EngineValue value(const Bytes &bytes)
{
    return EngineValue::from_bytes(bytes);
}

// The first `count` registration templates of the template-level
// fixtures, keys spread over those of the bank's prints (about 140 to 160)
// and beyond; made as far as asked for.
const std::vector<Bytes> &fillers(size_t count)
{
    static std::vector<Bytes> made;
    static Rng rng(2107);
    while (made.size() < count)
        made.push_back(filler_registration(rng, rng.uniform(125, 185)));
    return made;
}

struct Found {
    int32_t id = -2, score = -2, processed = -2;
    bool operator==(const Found &o) const
    {
        return std::tie(id, score, processed) == std::tie(o.id, o.score, o.processed);
    }
};

std::ostream &operator<<(std::ostream &out, const Found &f)
{
    return out << "{id " << f.id << ", score " << f.score << ", processed " << f.processed << "}";
}

// Runs a round of work on a thread of its own, again and again with a
// short pause between rounds (as captures come), until stopped or gone.
class Rounds
{
  public:
    explicit Rounds(std::function<void()> round)
        : thread_([this, round = std::move(round)] {
              while (!stop_.load()) {
                  round();
                  count_.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          })
    {
    }
    ~Rounds() { stop(); }
    Rounds(const Rounds &) = delete;
    Rounds &operator=(const Rounds &) = delete;

    void stop()
    {
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
    }
    int count() const { return count_.load(); }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> count_{0};
    std::thread thread_;
};

class engine_identification_test : public xq::test::EngineMatchingTest
{
  protected:
    void SetUp() override
    {
        EngineMatchingTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_on_bank());
    }

    // A cache of `entries` templates: the enrolled fingers' registrations
    // under BANK_ID + finger, spread through fillers with IDs 1, 2, ...
    int32_t cache_of(int entries)
    {
        const int32_t handle = create();
        const int fillerCount = entries - ENROLLED_FINGERS;
        const std::vector<Bytes> &filler = fillers(static_cast<size_t>(fillerCount));
        int next = 0;
        for (int f = 0; f < ENROLLED_FINGERS; ++f) {
            for (const int upTo = fillerCount * (f + 1) / ENROLLED_FINGERS; next < upTo; ++next)
                EXPECT_EQ(engine->AddRegTemplateToFPCacheDB(handle, next + 1,
                                                            value(filler[static_cast<size_t>(next)])),
                          1);
            EXPECT_EQ(
                engine->AddRegTemplateToFPCacheDB(handle, BANK_ID + f, value(bank().finger(f).registration)),
                1);
        }
        int32_t oneToOne = -1, total = -1;
        engine->GetTemplateCount(handle, oneToOne, total);
        EXPECT_EQ(total, entries);
        return handle;
    }
    Found identify(int32_t handle, const Bytes &probe, int32_t score = 10)
    {
        Found out;
        out.score = score;
        out.id = engine->IdentificationInFPCacheDB(handle, value(probe), out.score, out.processed);
        return out;
    }
};

TEST_F(engine_identification_test, each_enrolled_finger_is_found_and_an_unknown_one_is_not)
{
    const int32_t handle = cache_of(30);
    for (int f = 0; f < BANK_FINGERS; ++f)
        for (int c = 0; c < BANK_CAPTURES; ++c) {
            SCOPED_TRACE("finger " + std::to_string(f) + ", capture " + std::to_string(c));
            const int calls = vendor_calls();
            Found found = identify(handle, finger(f).captures[static_cast<size_t>(c)]);
            if (f == UNKNOWN_FINGER) {
                EXPECT_EQ(found.id, -1);
                EXPECT_LT(found.score, 10);
            } else {
                EXPECT_EQ(found.id, BANK_ID + f);
                EXPECT_GE(found.score, 10);
                // The own stage found it: no vendor call.
                EXPECT_EQ(vendor_calls(), calls);
            }
            EXPECT_GE(found.processed, 1);
            EXPECT_LE(found.processed, 30 + vendor_calls() - calls);
            EXPECT_EQ(engine->GetVerScore(), found.score);
            EXPECT_EQ(Probe::Param(*engine, ALG_PARAM_SEARCH_MODE), 0);
        }
}

TEST_F(engine_identification_test, a_probe_finds_its_own_id_whatever_the_size_of_the_cache)
{
    struct Case {
        int entries;
        int32_t mode;
    };
    for (const Case &c : {Case{10, 0}, Case{799, 0}, Case{800, 256}, Case{10000, 256}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " entries");
        const int32_t handle = cache_of(c.entries);
        for (int f = 0; f < BANK_FINGERS; ++f) {
            SCOPED_TRACE("finger " + std::to_string(f));
            Found found = identify(handle, finger(f).captures[static_cast<size_t>(f % BANK_CAPTURES)]);
            EXPECT_EQ(found.id, f == UNKNOWN_FINGER ? -1 : BANK_ID + f);
            EXPECT_EQ(found.score >= 10, f != UNKNOWN_FINGER);
            EXPECT_GE(found.processed, 1);
            // The mode stays set after the search.
            EXPECT_EQ(Probe::Param(*engine, ALG_PARAM_SEARCH_MODE), c.mode);
        }
        engine->FreeFPCacheDB(handle);
    }
}

TEST_F(engine_identification_test, processed_is_the_own_count_and_the_vendor_calls_that_returned)
{
    // A capture of finger 0 that scores as a candidate but below the bar.
    const ScoredCapture weak = find_capture_scoring([](int32_t s) { return s >= 50 && s < 100; }, 0);
    ASSERT_EQ(weak.finger, 0);
    const int32_t handle = cache_of(30);
    const Bytes full = masked_block(weak.own, finger(0).captureVendor[0]);

    const int before = vendor_calls();
    const Found own = identify(handle, weak.own);
    EXPECT_EQ(own.id, -1);
    EXPECT_EQ(own.score, weak.score / 10);
    EXPECT_EQ(vendor_calls(), before); // no vendor part, no vendor stage

    standins.mc.force_verification(0, 2, 0);
    int calls = vendor_calls();
    const Found refused = identify(handle, full);
    calls = vendor_calls() - calls;
    EXPECT_EQ(refused.id, -1);
    EXPECT_EQ(refused.score, own.score);
    EXPECT_GE(calls, 1);
    EXPECT_EQ(refused.processed, own.processed + calls);

    // A vendor call that raises is not counted, and the next candidate is
    // asked.
    standins.mc.force_verification(0, 2, 0);
    standins.mc.raise_next_verifications(1);
    const Found raised = identify(handle, full);
    EXPECT_EQ(raised.id, -1);
    EXPECT_EQ(raised.processed, refused.processed - 1);

    // The best candidate is asked first: the vendor accepts finger 0.
    standins.mc.force_verification(-1, -1, -1);
    calls = vendor_calls();
    const Found accepted = identify(handle, full);
    EXPECT_EQ(accepted.id, BANK_ID);
    EXPECT_EQ(vendor_calls() - calls, 1);
    EXPECT_EQ(accepted.processed, own.processed + 1);

    // A caller's score at or below the best lowers the bar.
    const Found lowered = identify(handle, weak.own, weak.score / 10);
    EXPECT_EQ(lowered.id, BANK_ID);
    EXPECT_EQ(lowered.score, weak.score / 10);
}

TEST_F(engine_identification_test, force_second_match_brings_the_one_to_one_entries_to_the_vendor_stage)
{
    const int32_t handle = create();
    EngineValue oneToOne = value(finger(0).registration);
    engine->ModifyTemplate(oneToOne, true);
    EngineValue ownOnlyOneToOne = value(finger(2).registrationOwn);
    engine->ModifyTemplate(ownOnlyOneToOne, true);
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 10, oneToOne), 1);
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 11, value(finger(1).registration)), 1);
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 12, ownOnlyOneToOne), 1);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(
            engine->AddRegTemplateToFPCacheDB(handle, 1 + i, value(fillers(20)[static_cast<size_t>(i)])), 1);
    int32_t oneToOneCount = -1, total = -1;
    engine->GetTemplateCount(handle, oneToOneCount, total);
    ASSERT_EQ(oneToOneCount, 1);

    // Own parts that match nothing here, with the vendor features of a
    // finger in the cache.
    const Bytes &stranger = finger(3).captureOwn[0];
    struct Case {
        const char *label;
        Bytes probe;
        bool force;
        int32_t id;
        int calls; // vendor calls of the search
    };
    const Case cases[] = {
        {"bare, finger 0, not forced", finger(0).captureVendor[0], false, -1, 0},
        {"bare, finger 0, forced", finger(0).captureVendor[0], true, 10, 1},
        // Finger 1's entry would match but is not one-to-one.
        {"bare, finger 1, forced", finger(1).captureVendor[0], true, -1, 1},
        {"a stranger's own part, finger 0, not forced", masked_block(stranger, finger(0).captureVendor[1]),
         false, -1, 0},
        {"a stranger's own part, finger 0, forced", masked_block(stranger, finger(0).captureVendor[1]), true,
         10, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        engine->FForceSecondMatch = c.force;
        int calls = vendor_calls();
        Found found = identify(handle, c.probe, 77);
        calls = vendor_calls() - calls;
        EXPECT_EQ(found.id, c.id);
        EXPECT_EQ(calls, c.calls);
        const bool bare = !CarriesTemplateMagic(c.probe.data(), c.probe.size());
        // Without an own part no own stage ran: the score stays as given.
        if (bare) {
            EXPECT_EQ(found.score, 77);
            EXPECT_EQ(found.processed, calls);
        } else {
            EXPECT_GE(found.processed, calls + 1);
        }
    }
}

TEST_F(engine_identification_test, a_forced_second_stage_does_not_ask_about_a_candidate_twice)
{
    const ScoredCapture weak = find_capture_scoring([](int32_t s) { return s >= 50 && s < 100; }, 0);
    ASSERT_EQ(weak.finger, 0);
    const int32_t handle = create();
    EngineValue oneToOne = value(finger(0).registration);
    engine->ModifyTemplate(oneToOne, true);
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 10, oneToOne), 1);
    engine->FForceSecondMatch = true;
    standins.mc.force_verification(0, 2, 0);
    const int calls = vendor_calls();
    Found found = identify(handle, masked_block(weak.own, finger(0).captureVendor[0]));
    EXPECT_EQ(found.id, -1);
    EXPECT_EQ(vendor_calls() - calls, 1);
    EXPECT_EQ(found.processed, 2);
}

TEST_F(engine_identification_test, probes_of_every_kind_search_and_capture_entries_are_passed_over)
{
    const int32_t handle = create();
    // A capture-kind template of finger 0 before its registration.
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 20, value(finger(0).captures[1])), 1);
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 10, value(finger(0).registration)), 1);
    const Bytes &capture = finger(0).captureOwn[0];
    struct Case {
        const char *label;
        Bytes probe;
    };
    const Case cases[] = {
        {"a capture of version 26", finger(0).captures[0]},
        {"a capture of version 29", masked_block(repack(capture, 0, true, 29), finger(0).captureVendor[0])},
        {"a registration", finger(0).registration},
        {"a registration of the older body", older_body(finger(0).registrationOwn, 24)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Found found = identify(handle, c.probe);
        EXPECT_EQ(found.id, 10);
        EXPECT_GE(found.score, 10);
        EXPECT_GE(found.processed, 1);
        EXPECT_LE(found.processed, 2);
    }
    // The search keeps the context's match level (0), so a probe without
    // block rows scores nothing against entries with rows; only
    // verification lowers the level for such templates.
    Found rowless = identify(handle, repack(capture, 0, false, 26));
    EXPECT_EQ(rowless.id, -1);
    EXPECT_EQ(rowless.score, 0);
}

TEST_F(engine_identification_test, the_text_and_file_forms_give_what_the_array_gives)
{
    const int32_t handle = cache_of(20);
    for (int f : {0, UNKNOWN_FINGER}) {
        SCOPED_TRACE("finger " + std::to_string(f));
        const Bytes &probe = finger(f).captures[1];
        const Found expected = identify(handle, probe);
        Found text, file;
        text.score = file.score = 10;
        text.id = engine->IdentificationFromStrInFPCacheDB(handle, EncodeTemplate1(value(probe)), text.score,
                                                           text.processed);
        const std::string name = path("probe.tpl");
        ASSERT_TRUE(write_whole_file(name, probe.data(), probe.size()));
        file.id = engine->IdentificationFromFileInFPCacheDB(handle, name, file.score, file.processed);
        EXPECT_EQ(text, expected);
        EXPECT_EQ(file, expected);
    }
}

TEST_F(engine_identification_test, probes_that_cannot_be_read_are_errors_that_change_nothing)
{
    const int32_t handle = cache_of(10);
    int32_t score = 42, processed = 43;
    EXPECT_THROW(engine->IdentificationFromStrInFPCacheDB(handle, "abcde", score, processed), EngineError);
    EXPECT_THROW(engine->IdentificationFromFileInFPCacheDB(handle, path("missing.tpl"), score, processed),
                 EngineError);
    EXPECT_FALSE(file_exists(path("missing.tpl")));
    EXPECT_EQ(score, 42);
    EXPECT_EQ(processed, 43);
    for (const EngineValue &probe : {EngineValue(), EngineValue::null(), EngineValue::from_int32s({1, 2})}) {
        EXPECT_THROW(engine->IdentificationInFPCacheDB(handle, probe, score, processed), EngineError);
        EXPECT_EQ(score, 42);
    }
    // An empty probe has no part: nothing to search with.
    Found empty = identify(handle, {}, 42);
    EXPECT_EQ(empty, (Found{-1, 42, 0}));
}

TEST_F(engine_identification_test, without_a_reader_manager_identification_raises)
{
    const Bytes &probe = finger(0).captures[0];
    const std::string name = path("probe.tpl");
    ASSERT_TRUE(write_whole_file(name, probe.data(), probe.size()));
    const int32_t handle = cache_of(10);
    auto fresh = std::make_shared<TXQFPEng>();
    for (bool started : {false, true}) {
        SCOPED_TRACE(started ? "after EndEngine" : "before InitEngine");
        std::shared_ptr<TXQFPEng> e = started ? engine : fresh;
        if (started)
            e->EndEngine();
        int32_t score = 42, processed = 43;
        EXPECT_THROW(e->IdentificationInFPCacheDB(handle, value(probe), score, processed), EngineError);
        EXPECT_THROW(
            e->IdentificationFromStrInFPCacheDB(handle, EncodeTemplate1(value(probe)), score, processed),
            EngineError);
        EXPECT_THROW(e->IdentificationFromFileInFPCacheDB(handle, name, score, processed), EngineError);
        EXPECT_EQ(score, 42);
        // The cache itself is the host's, manager or not.
        EXPECT_EQ(e->AddRegTemplateToFPCacheDB(handle, 1, value(finger(1).registration)), 1);
        EXPECT_EQ(e->GetVerScore(), 0);
    }
    // Started again, it searches the same cache.
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    EXPECT_EQ(identify(handle, probe).id, BANK_ID);
    fresh->Close();
}

TEST_F(engine_identification_test, libraries_that_are_not_ready_leave_only_the_own_stage)
{
    engine->Close();
    standins.reset();
    standins.mc.set_init_result(1);
    engine = std::make_shared<TXQFPEng>();
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_LIBRARIES_NOT_READY);
    const int32_t handle = cache_of(20);
    engine->FForceSecondMatch = true;
    EXPECT_EQ(identify(handle, finger(1).captures[0]).id, BANK_ID + 1);
    // What only the vendor stage could find is not found, and nothing
    // reaches the matcher.
    Found bare = identify(handle, finger(1).captureVendor[0], 33);
    EXPECT_EQ(bare, (Found{-1, 33, 0}));
    Found stranger = identify(handle, finger(UNKNOWN_FINGER).captures[0]);
    EXPECT_EQ(stranger.id, -1);
    EXPECT_GE(stranger.processed, 1);
    EXPECT_EQ(standins.mc.call_count("MC_verifyFeaturesEx"), 0);
}

TEST_F(engine_identification_test, results_match_a_single_threaded_run_while_another_thread_searches)
{
    // The host searches a large cache (search mode 256) and verifies (mode
    // 0, and match level 1 for a template without rows); the other thread
    // searches a small one (mode 0), with probes that need the vendor
    // stage.
    const int32_t large = cache_of(800);
    const int32_t small = cache_of(12);
    const Bytes noRows = repack(finger(1).registrationOwn, 1, false, 26);
    auto host = [&] {
        std::vector<Found> out;
        for (int f = 0; f < BANK_FINGERS; ++f)
            out.push_back(identify(large, finger(f).captures[0]));
        for (int f = 0; f < BANK_FINGERS; ++f) {
            Found v;
            bool changed = false;
            EngineValue reg = value(f == 1 ? noRows : finger(f).registration);
            v.id = engine->VerFinger(reg, value(finger(f).captures[1]), false, changed) ? 1 : 0;
            v.score = changed ? 1 : 0;
            out.push_back(v);
            EngineValue impostor = value(finger(f).registration);
            v.id = engine->VerFinger(impostor, value(finger((f + 1) % BANK_FINGERS).captures[1]), false,
                                     changed);
            out.push_back(v);
        }
        return out;
    };
    auto other = [&] {
        std::vector<Found> out;
        for (int f = 0; f < BANK_FINGERS; ++f) {
            out.push_back(identify(small, finger(f).captures[1]));
            out.push_back(identify(small, finger(f).captureVendor[0]));
            out.push_back(identify(small, masked_block(finger((f + 2) % BANK_FINGERS).captureOwn[0],
                                                       finger(f).captureVendor[0])));
        }
        return out;
    };
    engine->FForceSecondMatch = true;
    const std::vector<Found> hostAlone = host();
    const std::vector<Found> otherAlone = other();
    EXPECT_EQ(hostAlone[0].id, BANK_ID);

    std::atomic<int> mismatches{0};
    Rounds searcher([&] {
        if (other() != otherAlone)
            mismatches.fetch_add(1);
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(host(), hostAlone);
    EXPECT_TRUE(eventually([&] { return searcher.count() >= 1; }));
    searcher.stop();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(engine_identification_test, a_cache_changed_and_freed_by_the_host_while_another_thread_searches_it)
{
    const int32_t handle = cache_of(200);
    const std::vector<Bytes> &more = fillers(400);
    std::atomic<bool> freeing{false};
    std::atomic<int> searches{0}, wrong{0}, refusedEarly{0};
    Rounds searcher([&] {
        try {
            if (identify(handle, finger(0).captures[0]).id != BANK_ID)
                wrong.fetch_add(1);
            searches.fetch_add(1);
        } catch (const EngineError &) {
            // The handle names no cache once the host has freed it.
            if (!freeing.load())
                refusedEarly.fetch_add(1);
        }
    });
    ASSERT_TRUE(eventually([&] { return searches.load() >= 1; }));
    for (int i = 200; i < 400; ++i) {
        EXPECT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 50000 + i, value(more[static_cast<size_t>(i)])),
                  1);
        if (i % 2) {
            EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDB(handle, 50000 + i - 1), 1);
        }
    }
    EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDB(handle, BANK_ID + 1), 1);
    const int before = searches.load();
    ASSERT_TRUE(eventually([&] { return searches.load() >= before + 2; }));
    freeing.store(true);
    engine->FreeFPCacheDB(handle);
    const int rounds = searcher.count();
    EXPECT_TRUE(eventually([&] { return searcher.count() > rounds + 1; }));
    searcher.stop();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(refusedEarly.load(), 0);
}

TEST_F(engine_identification_test,
       stopping_and_starting_the_engine_while_another_thread_matches_never_crashes)
{
    const int32_t handle = cache_of(20);
    engine->SetThreshold(100); // the verification below needs the vendor stage
    std::atomic<int> answered{0}, wrong{0};
    Rounds matcher([&] {
        try {
            // Found, or an error while the engine has no manager.
            const int32_t id = identify(handle, finger(3).captures[0]).id;
            if (id != BANK_ID + 3 && id != -1)
                wrong.fetch_add(1);
            EngineValue reg = value(finger(3).registration);
            bool changed = false;
            if (!engine->VerFinger(reg, value(finger(3).captures[1]), false, changed))
                wrong.fetch_add(1);
            answered.fetch_add(1);
        } catch (const EngineError &) {
        }
    });
    for (int i = 0; i < 10; ++i) {
        const int before = answered.load();
        ASSERT_TRUE(eventually([&] { return answered.load() > before; }));
        engine->EndEngine();
        ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    }
    matcher.stop();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
