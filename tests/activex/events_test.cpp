// The control's event helpers, seen from connected sinks: each event
// reaches every sink as a method call with its dispatch identifier and
// its arguments, the image flag by reference, templates by value; and the
// engine's eight events hooked to them for the control's life.
#include "ax_host.h"

#include "control.h"
#include "variant_util.h"
#include "xqfpeng.h"

// The tests' view of the control's engine.
struct TXQFPEngXProbe {
    // Returns a shared pointer, so a test can hold the engine beyond the control's life and look
    // at what the control left behind.
    static std::shared_ptr<TXQFPEng> engine(TXQFPEngX &control) { return control.FEngineControl; }
};

namespace
{

using xq::ComPtr;
using xqtest::RecordingSink;

// A counted object to put inside a template VARIANT, to see that the
// helper releases what it was given.
class Counted final : public IUnknown
{
  public:
    // COM requires the output pointer to be set to null on refusal and a reference to be added on
    // success; both happen here.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        *object = IsEqualIID(riid, IID_IUnknown) ? this : nullptr;
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count); }
    // Only counts and does not delete, as the object lives on the test's stack.
    ULONG STDMETHODCALLTYPE Release() override { return ULONG(--count); }
    // The test's own reference, so a count of 1 at the end means that everyone else has let go.
    LONG count = 1;
};

class events_test : public ::testing::Test
{
  protected:
    // Creates the control directly through its class, then asks it for the connection point of its
    // event interface, as a host would do.
    void SetUp() override
    {
        ASSERT_HR(S_OK, TXQFPEngX::Create(IID_IXQFPEngX, iface.put_void()));
        // Borrowed from `iface` without a reference of its own; it is valid only while `iface`
        // holds the control.
        control = static_cast<TXQFPEngX *>(iface.get());
        ComPtr<IConnectionPointContainer> container;
        ASSERT_HR(S_OK, iface->QueryInterface(IID_IConnectionPointContainer, container.put_void()));
        ASSERT_HR(S_OK, container->FindConnectionPoint(DIID_IXQFPEngXEvents, point.put()));
    }

    DWORD connect(RecordingSink &sink)
    {
        DWORD cookie = 0;
        EXPECT_HR(S_OK, point->Advise(&sink, &cookie));
        return cookie;
    }

    // The VARIANT owns its array. The fire helpers take it over and release it, so the tests do
    // not clear what they pass.
    static VARIANT template_bytes(std::vector<uint8_t> bytes)
    {
        VARIANT v;
        VariantInit(&v);
        xq::bytes_to_variant(bytes.data(), bytes.size(), &v);
        return v;
    }

    // Declared first and therefore destroyed last, after the COM pointers below have been
    // released.
    xqtest::ComApartment apartment;
    // The sinks outlive the control, which releases them when it goes.
    RecordingSink sink, other, late;
    ComPtr<IXQFPEngX> iface;
    ComPtr<IConnectionPoint> point;
    TXQFPEngX *control = nullptr;
};

TEST_F(events_test, each_event_has_its_dispatch_identifier_and_arguments)
{
    connect(sink);
    control->fire_finger_touching();
    control->fire_finger_leaving();
    control->fire_feature_info(2);
    control->fire_capture_to_file(true);
    control->fire_enroll_to_file(false);

    struct {
        const char *label;
        DISPID id;
        std::vector<VARTYPE> types;
        std::vector<LONG> values;
    } const expected[] = {
        {"OnFingerTouching", 1, {}, {}},
        {"OnFingerLeaving", 3, {}, {}},
        {"OnFeatureInfo", 5, {VT_I4}, {2}},
        {"OnCaptureToFile", 2, {VT_BOOL}, {VARIANT_TRUE}},
        {"OnEnrollToFile", 11, {VT_BOOL}, {VARIANT_FALSE}},
    };
    ASSERT_EQ(sink.calls().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].label);
        const xqtest::RecordedCall &call = sink.calls()[i];
        EXPECT_EQ(call.dispId, expected[i].id);
        EXPECT_EQ(call.flags, DISPATCH_METHOD);
        ASSERT_EQ(call.args.size(), expected[i].types.size());
        for (size_t a = 0; a < call.args.size(); ++a) {
            EXPECT_EQ(V_VT(&call.args[a]), expected[i].types[a]);
            // The two types use different members of the union. A Boolean widens to -1 or 0, so it
            // can be compared in the same LONG list as the number.
            LONG value = V_VT(&call.args[a]) == VT_BOOL ? V_BOOL(&call.args[a]) : V_I4(&call.args[a]);
            EXPECT_EQ(value, expected[i].values[a]);
        }
    }
}

