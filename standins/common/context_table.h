// The contexts a run-time library hands out (numbers of its own, never 0)
// and the failures a test can inject into its init and context creation.
// Has its own lock.
#ifndef XQ_STANDIN_CONTEXT_TABLE_H
#define XQ_STANDIN_CONTEXT_TABLE_H

#include "config_file.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace xq::standin
{

class ContextTable
{
  public:
    explicit ContextTable(uint32_t first) : next_(first) {}

    // What the library's init answers (0 unless a failure was injected).
    int32_t init() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return initResult_;
    }
    // 0 and a new context at *context, or the injected failure and 0.
    int32_t create(uint32_t *context)
    {
        if (!context)
            return -1;
        std::lock_guard<std::mutex> lock(mutex_);
        if (createResult_ != 0) {
            *context = 0;
            return createResult_;
        }
        *context = next_++;
        live_.insert(*context);
        return 0;
    }
    bool close(uint32_t context)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.erase(context) != 0;
    }
    bool live(uint32_t context) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.count(context) != 0;
    }

    void set_init_result(int32_t result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        initResult_ = result;
    }
    void set_create_result(int32_t result)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        createResult_ = result;
    }
    // No contexts and no injected failures.
    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        live_.clear();
        initResult_ = createResult_ = 0;
    }
    // "<failKey> = init" or "= create_context" settings make that call fail.
    void apply(const std::vector<ConfigEntry> &entries, const char *failKey)
    {
        for (const ConfigEntry &e : entries) {
            if (e.key != failKey || e.words.empty())
                continue;
            if (e.words[0] == "init")
                set_init_result(1);
            else if (e.words[0] == "create_context")
                set_create_result(1);
        }
    }

  private:
    mutable std::mutex mutex_;
    std::set<uint32_t> live_;
    uint32_t next_;
    int32_t initResult_ = 0, createResult_ = 0;
};

} // namespace xq::standin

#endif
