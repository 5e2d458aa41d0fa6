// The automation interface, member by member, as hosts built against it
// call it.
#include "expected_interface.h"

namespace xqtest
{
namespace
{

// Collects table rows in call order. That order is part of the contract: expect_members in the
// type library test takes entry i as function i and, for the request interface, demands vtable
// slot 7 + i.
class Builder
{
  public:
    // A property with a reader (and a writer unless read-only).
    void property(const wchar_t *name, DISPID id, const char *type, bool readOnly = false)
    {
        // The reader goes in first and the writer right after it, each as its own row with its own
        // slot. EnrollCount therefore fills entries 0 and 1, and VerFinger becomes entry 2. The
        // two rows share one dispatch identifier and differ in their kind.
        members.push_back(
            {name, id, INVOKE_PROPERTYGET, {std::string("out,retval ") + type + "*"}, "HRESULT"});
        // A read-only property takes a single slot, so a wrong readOnly shifts every entry behind
        // it by one.
        if (!readOnly)
            members.push_back({name, id, INVOKE_PROPERTYPUT, {std::string("in ") + type}, "HRESULT"});
    }
    // A method; result is the type of its [out, retval] parameter, if any.
    void method(const wchar_t *name, DISPID id, std::vector<std::string> params, const char *result = nullptr)
    {
        // The result is the last parameter, as a pointer: "long" becomes "out,retval long*". The
        // declared result stays HRESULT, because the table describes the vtable side of the
        // interface and not its dispatch side.
        if (result)
            params.push_back(std::string("out,retval ") + result + "*");
        members.push_back({name, id, INVOKE_FUNC, std::move(params), "HRESULT"});
    }
    std::vector<ExpectedMember> members;
};

// These texts are compared character by character with what param_text in the type library test
// builds: flags in the order in, out, retval, joined by commas without spaces, then one space and
// the type. Another spelling of the same meaning fails the comparison.
const char *const L = "in long";
const char *const B = "in VARIANT_BOOL";
const char *const S = "in BSTR";
const char *const V = "in VARIANT";
const char *const H = "in stdole.OLE_HANDLE";
const char *const IO_V = "in,out VARIANT*";
const char *const IO_B = "in,out VARIANT_BOOL*";
const char *const IO_S = "in,out BSTR*";
const char *const IO_L = "in,out long*";

// The calls stand in vtable order, which is not the order of the identifiers: CancelEnroll with
// identifier 1 follows SensorIndex with 37. Hosts bound to the vtable call by position, so a row
// that is inserted, removed or moved changes the slot expected of every later member.
std::vector<ExpectedMember> build_interface()
{
    Builder b;
    b.property(L"EnrollCount", 6, "long");
    b.method(L"VerFinger", 8, {IO_V, V, B, IO_B}, "VARIANT_BOOL");
    b.method(L"VerRegFingerFile", 10, {S, V, B, IO_B}, "VARIANT_BOOL");
    b.method(L"PrintImageAt", 12, {H, L, L, L, L});
    b.method(L"PrintImageEllipseAt", 13, {H, L, L, L, L, "in stdole.OLE_COLOR"});
    b.method(L"BeginEnroll", 14, {});
    b.method(L"SaveTemplate", 18, {S, V}, "VARIANT_BOOL");
    b.method(L"SaveBitmap", 22, {S});
    b.method(L"SaveJPG", 24, {S});
    b.method(L"InitEngine", 26, {}, "long");
    b.property(L"SensorIndex", 37, "long");
    b.method(L"CancelEnroll", 1, {});
    b.method(L"CreateFPCacheDB", 9, {}, "long");
    b.method(L"FreeFPCacheDB", 11, {L});
    b.method(L"AddRegTemplateToFPCacheDB", 15, {L, L, V}, "long");
    b.method(L"RemoveRegTemplateFromFPCacheDB", 16, {L, L}, "long");
    b.method(L"AddRegTemplateFileToFPCacheDB", 20, {L, L, S}, "long");
    b.property(L"Threshold", 21, "long");
    b.method(L"VerFingerFromFile", 42, {S, S, B, IO_B}, "VARIANT_BOOL");
    b.property(L"VerTplFileName", 43, "BSTR");
    b.property(L"RegTplFileName", 44, "BSTR");
    b.method(L"GetTemplate", 45, {}, "VARIANT");
    b.method(L"GetFingerImage", 46, {IO_V}, "VARIANT_BOOL");
    b.property(L"OneToOneThreshold", 49, "long");
    b.method(L"IsOneToOneTemplate", 7, {V}, "VARIANT_BOOL");
    b.method(L"ModifyTemplate", 25, {IO_V, B});
    b.method(L"FlushFPImages", 19, {});
    b.property(L"Active", 32, "VARIANT_BOOL");
    b.property(L"IsRegister", 40, "VARIANT_BOOL");
    b.property(L"EnrollIndex", 47, "long");
    b.property(L"SensorSN", 50, "BSTR");
    b.property(L"FPEngineVersion", 51, "BSTR");
    b.property(L"ImageWidth", 52, "long");
    b.property(L"ImageHeight", 53, "long");
    b.property(L"SensorCount", 54, "long");
    b.property(L"TemplateLen", 55, "long");
    b.property(L"EngineValid", 56, "VARIANT_BOOL");
    b.method(L"DecodeTemplate", 2, {S, IO_V}, "VARIANT_BOOL");
    b.method(L"EncodeTemplate", 3, {V, IO_S}, "VARIANT_BOOL");
    b.method(L"BeginCapture", 4, {});
    b.method(L"CancelCapture", 5, {});
    b.method(L"EndEngine", 27, {});
    b.method(L"DecodeTemplate1", 31, {S}, "VARIANT");
    b.method(L"EncodeTemplate1", 33, {V}, "BSTR");
    b.method(L"AddRegTemplateStrToFPCacheDB", 35, {L, L, S}, "long");
    b.method(L"VerFingerFromStr", 36, {IO_S, S, B, IO_B}, "VARIANT_BOOL");
    b.method(L"GetTemplateAsString", 39, {}, "BSTR");
    b.method(L"IsOneToOneTemplateStr", 48, {S}, "VARIANT_BOOL");
    b.method(L"ModifyTemplateStr", 57, {IO_S, B});
    b.method(L"SaveTemplateStr", 61, {S, S});
    b.method(L"GetTemplateCount", 62, {L, IO_L, IO_L});
    b.method(L"IdentificationInFPCacheDB", 64, {L, V, IO_L, IO_L}, "long");
    b.method(L"IdentificationFromFileInFPCacheDB", 65, {L, S, IO_L, IO_L}, "long");
    b.method(L"IdentificationFromStrInFPCacheDB", 66, {L, S, IO_L, IO_L}, "long");
    b.method(L"SetAutoIdentifyPara", 17, {B, L, L});
    b.method(L"SetImageDirection", 41, {B});
    b.method(L"IsOneToOneTemplateFile", 34, {S}, "VARIANT_BOOL");
    b.method(L"ModifyTemplateFile", 58, {S, B});
    b.method(L"GetVerTemplate", 59, {}, "VARIANT");
    b.method(L"GetVerScore", 60, {}, "long");
    b.method(L"AddImageFile", 63, {S, L}, "VARIANT_BOOL");
    b.method(L"SetOneToOnePara", 67, {L, L});
    b.method(L"CompressTemplate", 68, {S}, "VARIANT");
    b.method(L"ConvertAttTemplate", 70, {V}, "VARIANT");
    b.property(L"ForceSecondMatch", 71, "VARIANT_BOOL");
    b.method(L"AddBitmap", 201, {H, L, L, L, L, L}, "VARIANT_BOOL");
    b.method(L"UsingXTFTemplate", 202, {B});
    // The first parameter is an LPSTR here, spelled out because no other row needs it.
    // ExtractImageFromURU further down takes the same parameters with a BSTR in that place, under
    // its own identifier 691.
    b.method(L"ExtractImageFromURU4000", 69, {"in LPSTR", L, B, IO_V}, "long");
    b.method(L"ConvertToRavlen", 204, {V}, "VARIANT");
    b.method(L"GenRegTemplateAsStringFromFile", 205, {S, L, IO_S}, "VARIANT_BOOL");
    b.method(L"GenVerTemplateAsStringFromFile", 206, {S, L, IO_S}, "VARIANT_BOOL");
    b.method(L"ExtractImageFromURU", 691, {S, L, B, IO_V}, "long");
    // Read-only, so each of the last two properties adds one row with INVOKE_PROPERTYGET and none
    // for a writer.
    b.property(L"Vendor", 203, "BSTR", true);
    b.property(L"ProduceName", 207, "BSTR", true);
    return b.members;
}

// Events are reached by identifier through the sink's IDispatch, so no slot is checked for them.
// The row order still matters, as row i is compared with function i of the type info.
std::vector<ExpectedMember> build_events()
{
    // The declared results differ: the two finger events return HRESULT and the others void. The
    // mix is part of the interface being checked and must not be evened out.
    return {
        {L"OnFeatureInfo", 5, INVOKE_FUNC, {L}, "void"},
        {L"OnImageReceived", 8, INVOKE_FUNC, {IO_B}, "void"},
        {L"OnEnroll", 9, INVOKE_FUNC, {B, V}, "void"},
        {L"OnCapture", 10, INVOKE_FUNC, {B, V}, "void"},
        {L"OnCaptureToFile", 2, INVOKE_FUNC, {B}, "void"},
        {L"OnEnrollToFile", 11, INVOKE_FUNC, {B}, "void"},
        {L"OnFingerTouching", 1, INVOKE_FUNC, {}, "HRESULT"},
        {L"OnFingerLeaving", 3, INVOKE_FUNC, {}, "HRESULT"},
    };
}

} // namespace

// Returns a reference to one shared table that lives until the program ends, so callers may keep
// it without copying.
const std::vector<ExpectedMember> &expected_interface_members()
{
    // A function-local static is built on the first call, once, even when several threads arrive
    // together.
    static const std::vector<ExpectedMember> members = build_interface();
    return members;
}

// Works as expected_interface_members does, with a table of its own.
const std::vector<ExpectedMember> &expected_event_members()
{
    static const std::vector<ExpectedMember> members = build_events();
    return members;
}

} // namespace xqtest