// The result flag has to be the first recorded argument and the template the second. The event
// identifiers are 9 for the enrolment and 10 for the capture.
TEST_F(events_test, enroll_and_capture_pass_the_result_then_the_template)
{
    connect(sink);
    control->fire_enroll(false, template_bytes({255}));
    control->fire_capture(true, template_bytes({0x9a, 0xca, 1}));

    ASSERT_EQ(sink.calls().size(), 2u);
    struct {
        DISPID id;
        VARIANT_BOOL result;
        std::vector<uint8_t> bytes;
    } const expected[] = {{9, VARIANT_FALSE, {255}}, {10, VARIANT_TRUE, {0x9a, 0xca, 1}}};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].id);
        const xqtest::RecordedCall &call = sink.calls()[i];
        EXPECT_EQ(call.dispId, expected[i].id);
        ASSERT_EQ(call.args.size(), 2u);
        ASSERT_EQ(V_VT(&call.args[0]), VT_BOOL);
        EXPECT_EQ(V_BOOL(&call.args[0]), expected[i].result);
        EXPECT_EQ(V_VT(&call.args[1]), VT_ARRAY | VT_UI1);
        EXPECT_EQ(xq::variant_to_bytes(call.args[1]), expected[i].bytes);
    }
}

TEST_F(events_test, the_template_is_released_after_the_call)
{
    connect(sink);
    Counted held;
    VARIANT value;
    V_VT(&value) = VT_UNKNOWN;
    V_UNKNOWN(&value) = &held;
    // The count goes from 1 to 2; this second reference travels inside the VARIANT and is the
    // helper's to release.
    held.AddRef(); // the reference the helper takes over
    control->fire_capture(true, value);
    // The sink recorded a copy of the argument, which holds a reference too. Without this the
    // count would stay above 1 even if the helper had released its own.
    sink.clear(); // drops the sink's own copy
    EXPECT_EQ(held.count, 1);
}

TEST_F(events_test, image_received_passes_a_reference_the_host_writes_through)
{
    // Makes the sink write false through the by-reference argument, as a handler does that rejects
    // the image.
    sink.answer_by_reference(VARIANT_FALSE);
    connect(sink);
    VARIANT_BOOL imageValid = VARIANT_TRUE;
    control->fire_image_received(&imageValid);
    ASSERT_EQ(sink.calls().size(), 1u);
    EXPECT_EQ(sink.calls()[0].dispId, 8);
    ASSERT_EQ(sink.calls()[0].args.size(), 1u);
    // The recorded argument keeps the value on entry, so the flag is seen both as it was offered
    // and as it was answered.
    EXPECT_EQ(V_BOOL(&sink.calls()[0].args[0]), VARIANT_TRUE); // what the sink saw
    EXPECT_EQ(imageValid, VARIANT_FALSE);                      // what the host stored
}

TEST_F(events_test, nothing_is_called_without_a_sink)
{
    DWORD cookie = connect(sink);
    ASSERT_HR(S_OK, point->Unadvise(cookie));
    VARIANT_BOOL imageValid = VARIANT_TRUE;
    control->fire_image_received(&imageValid);
    control->fire_enroll(true, template_bytes({1}));
    control->fire_finger_touching();
    EXPECT_TRUE(sink.calls().empty());
    // Without a sink nobody answers, so the caller's flag must keep its true.
    EXPECT_EQ(imageValid, VARIANT_TRUE);
    // One reference is the sink's own, so disconnecting gave back the one that the connection
    // point held.
    EXPECT_EQ(sink.ref_count(), 1);
}

TEST_F(events_test, every_connected_sink_receives_each_event)
{
    connect(sink);
    connect(other);
    control->fire_feature_info(0);
    EXPECT_EQ(sink.calls().size(), 1u);
    EXPECT_EQ(other.calls().size(), 1u);
}

TEST_F(events_test, a_sink_may_disconnect_itself_inside_its_handler)
{
    DWORD cookie = connect(sink);
    connect(other);
    // Runs inside the delivery of the first event, while the control is still going through its
    // sinks. The other sink must get that event all the same, hence its two calls against one
    // here.
    sink.during_invoke([&] { EXPECT_HR(S_OK, point->Unadvise(cookie)); });
    control->fire_finger_touching();
    control->fire_finger_leaving();
    ASSERT_EQ(sink.calls().size(), 1u);
    EXPECT_EQ(other.calls().size(), 2u);
    EXPECT_EQ(sink.ref_count(), 1);
}

TEST_F(events_test, a_sink_connected_inside_a_handler_hears_from_the_next_event_on)
{
    connect(sink);
    bool connected = false;
    sink.during_invoke([&] {
        // The handler runs for both events, so the flag keeps `late` from being connected a second
        // time.
        if (!connected) {
            connected = true;
            connect(late);
        }
    });
    control->fire_finger_touching();
    control->fire_finger_leaving();
    EXPECT_EQ(sink.calls().size(), 2u);
    // `late` misses the event during which it was connected. Its single call is the leaving event,
    // identifier 3, and not the touching event, identifier 1.
    ASSERT_EQ(late.calls().size(), 1u);
    EXPECT_EQ(late.calls()[0].dispId, 3);
}

