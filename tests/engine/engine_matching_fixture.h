// The fixture of the engine's matching tests: an engine over freshly reset
// stand-ins with the template caches a test made (freed when it ends, unless
// the test freed them itself), and a folder of the test's own for template
// files, made when first asked for and removed afterwards.
#ifndef XQ_TEST_ENGINE_MATCHING_FIXTURE_H
#define XQ_TEST_ENGINE_MATCHING_FIXTURE_H

#include "template_cache.h"
#include "uru_manager.h"
#include "xqfpeng.h"

#include "../readers/reader_test_support.h"
#include "engine_matching_support.h"
#include "engine_standin_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace xq::test
{

class EngineMatchingTest : public EngineOverStandinsTest
{
  protected:
    void TearDown() override
    {
        for (int32_t handle : made_)
            if (ProcessFPCacheRegistry().Find(handle))
                engine->FreeFPCacheDB(handle);
        EngineOverStandinsTest::TearDown();
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // Starts the engine on the stand-in reader whose feature length the
    // bank's templates were made with (the bank is made first, before the
    // stand-ins' counters matter).
    void start_on_bank()
    {
        ASSERT_EQ(bank().finger(BANK_FINGERS - 1).captures.size(), static_cast<size_t>(BANK_CAPTURES));
        standins.reset();
        ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
        ASSERT_EQ(engine->Manager()->MaxFeaturesLen.load(), BANK_FEATURES_LEN);
    }

    int32_t create()
    {
        made_.push_back(engine->CreateFPCacheDB());
        return made_.back();
    }
    std::pair<int32_t, int32_t> counts(int32_t handle)
    {
        int32_t oneToOne = -1, total = -1;
        engine->GetTemplateCount(handle, oneToOne, total);
        return {oneToOne, total};
    }
    int vendor_calls() const { return standins.mc.call_count("MC_verifyFeaturesEx"); }
    const BankFinger &finger(int f) const { return bank().finger(f); }

    // A file name in the test's own folder.
    std::string path(const std::string &name)
    {
        if (dir_.empty()) {
            const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
            dir_ = std::filesystem::temp_directory_path() /
                   (std::string("xq_") + info->test_suite_name() + "_" + info->name());
            std::filesystem::remove_all(dir_);
            std::filesystem::create_directories(dir_);
        }
        return (dir_ / name).string();
    }

  private:
    std::vector<int32_t> made_;
    std::filesystem::path dir_;
};

} // namespace xq::test

#endif
