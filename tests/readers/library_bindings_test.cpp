// The reader library bindings against the stand-in libraries: complete
// libraries bind, a library lacking one export binds false and keeps its
// module, dewarp is optional and stays loaded, libraries come from the
// program's own folder.
#include "library_bindings.h"
#include "standin_control.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace
{

using namespace xq;
using xq::standin::variant_folder;

// What one binding gave.
struct Bound {
    bool result = false;
    ModuleHandle module = 0;
    std::vector<std::string> missing;
};

// Frees the module of a binding when the test ends.
struct Freed {
    // The handle is only stored. A copy of this object would free the same module a second time,
    // so keep one per load.
    explicit Freed(ModuleHandle m) : module(m) {}
    ~Freed() { free_library(module); }
    ModuleHandle module;
};

// The record starts fresh on each call and its missing names are read whether or not the load
// succeeded, so a partial binding can be examined. The module is handed out still loaded, and the
// caller has to free it.
template <class Record>
Bound bound_by(bool (*load)(const std::string &, ModuleHandle *, Record &), const std::string &folder)
{
    Bound b;
    Record record;
    b.result = load(folder, &b.module, record);
    b.missing = MissingExports(record);
    return b;
}

struct Library {
    const char *file;
    std::function<Bound(const std::string &)> bind;
};

// Each lambda hides its record type behind one signature, which lets the tests loop over four
// libraries whose records have nothing in common.
const Library LIBRARIES[] = {
    {"dpFpFns.dll", [](const std::string &f) { return bound_by<DpFpFns>(LoadDpFpFnsInFolder, f); }},
    {"dpFtrEx.dll", [](const std::string &f) { return bound_by<DpFtrEx>(LoadDpFtrExInFolder, f); }},
    {"dpMatch.dll", [](const std::string &f) { return bound_by<DpMatch>(LoadDpMatchInFolder, f); }},
    {"xqDevCtl.dll", [](const std::string &f) { return bound_by<XQDevCtl>(LoadXQDevCtlInFolder, f); }},
};

TEST(library_bindings_test, every_complete_library_binds)
{
    for (const Library &library : LIBRARIES) {
        SCOPED_TRACE(library.file);
        Bound b = library.bind(module_folder());
        Freed freed(b.module);
        EXPECT_TRUE(b.result);
        EXPECT_NE(b.module, 0u);
        EXPECT_TRUE(b.missing.empty());
    }
}

TEST(library_bindings_test, the_default_folder_is_the_programs_own)
{
    // All four modules are held together and released in the loop below. A handle left over here
    // would keep dpMatch.dll loaded and upset the test that expects it not to be.
    ModuleHandle modules[4] = {};
    DpFpFns fp;
    DpFtrEx fx;
    DpMatch mc;
    XQDevCtl xq;
    EXPECT_TRUE(LoadDpFpFns(&modules[0], fp));
    EXPECT_TRUE(LoadDpFtrEx(&modules[1], fx));
    EXPECT_TRUE(LoadDpMatch(&modules[2], mc));
    EXPECT_TRUE(LoadXQDevCtl(&modules[3], xq));
    for (ModuleHandle m : modules) {
        EXPECT_NE(m, 0u);
        free_library(m);
    }
}

TEST(library_bindings_test, a_library_lacking_one_export_binds_false_and_keeps_its_module)
{
    // Each export is paired with the library that lacks it in the variant folder named after that
    // export.
    const struct {
        const char *missing;
        const char *file;
    } cases[] = {
        {"FX_closeContext", "dpFtrEx.dll"},
        {"FT_getImagePixels", "dpFpFns.dll"},
        {"MC_getSettings", "dpMatch.dll"},
        {"FT_CtrlReader", "xqDevCtl.dll"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.missing);
        for (const Library &library : LIBRARIES) {
            // The names are compared as text, since two equal literals need not share an address.
            if (std::strcmp(library.file, c.file) != 0)
                continue;
            Bound b = library.bind(variant_folder(c.missing));
            Freed freed(b.module);
            EXPECT_FALSE(b.result);
            EXPECT_NE(b.module, 0u);
            // The list must hold this one name alone, which shows that the other exports were
            // still bound.
            EXPECT_EQ(b.missing, std::vector<std::string>{c.missing});
        }
    }
}

TEST(library_bindings_test, every_lookup_is_made_after_a_missing_export)
{
    ModuleHandle module = 0;
    DpFpFns fns;
    EXPECT_FALSE(LoadDpFpFnsInFolder(variant_folder("FT_getImagePixels"), &module, fns));
    Freed freed(module);
    // Bound after the missing one in the table.
    EXPECT_NE(fns.FT_acquireFeatures, nullptr);
    EXPECT_NE(fns.FT_verifyEx, nullptr);
    EXPECT_NE(fns.FT_acquireImage, nullptr);
}

TEST(library_bindings_test, a_missing_library_binds_false_with_no_module)
{
    // This folder holds only dewarp.dll.
    const std::string folder = variant_folder("dewarpImageAndStretch");
    for (const Library &library : LIBRARIES) {
        SCOPED_TRACE(library.file);
        // No Freed is needed here, because a failed load is expected to give module 0.
        Bound b = library.bind(folder);
        EXPECT_FALSE(b.result);
        EXPECT_EQ(b.module, 0u);
    }
}

TEST(library_bindings_test, a_failed_load_leaves_no_entries_of_an_earlier_binding)
{
    // The second handle starts at 1 so that the 0 expected later can only have been written by the
    // failing load.
    ModuleHandle first = 0, second = 1;
    DpFtrEx fns;
    ASSERT_TRUE(LoadDpFtrEx(&first, fns));
    Freed freed(first);
    EXPECT_FALSE(LoadDpFtrExInFolder(variant_folder("dewarpImageAndStretch"), &second, fns));
    EXPECT_EQ(second, 0u);
    // The first load had filled this record. Nine missing names show that the failed load cleared
    // it; with the old entries kept, the list would be empty.
    EXPECT_EQ(MissingExports(fns).size(), 9u);
}

TEST(library_bindings_test, without_a_module_address_nothing_is_loaded)
{
    DpMatch fns;
    EXPECT_FALSE(LoadDpMatch(nullptr, fns));
    // This holds only while the other tests release what they load, since the loaded state belongs
    // to the whole process.
    EXPECT_FALSE(standin::is_library_loaded(module_folder(), "dpMatch.dll"));
}

TEST(library_bindings_test, binding_twice_gives_the_same_entries)
{
    ModuleHandle a = 0, b = 0;
    DpFpFns first, second;
    ASSERT_TRUE(LoadDpFpFns(&a, first));
    // Each successful load needs its own release, even though both give the same handle.
    Freed freedA(a);
    ASSERT_TRUE(LoadDpFpFns(&b, second));
    Freed freedB(b);
    EXPECT_EQ(a, b);
    // The records are compared byte by byte, so a single differing entry fails the test.
    EXPECT_EQ(std::memcmp(&first, &second, sizeof first), 0);
}

TEST(library_bindings_test, entries_call_into_the_bound_library)
{
    standin::DpReaderControl reader;
    ASSERT_TRUE(reader.loaded());
    reader.reset();
    // The version is set after the reset, which would otherwise put it back to the default.
    reader.set_version(3, 1);
    ModuleHandle module = 0;
    DpFpFns fns;
    ASSERT_TRUE(LoadDpFpFns(&module, fns));
    Freed freed(module);
    uint32_t version[4] = {};
    EXPECT_EQ(fns.FT_getVersionInfo(version), 0);
    EXPECT_EQ(version[0], 3u);
    EXPECT_EQ(version[1], 1u);
    // The count is read through the control, so 1 shows that the bound entry leads into the same
    // loaded copy that the control steers.
    EXPECT_EQ(reader.call_count("FT_getVersionInfo"), 1);
}

TEST(library_bindings_test, dewarp_binds_with_its_export)
{
    DewarpBinding dewarp;
    EXPECT_TRUE(LoadDewarp(dewarp));
    EXPECT_NE(dewarp.DewarpModule, 0u);
    EXPECT_NE(dewarp.dewarpImageAndStretch, nullptr);
}

TEST(library_bindings_test, dewarp_without_its_export_gives_no_dewarp_and_stays_loaded)
{
    const std::string folder = variant_folder("dewarpImageAndStretch");
    DewarpBinding dewarp;
    // A stale handle is planted so that the 0 below proves the failing load overwrote it.
    dewarp.DewarpModule = 1;
    EXPECT_FALSE(LoadDewarpInFolder(folder, dewarp));
    EXPECT_EQ(dewarp.DewarpModule, 0u);
    EXPECT_EQ(dewarp.dewarpImageAndStretch, nullptr);
    // The record now holds 0 while the library is still loaded, so the caller has no handle to
    // release it with.
    EXPECT_TRUE(standin::is_library_loaded(folder, "dewarp.dll"));
}

TEST(library_bindings_test, a_missing_dewarp_library_gives_no_dewarp)
{
    DewarpBinding dewarp;
    EXPECT_FALSE(LoadDewarpInFolder(variant_folder("FX_closeContext"), dewarp));
    EXPECT_EQ(dewarp.DewarpModule, 0u);
}

TEST(library_bindings_test, a_library_in_the_current_directory_is_not_taken)
{
    // The current directory holds a dpFpFns.dll that lacks an export; the
    // binding still takes the complete one beside the program.
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(variant_folder("FT_getImagePixels"));
    ModuleHandle module = 0;
    DpFpFns fns;
    bool result = LoadDpFpFns(&module, fns);
    // The current directory is shared by the whole process, so it is restored before any check is
    // made.
    std::filesystem::current_path(before);
    Freed freed(module);
    EXPECT_TRUE(result);
    EXPECT_TRUE(MissingExports(fns).empty());
}

} // namespace
