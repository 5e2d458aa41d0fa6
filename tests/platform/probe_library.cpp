// A tiny shared library for the loading tests: one export with a known
// answer.
#ifdef _WIN32
#define XQ_PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define XQ_PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

XQ_PROBE_EXPORT int xq_probe_answer()
{
    return 42;
}
