// Error results with error information for the members of IXQFPEngX.
#include "com_error.h"

#include "com_ptr.h"
#include "registration.h"
#include "variant_util.h"

#include "XQFPEngX.h"
#include "engine_error.h"

namespace xq
{

// Turns a failure into an HRESULT plus error information for the calling thread.
// current_exception_result picks a code and text from the exception being handled and passes both
// to error_result, which fills a new error object and sets it. That object is best effort:
// whichever step fails, the given code is still returned.
HRESULT error_result(HRESULT code, const char *description, DWORD helpContext) noexcept
{
    ComPtr<ICreateErrorInfo> create;
    if (SUCCEEDED(CreateErrorInfo(create.put()))) {
        create->SetGUID(IID_IXQFPEngX);
        create->SetSource(const_cast<LPOLESTR>(PROG_ID));
        try {
            std::wstring text = acp_to_wide(description ? description : "");
            create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
        } catch (...) {
            // Out of memory: the error goes out without its description.
        }
        create->SetHelpContext(helpContext);
        ComPtr<IErrorInfo> info;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.put_void())))
            SetErrorInfo(0, info.get());
    }
    return code;
}

HRESULT current_exception_result() noexcept
{
    try {
        // Rethrows the exception being handled so the typed handlers can sort it; outside a catch
        // block this would end in std::terminate.
        throw;
    } catch (const OleError &e) {
        // Zero or positive codes read as success, so S_FALSE (1), for example, goes out as
        // E_UNEXPECTED.
        return error_result(e.code() < 0 ? e.code() : E_UNEXPECTED, e.what(), e.help_context());
    } catch (const EngineError &e) {
        return error_result(e.ole_code() < 0 ? HRESULT(e.ole_code()) : E_UNEXPECTED, e.what());
    } catch (const std::exception &e) {
        return error_result(E_UNEXPECTED, e.what());
    } catch (...) {
        return error_result(E_UNEXPECTED, "");
    }
}

} // namespace xq
