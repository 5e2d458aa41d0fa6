// Stands in for the platform layer's thread count until the platform's
// thread source is part of the tree; the build drops this file as soon as
// engine/platform has one. No thread is started without that source.
#include "os_thread.h"

namespace xq
{

int live_thread_count()
{
    return 0;
}

} // namespace xq
