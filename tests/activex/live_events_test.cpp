// The control's events during live use of the simulated reader, as a host
// with an event sink receives them over its message loop: an enrollment of
// three captures, a capture, auto-identify, no calls without a sink, and a
// host that lets the control go inside a handler.
#include "control_host.h"

#include "events.h"

#include <algorithm>

namespace
{

using xq::Bstr;
using xq::ComPtr;
using xq::Variant;
using xqtest::RecordedCall;
using xqtest::RecordingSink;
using xqtest::TempFile;
using Bytes = std::vector<uint8_t>;

// The generated database the simulated reader serves from.
constexpr uint64_t DATABASE = 1;
// Long enough for any capture under Wine; only a guard against a hang.
constexpr int PATIENCE_MS = 120000;

size_t count(const RecordingSink &sink, DISPID id)
{
    return size_t(std::count_if(sink.calls().begin(), sink.calls().end(),
                                [&](const RecordedCall &c) { return c.dispId == id; }));
}

// The position of the first call of an event, or -1.
long first(const RecordingSink &sink, DISPID id)
{
    for (size_t i = 0; i < sink.calls().size(); ++i)
        if (sink.calls()[i].dispId == id)
            return long(i);
    return -1;
}

const RecordedCall *last(const RecordingSink &sink, DISPID id)
{
    for (size_t i = sink.calls().size(); i-- > 0;)
        if (sink.calls()[i].dispId == id)
            return &sink.calls()[i];
    return nullptr;
}

class live_events_test : public xqtest::ControlTest
{
  protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        extractor.reset();
        matcher.reset();
    }
    // The control goes before the sinks, which it holds.
    void TearDown() override
    {
        point.reset();
        control.release();
    }

    DWORD connect(RecordingSink &s)
    {
        ComPtr<IConnectionPointContainer> container;
        EXPECT_HR(S_OK, control->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
        EXPECT_HR(S_OK, container->FindConnectionPoint(DIID_IXQFPEngXEvents, point.put()));
        DWORD cookie = 0;
        EXPECT_HR(S_OK, point->Advise(&s, &cookie));
        return cookie;
    }

    // Pumps the host's messages until `done` or the patience runs out.
    static bool pump_until(const std::function<bool()> &done)
    {
        return xqtest::pump_until(done, PATIENCE_MS);
    }

    xq::standin::DpExtractorControl extractor;
    xq::standin::DpMatcherControl matcher;
    RecordingSink sink, observer;
    ComPtr<IConnectionPoint> point;
};

TEST_F(live_events_test, enrollment_capture_and_auto_identify_raise_the_eight_events)
{
    connect(sink);
    TempFile regFile(L"live_reg.tpl"), verFile(L"live_ver.tpl");
    Bstr regName(regFile.path().c_str()), verName(verFile.path().c_str());
    ASSERT_HR(S_OK, control->put_RegTplFileName(regName.get()));
    ASSERT_HR(S_OK, control->put_VerTplFileName(verName.get()));

    // Enrollment: three captures of finger 0.
    ASSERT_HR(S_OK, control->BeginEnroll());
    for (int i = 0; i < 3; ++i)
        dp.queue_generated(DATABASE, 0, i);
    start();
    ASSERT_TRUE(pump_until([&] {
        return count(sink, xq::DISPID_ON_ENROLL) == 1 && count(sink, xq::DISPID_ON_FINGER_LEAVING) == 3;
    }));
    EXPECT_EQ(count(sink, xq::DISPID_ON_FEATURE_INFO), 3u);
    for (const RecordedCall &c : sink.calls()) {
        if (c.dispId != xq::DISPID_ON_FEATURE_INFO)
            continue;
        ASSERT_EQ(c.args.size(), 1u);
        EXPECT_EQ(V_VT(&c.args[0]), VT_I4);
        EXPECT_EQ(V_I4(&c.args[0]), 0);
    }
    EXPECT_EQ(count(sink, xq::DISPID_ON_IMAGE_RECEIVED), 3u);
    EXPECT_EQ(count(sink, xq::DISPID_ON_FINGER_TOUCHING), 3u);
    ASSERT_EQ(count(sink, xq::DISPID_ON_ENROLL_TO_FILE), 1u);
    EXPECT_LT(first(sink, xq::DISPID_ON_ENROLL_TO_FILE), first(sink, xq::DISPID_ON_ENROLL));
    EXPECT_EQ(V_BOOL(&last(sink, xq::DISPID_ON_ENROLL_TO_FILE)->args[0]), VARIANT_TRUE);
    const RecordedCall *enroll = last(sink, xq::DISPID_ON_ENROLL);
    ASSERT_EQ(enroll->args.size(), 2u);
    EXPECT_EQ(V_VT(&enroll->args[0]), VT_BOOL);
    EXPECT_EQ(V_BOOL(&enroll->args[0]), VARIANT_TRUE);
    ASSERT_EQ(V_VT(&enroll->args[1]), VT_ARRAY | VT_UI1);
    const Bytes registration = xqtest::bytes_of(enroll->args[1]);
    ASSERT_GT(registration.size(), 2u);
    EXPECT_EQ(registration[0], 0x9a); // version 26
    EXPECT_EQ(registration[1], 0xca);
    EXPECT_EQ(regFile.read(), registration);
    for (const RecordedCall &c : sink.calls()) {
        if (c.dispId == xq::DISPID_ON_FINGER_TOUCHING || c.dispId == xq::DISPID_ON_FINGER_LEAVING) {
            EXPECT_TRUE(c.args.empty());
        }
    }

    // A capture of a fourth impression: its template verifies against the
    // enrollment.
    sink.clear();
    dp.queue_generated(DATABASE, 0, 3);
    ASSERT_TRUE(pump_until([&] { return count(sink, xq::DISPID_ON_CAPTURE) == 1; }));
    ASSERT_EQ(count(sink, xq::DISPID_ON_CAPTURE_TO_FILE), 1u);
    EXPECT_LT(first(sink, xq::DISPID_ON_CAPTURE_TO_FILE), first(sink, xq::DISPID_ON_CAPTURE));
    const RecordedCall *capture = last(sink, xq::DISPID_ON_CAPTURE);
    ASSERT_EQ(capture->args.size(), 2u);
    EXPECT_EQ(V_BOOL(&capture->args[0]), VARIANT_TRUE);
    const Bytes captured = xqtest::bytes_of(capture->args[1]);
    ASSERT_FALSE(captured.empty());
    EXPECT_EQ(verFile.read(), captured);
    Variant reg, ver;
    *reg.ptr() = xqtest::byte_array(registration);
    *ver.ptr() = xqtest::byte_array(captured);
    VARIANT_BOOL changed = VARIANT_FALSE, accepted = VARIANT_FALSE;
    ASSERT_HR(S_OK, control->VerFinger(reg.ptr(), ver.get(), VARIANT_FALSE, &changed, &accepted));
    EXPECT_EQ(accepted, VARIANT_TRUE);

    // Auto-identify, switched on with a true of 1: the capture event carries
    // [ID, score, processed, second-stage count].
    LONG cache = 0, added = 0;
    ASSERT_HR(S_OK, control->CreateFPCacheDB(&cache));
    ASSERT_HR(S_OK, control->AddRegTemplateToFPCacheDB(cache, 7, reg.get(), &added));
    ASSERT_EQ(added, 1);
    ASSERT_HR(S_OK, control->SetAutoIdentifyPara(1, cache, 0));
    sink.clear();
    dp.queue_generated(DATABASE, 0, 4);
    ASSERT_TRUE(pump_until([&] { return count(sink, xq::DISPID_ON_CAPTURE) == 1; }));
    const RecordedCall *identified = last(sink, xq::DISPID_ON_CAPTURE);
    ASSERT_EQ(identified->args.size(), 2u);
    ASSERT_EQ(V_VT(&identified->args[1]), VT_ARRAY | VT_I4);
    std::vector<int32_t> result = xqtest::int32s_of(identified->args[1]);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0], 7);
    EXPECT_GE(result[2], 1);
    ASSERT_HR(S_OK, control->EndEngine());
}

