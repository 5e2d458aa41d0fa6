// Counts calls of each export by name, for the tests' SIM_CallCount.
#ifndef XQ_STANDIN_CALL_COUNTER_H
#define XQ_STANDIN_CALL_COUNTER_H

#include <map>
#include <mutex>
#include <string>

namespace xq::standin
{

// One mutex guards the map in every method, so exports may count on several threads while a test
// reads or clears.
class CallCounter
{
  public:
    void count(const char *name)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[name];
    }
    int get(const char *name) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A null name is looked up as the empty string; find, unlike indexing, adds no entry for a
        // name never counted.
        auto found = counts_.find(name ? name : "");
        return found == counts_.end() ? 0 : found->second;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counts_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, int> counts_;
};

} // namespace xq::standin

#endif
