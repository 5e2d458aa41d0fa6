// Run-time libraries come from a named folder (by default this module's),
// never from a name that carries a path of its own.
#include "dynamic_library.h"

#include <gtest/gtest.h>

#include <string>

namespace xq
{
namespace
{

// The probe library is built beside the test programs.
const char PROBE[] = XQ_PROBE_LIBRARY;

#ifdef _WIN32
// Used to build names that carry a path in the platform's own style.
const char SEPARATOR = '\\';
#else
const char SEPARATOR = '/';
#endif

using Answer = int (*)();

// Frees what it holds.
struct Loaded {
    // Zero stands for no module, which is what a failed load gives.
    ModuleHandle module;
    explicit Loaded(ModuleHandle m) : module(m) {}
    // Also runs after a failed load, so free_library has to accept 0.
    ~Loaded() { free_library(module); }
    // A copy would free the same module twice.
    Loaded(const Loaded &) = delete;
    Loaded &operator=(const Loaded &) = delete;
};

int answer_of(ModuleHandle module)
{
    // Returns -1 when the export is missing, which cannot be mistaken for the probe's answer of
    // 42.
    auto answer = reinterpret_cast<Answer>(library_symbol(module, "xq_probe_answer"));
    return answer ? answer() : -1;
}

// The folder above this module's, and the name of this module's folder.
void split_folder(std::string *parent, std::string *last)
{
    // The trailing separator goes first, or the search would find that one: "/a/b/" becomes "/a/b"
    // and splits into "/a/" and "b".
    std::string folder = module_folder();
    folder.pop_back();
    size_t slash = folder.find_last_of("\\/");
    *parent = folder.substr(0, slash + 1);
    *last = folder.substr(slash + 1);
}

// Other tests rely on this when they pop the last character or append a file name directly.
TEST(dynamic_library_test, the_module_folder_ends_in_a_separator)
{
    std::string folder = module_folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(folder.back() == '/' || folder.back() == '\\');
}

TEST(dynamic_library_test, loads_a_library_from_the_given_folder_and_finds_its_export)
{
    Loaded probe(load_library_in_folder(module_folder(), PROBE));
    ASSERT_NE(probe.module, 0u);
    EXPECT_EQ(answer_of(probe.module), 42);
    EXPECT_EQ(library_symbol(probe.module, "xq_probe_missing"), nullptr);
}

TEST(dynamic_library_test, loads_a_library_beside_this_module)
{
    Loaded probe(load_library_beside_module(PROBE));
    ASSERT_NE(probe.module, 0u);
    EXPECT_EQ(answer_of(probe.module), 42);
}

TEST(dynamic_library_test, the_folder_needs_no_trailing_separator)
{
    std::string folder = module_folder();
    folder.pop_back();
    Loaded probe(load_library_in_folder(folder, PROBE));
    EXPECT_NE(probe.module, 0u);
}

// Joined to its folder, each name leads to the probe library that really exists, so a zero result
// shows that the name was refused and not that the file was missing. The backslash row is for
// Windows only, since elsewhere that character is an ordinary part of a file name.
TEST(dynamic_library_test, a_name_with_a_path_is_refused)
{
    std::string parent, last;
    split_folder(&parent, &last);
    struct Case {
        const char *label;
        std::string folder;
        std::string name;
    };
    const Case cases[] = {
        {"sub-folder", parent, last + "/" + PROBE},
        {"own folder", module_folder(), std::string(".") + SEPARATOR + PROBE},
        {"parent", module_folder(), std::string("..") + SEPARATOR + last + SEPARATOR + PROBE},
        {"full path", module_folder(), module_folder() + PROBE},
#ifdef _WIN32
        {"backslash", parent, last + "\\" + PROBE},
#endif
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Held in Loaded so that a module loaded against expectation is still freed.
        Loaded probe(load_library_in_folder(c.folder, c.name.c_str()));
        EXPECT_EQ(probe.module, 0u);
    }
}

TEST(dynamic_library_test, a_missing_library_or_folder_gives_no_module)
{
    EXPECT_EQ(load_library_in_folder(module_folder(), "xq_no_such_library.dll"), 0u);
    EXPECT_EQ(load_library_in_folder(module_folder() + "no_such_folder", PROBE), 0u);
    EXPECT_EQ(load_library_in_folder("", PROBE), 0u);
    EXPECT_EQ(load_library_in_folder(module_folder(), ""), 0u);
    EXPECT_EQ(load_library_in_folder(module_folder(), nullptr), 0u);
    EXPECT_EQ(load_library_beside_module("xq_no_such_library.dll"), 0u);
    EXPECT_EQ(library_symbol(0, "xq_probe_answer"), nullptr);
    // Passes if it simply returns; the destructor of Loaded depends on it.
    free_library(0);
}

} // namespace
} // namespace xq