TEST_F(live_events_test, a_disconnected_sink_hears_nothing)
{
    DWORD cookie = connect(sink);
    connect(observer);
    ASSERT_HR(S_OK, point->Unadvise(cookie));
    dp.queue_generated(DATABASE, 2, 0);
    start();
    ASSERT_TRUE(pump_until([&] { return count(observer, xq::DISPID_ON_CAPTURE) == 1; }));
    EXPECT_TRUE(sink.calls().empty());
    EXPECT_EQ(sink.ref_count(), 1);
    ASSERT_HR(S_OK, control->EndEngine());
}

TEST_F(live_events_test, without_any_sink_captures_go_on)
{
    dp.queue_generated(DATABASE, 2, 0);
    start();
    Variant templ;
    ASSERT_TRUE(pump_until([&] {
        control->GetTemplate(templ.put());
        return V_VT(&templ.get()) == (VT_ARRAY | VT_UI1);
    }));
    ASSERT_HR(S_OK, control->EndEngine());
}

TEST_F(live_events_test, a_host_may_let_the_control_go_inside_a_handler)
{
    connect(sink);
    point.reset(); // the point's references are the control's
    bool released = false;
    sink.during_invoke([&] {
        if (!released && sink.calls().back().dispId == xq::DISPID_ON_FEATURE_INFO) {
            released = true;
            EXPECT_EQ(control.release(), 0u);
        }
    });
    dp.queue_generated(DATABASE, 3, 0);
    dp.queue_generated(DATABASE, 3, 1);
    start();
    ASSERT_TRUE(pump_until([&] { return released; }));
    // The capture thread ends on its own, and then the DLL may go.
    const xqtest::ControlDll &dll = control.dll();
    EXPECT_TRUE(pump_until([&] { return dll.can_unload_now() == S_OK; }));
    EXPECT_EQ(sink.ref_count(), 1);
}

} // namespace
