// Helpers shared by the engine's image tests: patterned grey images, the
// first differing pixel of two images, and scratch files.
#ifndef XQ_TESTS_ENGINE_IMAGE_TEST_SUPPORT_H
#define XQ_TESTS_ENGINE_IMAGE_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "grey_image.h"

namespace xq::test
{

// A width x height image whose pixel (x, y) is f(x, y).
template <class F>::xq::GreyImage patterned_image(int width, int height, F f)
{
    ::xq::GreyImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at(x, y) = static_cast<uint8_t>(f(x, y));
    return image;
}

// Pixels that differ from one another in most neighbourhoods, none white.
inline ::xq::GreyImage textured_image(int width, int height)
{
    return patterned_image(width, height, [](int x, int y) { return (x * 7 + y * 13 + (x * y) % 11) % 250; });
}

// Success when both images have one size and the same pixels; otherwise
// the sizes or the first differing pixel.
inline ::testing::AssertionResult same_image(const ::xq::GreyImage &actual, const ::xq::GreyImage &expected)
{
    if (actual.width() != expected.width() || actual.height() != expected.height())
        return ::testing::AssertionFailure()
               << "size " << actual.width() << " x " << actual.height() << ", expected " << expected.width()
               << " x " << expected.height();
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if (actual.at(x, y) != expected.at(x, y))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << int(actual.at(x, y)) << ", expected "
                       << int(expected.at(x, y));
    return ::testing::AssertionSuccess();
}

// A scratch folder of its own for one test, removed with it.
class ScratchFolder
{
  public:
    ScratchFolder()
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("xq_") + info->test_suite_name() + "_" + info->name();
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    // The path of a file in the folder.
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

} // namespace xq::test

#endif
