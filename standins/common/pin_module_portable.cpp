#include "pin_module.h"

namespace xq::standin
{

void pin_this_module() {}

} // namespace xq::standin
