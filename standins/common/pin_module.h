// A library that runs a thread of its own must not be unloaded under it.
#ifndef XQ_STANDIN_PIN_MODULE_H
#define XQ_STANDIN_PIN_MODULE_H

namespace xq::standin
{

// Keeps the module holding this code loaded until the process ends. On
// Windows the module is pinned; natively it is linked with -z nodelete and
// this does nothing.
void pin_this_module();

} // namespace xq::standin

#endif
