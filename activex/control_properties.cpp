// The properties of IXQFPEngX: the engine's settings and state. The writers of
// the read-only properties answer S_OK and change nothing.
#include "control_members.h"

using xq::from_variant_bool;
using xq::to_variant_bool;

// The pointer is tested and the result set to 0 before the engine is asked, so a host that ignores
// the HRESULT reads 0 after an exception. The other getters follow the same order.
HRESULT TXQFPEngX::get_EnrollCount(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().EnrollCount();
        return S_OK;
    });
}

// The number is passed on as it came; no range is applied at this level. An exception from the
// engine's setter reaches the host as an error result.
HRESULT TXQFPEngX::put_EnrollCount(LONG Value)
{
    return engine_call([&] {
        engine().SetEnrollCount(Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::get_SensorIndex(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().SensorIndex();
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_SensorIndex(LONG Value)
{
    // Writing goes through the engine's setter and reading through its getter, so a host that
    // needs the index in force should read it back and not assume its own number.
    return engine_call([&] {
        engine().SetSensorIndex(Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::get_Threshold(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().Threshold();
        return S_OK;
    });
}

// This setting has its own pair of engine methods, apart from those of OneToOneThreshold below;
// writing one here does not write the other.
HRESULT TXQFPEngX::put_Threshold(LONG Value)
{
    return engine_call([&] {
        engine().SetThreshold(Value);
        return S_OK;
    });
}

// The two file names are the engine's fields, stored without a writer
// method.

HRESULT TXQFPEngX::get_VerTplFileName(BSTR *Value)
{
    // The string handed out belongs to the caller, who frees it with SysFreeString. Null counts as
    // an empty BSTR, so the value left after a failure can be freed in the same way.
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().FVerTplFileName);
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_VerTplFileName(BSTR Value)
{
    return engine_call([&] {
        // The conversion finishes before the assignment starts, so if it throws the old name
        // stays. Only the name is stored here; no file is opened or checked.
        engine().FVerTplFileName = xq::bstr_to_string(Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::get_RegTplFileName(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    // The name is converted anew on each read, so the host owns a separate string and changing it
    // does not alter the engine's field.
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().FRegTplFileName);
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_RegTplFileName(BSTR Value)
{
    return engine_call([&] {
        engine().FRegTplFileName = xq::bstr_to_string(Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::get_OneToOneThreshold(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().OneToOneThreshold();
        return S_OK;
    });
}

// Sets this threshold alone. SetOneToOnePara is a separate member that passes its learning and
// security values to the engine together.
HRESULT TXQFPEngX::put_OneToOneThreshold(LONG Value)
{
    return engine_call([&] {
        engine().SetOneToOneThreshold(Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::get_Active(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    // Active is a data member of the engine, not a call: the read reports the present state and
    // does not start or query a reader.
    return engine_call([&] {
        *Value = to_variant_bool(engine().Active);
        return S_OK;
    });
}

// An assignment by the host succeeds without effect, and the next read still gives the engine's
// own state. To change it, use InitEngine and EndEngine.
HRESULT TXQFPEngX::put_Active(VARIANT_BOOL)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_IsRegister(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    // The engine keeps this flag itself; hosts switch enrollment with BeginEnroll and
    // CancelEnroll, not by writing the property.
    return engine_call([&] {
        *Value = to_variant_bool(engine().IsRegister);
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_IsRegister(VARIANT_BOOL)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_EnrollIndex(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    // Read straight from the engine's field, so the number can differ between two reads while an
    // enrollment is going on.
    return engine_call([&] {
        *Value = engine().EnrollIndex;
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_EnrollIndex(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_SensorSN(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    // The engine is asked on each read and nothing is cached here, so the answer belongs to the
    // moment of the call.
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().GetSensorSN());
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_SensorSN(BSTR)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_FPEngineVersion(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    // Converted inside engine_call, so a failure while building the string is reported like one
    // from the engine, with *Value still null.
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().GetFPEngineVersion());
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_FPEngineVersion(BSTR)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_ImageWidth(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    // Width and height are separate reads of engine fields. A host sizing a buffer from both
    // should read them again after the image source changes.
    return engine_call([&] {
        *Value = engine().ImageWidth;
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_ImageWidth(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_ImageHeight(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        *Value = engine().ImageHeight;
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_ImageHeight(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_SensorCount(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    // Unlike the image sizes above, the count comes from an engine call and not from a field.
    return engine_call([&] {
        *Value = engine().GetSensorCount();
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_SensorCount(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_TemplateLen(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    // A plain read of the engine's field; it does not build or fetch a template.
    return engine_call([&] {
        *Value = engine().TemplateLen;
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_TemplateLen(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_EngineValid(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    // Reading this does not initialize anything; it only shows the flag as the engine last set it.
    return engine_call([&] {
        *Value = to_variant_bool(engine().EngineValid);
        return S_OK;
    });
}

HRESULT TXQFPEngX::put_EngineValid(VARIANT_BOOL)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_ForceSecondMatch(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        *Value = to_variant_bool(engine().FForceSecondMatch);
        return S_OK;
    });
}

// The one flag among these properties that the host can really change. It is stored as a bool and
// converted again on reading, so the host gets back VARIANT_TRUE or VARIANT_FALSE.
HRESULT TXQFPEngX::put_ForceSecondMatch(VARIANT_BOOL Value)
{
    return engine_call([&] {
        engine().FForceSecondMatch = from_variant_bool(Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::get_Vendor(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    // The text comes from the engine and is copied into a new BSTR for the caller to free.
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().GetVendor());
        return S_OK;
    });
}

// Like Vendor, this has a reader but no do-nothing writer beside it, unlike the read-only
// properties above.
HRESULT TXQFPEngX::get_ProduceName(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().GetProduceName());
        return S_OK;
    });
}
