// Creating the control object: a query the object does not answer frees
// it at once, and the module counts every object it hands out.
#include "ax_host.h"

#include "control.h"

namespace
{

TEST(control_create_test, a_refused_query_frees_the_new_object)
{
    xqtest::ComApartment apartment;
    ASSERT_HR(S_OK, DllCanUnloadNow());
    void *object = xqtest::poison<void>();
    EXPECT_HR(E_NOINTERFACE, TXQFPEngX::Create(IID_IMarshal, &object));
    EXPECT_EQ(object, nullptr);
    EXPECT_HR(S_OK, DllCanUnloadNow());
    EXPECT_HR(E_POINTER, TXQFPEngX::Create(IID_IUnknown, nullptr));
}

TEST(control_create_test, the_module_counts_the_object_and_its_enumerators)
{
    xqtest::ComApartment apartment;
    xq::ComPtr<IConnectionPointContainer> control;
    ASSERT_HR(S_OK, TXQFPEngX::Create(IID_IConnectionPointContainer, control.put_void()));
    xq::ComPtr<IEnumConnectionPoints> points;
    ASSERT_HR(S_OK, control->EnumConnectionPoints(points.put()));
    EXPECT_EQ(control.detach()->Release(), 1u); // the enumerator holds the control
    EXPECT_HR(S_FALSE, DllCanUnloadNow());
    EXPECT_EQ(points.detach()->Release(), 0u);
    EXPECT_HR(S_OK, DllCanUnloadNow());
}

} // namespace
