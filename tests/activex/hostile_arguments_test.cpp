// Every member of the control called by name with arguments no sound host
// passes: numbers at their extremes, Booleans that are neither -1 nor 0,
// texts that are blank, control characters, far too long or no path, and
// VARIANTs of every wrong shape (Null, text, empty and two-dimensional
// arrays, arrays of text, a nil object). Whatever each call answers, the
// control must come back from it and still work afterwards.
#include "control_host.h"
#include "expected_interface.h"

#include <climits>
#include <string>
#include <vector>

namespace
{

using xq::Variant;
using xqtest::Args;
using xqtest::Invoked;

constexpr int kRounds = 6;

// The hostile VARIANT of a round (a new one; the caller clears it).
VARIANT hostile_variant(int round)
{
    VARIANT v;
    VariantInit(&v);
    switch (round) {
    case 0:
        V_VT(&v) = VT_NULL;
        break;
    case 1:
        V_VT(&v) = VT_BSTR;
        V_BSTR(&v) = SysAllocString(L"not a template");
        break;
    case 2: {
        V_VT(&v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&v) = SafeArrayCreateVector(VT_UI1, 0, 0);
        break;
    }
    case 3: {
        SAFEARRAYBOUND bounds[2] = {{4, 0}, {4, 0}};
        V_VT(&v) = VT_ARRAY | VT_UI1;
        V_ARRAY(&v) = SafeArrayCreate(VT_UI1, 2, bounds);
        break;
    }
    case 4: {
        V_VT(&v) = VT_ARRAY | VT_VARIANT;
        V_ARRAY(&v) = SafeArrayCreateVector(VT_VARIANT, 0, 3);
        VARIANT *elements = nullptr;
        SafeArrayAccessData(V_ARRAY(&v), reinterpret_cast<void **>(&elements));
        for (int i = 0; i < 3; ++i) {
            V_VT(&elements[i]) = VT_BSTR;
            V_BSTR(&elements[i]) = SysAllocString(L"12");
        }
        SafeArrayUnaccessData(V_ARRAY(&v));
        break;
    }
    default:
        V_VT(&v) = VT_DISPATCH;
        V_DISPATCH(&v) = nullptr;
        break;
    }
    return v;
}

std::wstring hostile_text(int round)
{
    switch (round) {
    case 0:
        return L"";
    case 1:
        return L"\x01\x02*?|";
    case 2:
        return std::wstring(3000, L'A');
    case 3:
        return L"Z:\\no\\such\\folder\\at\\all.tpl";
    case 4:
        return L"QUJD"; // three bytes of base64, and a plain file name
    default:
        return L"   ";
    }
}

LONG hostile_long(int round)
{
    const LONG values[kRounds] = {0, -1, LONG_MIN, LONG_MAX, 1000000, 0x1234};
    return values[round];
}

VARIANT_BOOL hostile_bool(int round)
{
    const VARIANT_BOOL values[kRounds] = {1, 0x1234, VARIANT_TRUE, -2, 0, 2};
    return values[round];
}

// The variables a round's by-reference arguments point at.
struct Variables {
    std::vector<Variant> variants;
    std::vector<VARIANT_BOOL> booleans;
    std::vector<BSTR> texts;
    std::vector<LONG> longs;
    explicit Variables(size_t count) : variants(count), booleans(count), texts(count, nullptr), longs(count)
    {
    }
    ~Variables()
    {
        for (BSTR t : texts)
            SysFreeString(t);
    }
};

bool starts_with(const std::string &text, const char *prefix)
{
    return text.rfind(prefix, 0) == 0;
}

// The arguments of one member for a round; false for a parameter type no
// dispatch client can pass (the bare buffer pointer).
bool hostile_args(const xqtest::ExpectedMember &member, int round, Args &args, Variables &vars)
{
    size_t k = 0;
    for (const std::string &param : member.params) {
        if (starts_with(param, "out,retval"))
            continue;
        if (param == "in long" || param == "in stdole.OLE_HANDLE" || param == "in stdole.OLE_COLOR") {
            args.i4(hostile_long(round));
        } else if (param == "in VARIANT_BOOL") {
            args.boolean(hostile_bool(round));
        } else if (param == "in BSTR") {
            args.text(hostile_text(round));
        } else if (param == "in VARIANT") {
            VARIANT v = hostile_variant(round);
            args.variant(v);
            VariantClear(&v);
        } else if (param == "in,out VARIANT*") {
            *vars.variants[k].put() = hostile_variant(round);
            args.ref_variant(vars.variants[k].ptr());
        } else if (param == "in,out VARIANT_BOOL*") {
            vars.booleans[k] = hostile_bool(round);
            args.ref_bool(&vars.booleans[k]);
        } else if (param == "in,out BSTR*") {
            const std::wstring text = hostile_text(round);
            vars.texts[k] = round == 0 ? nullptr : SysAllocStringLen(text.data(), UINT(text.size()));
            args.ref_text(&vars.texts[k]);
        } else if (param == "in,out long*") {
            vars.longs[k] = hostile_long(round);
            args.ref_i4(&vars.longs[k]);
        } else {
            return false;
        }
        ++k;
    }
    return true;
}

class hostile_arguments_test : public xqtest::ControlTest
{
  protected:
    void SetUp() override
    {
        // Files a member makes of a plain name land in a folder of the
        // test's own.
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        folder = std::wstring(temp) + L"xq_hostile_arguments";
        CreateDirectoryW(folder.c_str(), nullptr);
        GetCurrentDirectoryW(MAX_PATH, before);
        ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
        ControlTest::SetUp();
    }
    void TearDown() override
    {
        SetCurrentDirectoryW(before);
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do
                DeleteFileW((folder + L"\\" + found.cFileName).c_str());
            while (FindNextFileW(find, &found));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring folder;
    wchar_t before[MAX_PATH] = {};
};

TEST_F(hostile_arguments_test, every_member_comes_back_and_the_control_still_works)
{
    start();
    // A last image and a cache, so that the members get past their first
    // checks to the values themselves.
    ASSERT_FALSE(xqtest::capture_from_image(control.get(), 0, 0).empty());
    LONG cache = 0;
    ASSERT_HR(S_OK, control->CreateFPCacheDB(&cache));

    int calls = 0, reached = 0; // reached: past the dispatcher's type checks
    for (int round = 0; round < kRounds; ++round) {
        for (const xqtest::ExpectedMember &member : xqtest::expected_interface_members()) {
            SCOPED_TRACE(xqtest::narrow(xq::Bstr(member.name).get()) + ", round " + std::to_string(round));
            Variables vars(member.params.size());
            Args args;
            if (!hostile_args(member, round, args, vars))
                continue;
            const WORD flags = member.kind == INVOKE_PROPERTYPUT   ? WORD(DISPATCH_PROPERTYPUT)
                               : member.kind == INVOKE_PROPERTYGET ? WORD(DISPATCH_PROPERTYGET)
                                                                   : WORD(DISPATCH_METHOD);
            Invoked out;
            xqtest::invoke_by_name(control.get(), member.name, flags, args, out);
            if (out.hr != DISP_E_TYPEMISMATCH && out.hr != DISP_E_BADVARTYPE)
                ++reached;
            ++calls;
            // Whatever it answered, the control is there for the next call.
            LONG count = -1;
            ASSERT_HR(S_OK, control->get_EnrollCount(&count));
        }
    }

    // Every value was of a type the member takes, so every call got past
    // the dispatcher to the member itself.
    EXPECT_EQ(reached, calls);
    EXPECT_GT(calls, 500);
    // And it still does its work: started again, an image still becomes a
    // template.
    ASSERT_HR(S_OK, control->put_SensorIndex(0));
    ASSERT_HR(S_OK, control->put_EnrollCount(3));
    ASSERT_HR(S_OK, control->put_Threshold(10));
    start();
    EXPECT_FALSE(xqtest::capture_from_image(control.get(), 1, 0).empty());
}

} // namespace
