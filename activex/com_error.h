// How a failure inside an IXQFPEngX member reaches the host: the member
// catches every exception, leaves error information for the calling
// thread (source interface IXQFPEngX, source the control's program
// identifier, the exception's message as description) and returns an
// error result. Nothing is thrown across the interface.
#ifndef XQ_ACTIVEX_COM_ERROR_H
#define XQ_ACTIVEX_COM_ERROR_H

#include <windows.h>

#include <stdexcept>
#include <string>

namespace xq
{

// An exception that carries an OLE result code (and a help context) of
// its own; the member returns that code when it is negative.
class OleError : public std::runtime_error
{
  public:
    OleError(HRESULT code, const std::string &message, DWORD helpContext = 0)
        : std::runtime_error(message), code_(code), helpContext_(helpContext)
    {
    }
    HRESULT code() const { return code_; }
    DWORD help_context() const { return helpContext_; }

  private:
    HRESULT code_;
    DWORD helpContext_;
};

// Leaves error information with the given description (8-bit text in the
// system code page) and help context, and returns code.
HRESULT error_result(HRESULT code, const char *description, DWORD helpContext = 0) noexcept;

// For use inside a catch block only: the result for the exception being
// handled. An OleError or an engine's EngineError with a negative code
// gives that code, any other exception E_UNEXPECTED; either way with error
// information.
HRESULT current_exception_result() noexcept;

// Runs body (which returns an HRESULT) and turns any exception it throws
// into the member's error result.
template <typename Body> HRESULT guarded(Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return current_exception_result();
    }
}

} // namespace xq

#endif