TEST_F(events_test, the_control_releases_its_sinks_when_it_goes)
{
    connect(sink);
    EXPECT_GT(sink.ref_count(), 1);
    // The connection point has to be let go first, since a reference to it can keep the control
    // alive and the final count would then not be 0.
    point.reset();
    control = nullptr;
    // Detaching yields the raw pointer, so the count returned by Release can be checked and the
    // smart pointer does not release a second time.
    EXPECT_EQ(iface.detach()->Release(), 0u);
    EXPECT_EQ(sink.ref_count(), 1);
}

TEST_F(events_test, the_engines_events_reach_the_sinks)
{
    sink.answer_by_reference(VARIANT_FALSE);
    connect(sink);
    std::shared_ptr<TXQFPEng> engine = TXQFPEngXProbe::engine(*control);
    TXQFPEng *sender = engine.get();
    // Calls the engine's handler fields directly, as the engine does when it raises an event, so
    // the path through the control's hooks to the sink is tested without a device.
    engine->FOnFingerTouching(sender);
    engine->FOnFingerLeaving(sender);
    engine->FOnFeatureInfo(sender, 1);
    bool imageValid = true;
    // The engine's flag is a C++ bool by reference, while the sink sees a VARIANT_BOOL; the answer
    // has to be carried back after the call.
    engine->FOnImageReceived(sender, imageValid);
    EXPECT_FALSE(imageValid); // what the host stored is the engine's variable
    engine->FOnEnroll(sender, false, xq::EngineValue::from_int32s({255}));
    engine->FOnCapture(sender, true, xq::EngineValue::from_bytes({0x9a, 0xca, 1}));
    engine->FOnEnrollToFile(sender, true);
    engine->FOnCaptureToFile(sender, false);

    // In the order in which the events were raised above, not in numerical order.
    const DISPID expected[] = {1, 3, 5, 8, 9, 10, 11, 2};
    ASSERT_EQ(sink.calls().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(sink.calls()[i].dispId, expected[i]);
    EXPECT_EQ(V_I4(&sink.calls()[2].args[0]), 1);
    EXPECT_EQ(V_BOOL(&sink.calls()[3].args[0]), VARIANT_TRUE); // what the engine offered
    const xqtest::RecordedCall &enroll = sink.calls()[4];
    EXPECT_EQ(V_BOOL(&enroll.args[0]), VARIANT_FALSE);
    // An integer array from the engine must reach the sink as VT_I4 elements; the capture event
    // below carries bytes instead.
    ASSERT_EQ(V_VT(&enroll.args[1]), VT_ARRAY | VT_I4);
    LONG index = 0, element = 0;
    SafeArrayGetElement(V_ARRAY(&enroll.args[1]), &index, &element);
    EXPECT_EQ(element, 255);
    const xqtest::RecordedCall &capture = sink.calls()[5];
    EXPECT_EQ(V_BOOL(&capture.args[0]), VARIANT_TRUE);
    EXPECT_EQ(xq::variant_to_bytes(capture.args[1]), (std::vector<uint8_t>{0x9a, 0xca, 1}));
    EXPECT_EQ(V_BOOL(&sink.calls()[6].args[0]), VARIANT_TRUE);
    EXPECT_EQ(V_BOOL(&sink.calls()[7].args[0]), VARIANT_FALSE);
}

TEST_F(events_test, the_control_unhooks_and_closes_its_engine_when_it_goes)
{
    connect(sink);
    // Keeps the engine alive past the control, so its handlers and its window can be examined
    // after the final release.
    std::shared_ptr<TXQFPEng> engine = TXQFPEngXProbe::engine(*control);
    EXPECT_NE(engine->WindowHandle(), 0u);
    point.reset();
    control = nullptr;
    EXPECT_EQ(iface.detach()->Release(), 0u);
    // An empty function object converts to false. A hook left in place would call into a control
    // that no longer exists.
    EXPECT_FALSE(engine->FOnFeatureInfo);
    EXPECT_FALSE(engine->FOnImageReceived);
    EXPECT_FALSE(engine->FOnEnroll);
    EXPECT_FALSE(engine->FOnCapture);
    EXPECT_FALSE(engine->FOnEnrollToFile);
    EXPECT_FALSE(engine->FOnCaptureToFile);
    EXPECT_FALSE(engine->FOnFingerTouching);
    EXPECT_FALSE(engine->FOnFingerLeaving);
    EXPECT_EQ(engine->WindowHandle(), 0u); // closed: its window is gone
}

} // namespace
