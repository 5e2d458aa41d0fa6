// Seeds for the fuzzers' corpora. With XQ_FUZZ_WRITE_SEEDS=<folder> set, a
// fuzzer's LLVMFuzzerInitialize writes valid inputs of its own into that
// folder (scripts/fuzz.sh asks for them when a corpus folder is empty).
#ifndef FUZZ_SEEDS_H
#define FUZZ_SEEDS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// One seed file; a folder that cannot be written to gives no seeds.
inline void write_seed(const std::string &dir, const std::string &name, const std::vector<uint8_t> &bytes)
{
    if (FILE *f = std::fopen((dir + "/" + name).c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Runs `write_seeds` on the folder XQ_FUZZ_WRITE_SEEDS names, if it names one.
inline void write_seeds_if_asked(void (*write_seeds)(const std::string &dir))
{
    const char *dir = std::getenv("XQ_FUZZ_WRITE_SEEDS");
    if (dir && *dir)
        write_seeds(dir);
}

#endif // FUZZ_SEEDS_H
