// The error the engine raises to its callers. The control catches it at the
// COM boundary and turns it into an error result with error information:
// the message as the description, and the OLE code, or E_UNEXPECTED when
// the error names none. Nothing raises it across a DLL, COM, window,
// thread or callback boundary.
#ifndef XQ_ENGINE_ERROR_H
#define XQ_ENGINE_ERROR_H

#include <cstdint>
#include <stdexcept>
#include <string>

namespace xq
{

// OLE codes the engine names (the values of winerror.h, spelt out so that
// the portable code needs no Windows header).
constexpr int32_t OLE_E_INVALIDARG = static_cast<int32_t>(0x80070057u);

class EngineError : public std::runtime_error
{
  public:
    // oleCode: a negative OLE error code, or 0 to let the control choose
    // E_UNEXPECTED.
    explicit EngineError(const std::string &message, int32_t oleCode = 0)
        : std::runtime_error(message), oleCode_(oleCode < 0 ? oleCode : 0)
    {
    }

    int32_t ole_code() const noexcept { return oleCode_; }

  private:
    int32_t oleCode_;
};

} // namespace xq

#endif
