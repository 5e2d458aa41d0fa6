/*
 * Prefixes XQ_SOURCE_DIR when it is defined; otherwise returns the path unchanged.
 */
#include "support.h"

namespace xq::test {

std::string source_path(const std::string &relative)
{
#ifdef XQ_SOURCE_DIR
    return std::string(XQ_SOURCE_DIR) + "/" + relative;
#else
    return relative;
#endif
}

} // namespace xq::test
