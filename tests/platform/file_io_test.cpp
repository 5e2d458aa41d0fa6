// Whole-file reads and replacing writes: a write either replaces the file
// whole or leaves it as it was, and leaves nothing else behind.
#include "file_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace xq
{
namespace
{

namespace fs = std::filesystem;

// A fresh folder of the test's own, removed afterwards.
class file_io_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
#ifdef _WIN32
        const unsigned long process = GetCurrentProcessId();
#else
        const unsigned long process = static_cast<unsigned long>(getpid());
#endif
        // The process id and the test name together keep test programs that run side by side out
        // of each other's folders.
        folder_ =
            fs::path(::testing::TempDir()) / ("xq_file_io_" + std::to_string(process) + "_" + info->name());
        // Clears what a run that never reached TearDown may have left under the same name.
        fs::remove_all(folder_);
        // create_directories answers false for a folder that already exists, so this also proves
        // the folder is new and the listings start empty.
        ASSERT_TRUE(fs::create_directories(folder_));
    }
    void TearDown() override
    {
        // With an error code remove_all reports a failure instead of throwing, so a folder that
        // cannot be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    std::string path(const char *name) const
    {
        return (folder_ / name).string();
    }

    // The names in the folder.
    std::vector<std::string> entries() const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry &entry : fs::directory_iterator(folder_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    static bool write(const std::string &file, const std::vector<uint8_t> &bytes)
    {
        // For an empty vector data() may be null, so the empty write can pass a null pointer with
        // size 0.
        return write_whole_file(file, bytes.data(), bytes.size());
    }

    static std::vector<uint8_t> read(const std::string &file)
    {
        std::vector<uint8_t> bytes;
        // A failed read marks the test but does not stop it; the caller then compares whatever the
        // vector holds.
        EXPECT_TRUE(read_whole_file(file, &bytes));
        return bytes;
    }

    fs::path folder_;
};

const std::vector<uint8_t> OLD_BYTES = {0x9A, 0xCA, 1, 2, 3, 4, 5, 6, 7, 8};
// Shorter than OLD_BYTES on purpose: 3 bytes written over 10 without cutting the file would leave
// 7 old ones at the end, and the comparison would fail.
const std::vector<uint8_t> NEW_BYTES = {0x9D, 0xCA, 9};

TEST_F(file_io_test, a_write_replaces_the_whole_file)
{
    const std::string file = path("reg.tpl");
    ASSERT_TRUE(write(file, OLD_BYTES));
    EXPECT_EQ(read(file), OLD_BYTES);
    ASSERT_TRUE(write(file, NEW_BYTES));
    EXPECT_EQ(read(file), NEW_BYTES);
    // Lists the whole folder, so a helper file left by either write would show up as a second
    // name.
    EXPECT_EQ(entries(), std::vector<std::string>{"reg.tpl"});
    ASSERT_TRUE(write(file, {}));
    EXPECT_TRUE(read(file).empty());
    EXPECT_TRUE(file_exists(file));
}

TEST_F(file_io_test, a_large_file_reads_back_whole)
{
    std::vector<uint8_t> bytes(300000);
    // i * 7 alone repeats every 256 bytes; i / 251 shifts each repeat. Byte 0 is 0, byte 256 is 1
    // and byte 65536 is 5, so a block that is repeated or out of place does not compare equal.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string file = path("image.raw");
    ASSERT_TRUE(write(file, bytes));
    EXPECT_EQ(read(file), bytes);
}

TEST_F(file_io_test, a_write_into_a_missing_folder_fails_and_makes_nothing)
{
    const std::string file = (folder_ / "missing" / "reg.tpl").string();
    EXPECT_FALSE(write(file, NEW_BYTES));
    EXPECT_FALSE(file_exists(file));
    EXPECT_TRUE(entries().empty());
}

TEST_F(file_io_test, a_write_that_cannot_replace_the_target_leaves_it_as_it_was)
{
    // A folder where the file should go cannot be replaced by a file.
    const std::string target = path("reg.tpl");
    ASSERT_TRUE(fs::create_directory(target));
    // The inner file shows that the folder's content survives too, not just its name.
    ASSERT_TRUE(write(path("reg.tpl/inner"), OLD_BYTES));
    EXPECT_FALSE(write(target, NEW_BYTES));
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read(path("reg.tpl/inner")), OLD_BYTES);
    EXPECT_EQ(entries(), std::vector<std::string>{"reg.tpl"});
}

#ifdef _WIN32
TEST_F(file_io_test, a_read_only_file_is_left_as_it_was)
{
    const std::string file = path("reg.tpl");
    ASSERT_TRUE(write(file, OLD_BYTES));
    ASSERT_TRUE(SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(write(file, NEW_BYTES));
    EXPECT_EQ(read(file), OLD_BYTES);
    EXPECT_EQ(entries(), std::vector<std::string>{"reg.tpl"});
    // Windows can refuse to delete a read-only file, and TearDown ignores that error, so the
    // folder would stay behind.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}
#endif

TEST_F(file_io_test, a_missing_file_reads_as_false_and_empty)
{
    // Filled beforehand, so a read that fails without clearing the vector is caught.
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_FALSE(read_whole_file(path("missing.tpl"), &bytes));
    EXPECT_TRUE(bytes.empty());
    bytes = {1, 2, 3};
    EXPECT_FALSE(read_whole_file(folder_.string(), &bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_FALSE(file_exists(path("missing.tpl")));
    EXPECT_FALSE(file_exists(folder_.string()));
    EXPECT_FALSE(file_exists(""));
}

TEST_F(file_io_test, an_empty_path_is_refused)
{
    EXPECT_FALSE(write("", NEW_BYTES));
    std::vector<uint8_t> bytes = {1};
    EXPECT_FALSE(read_whole_file("", &bytes));
    EXPECT_TRUE(bytes.empty());
}

} // namespace
} // namespace xq
