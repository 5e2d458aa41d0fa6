// The base of the engine tests that start an engine over the configured
// stand-ins: the stand-ins freshly reset and an engine not yet started. A
// test may let the engine go itself (on another thread, say); whatever is
// left is closed when the test ends.
#ifndef XQ_TEST_ENGINE_STANDIN_FIXTURE_H
#define XQ_TEST_ENGINE_STANDIN_FIXTURE_H

#include "xqfpeng.h"

#include "../readers/reader_test_support.h"

#include <gtest/gtest.h>

#include <memory>

namespace xq::test
{

class EngineOverStandinsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(standins.loaded());
        standins.reset();
        engine = std::make_shared<TXQFPEng>();
    }
    void TearDown() override
    {
        if (engine)
            engine->Close();
        engine.reset();
    }

    Standins standins;
    std::shared_ptr<TXQFPEng> engine;
};

} // namespace xq::test

#endif
