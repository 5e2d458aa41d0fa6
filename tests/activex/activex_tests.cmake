# The control's tests (product build only, run under Wine). Included from
# tests/CMakeLists.txt, so the tests belong to that directory.
#
# The COM test host every control test program shares.
file(GLOB XQ_AXHOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/support/*.cpp)
add_library(xqaxhost STATIC ${XQ_AXHOST_SOURCES})
target_include_directories(xqaxhost PUBLIC ${CMAKE_CURRENT_LIST_DIR}/support)
target_link_libraries(xqaxhost PUBLIC xqactivex xqtestsupport xqstandin_control GTest::gtest)
# The programs load the built DLL from their own folder.
add_dependencies(xqaxhost XQFPEngX)

xq_add_tests(activex xqactivex xqactivex_resources xqaxhost xqstandin_control)

add_test(NAME activex_dll_imports
         COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:XQFPEngX> -DOBJDUMP=${CMAKE_OBJDUMP}
                 -P ${CMAKE_SOURCE_DIR}/cmake/check_dll_imports.cmake)

# regsvr32 in the project's Wine prefix registers and unregisters the DLL.
add_test(NAME activex_regsvr32
         COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:XQFPEngX> -DWINEPREFIX=${XQ_WINEPREFIX}
                 -P ${CMAKE_CURRENT_LIST_DIR}/regsvr32_check.cmake)

# Programs that register the control share the prefix's registry.
set_tests_properties(activex_regsvr32 activex_registration_test activex_control_test
                     PROPERTIES RESOURCE_LOCK xq_control_registration)

# The demonstration of the main job (scripts/demo), with its inputs from the
# product build's own demo_inputs, run under Wine. It leaves the control
# registered, as the main job does.
add_executable(demo_inputs ${CMAKE_SOURCE_DIR}/tests/tools/demo_inputs.cpp)
target_link_libraries(demo_inputs PRIVATE xqtestsupport xqalg xqengine)
add_test(NAME activex_demonstration
         COMMAND ${CMAKE_SOURCE_DIR}/scripts/demo/run_demo.sh $<TARGET_FILE:XQFPEngX> ${CMAKE_BINARY_DIR}/demo
                 $<TARGET_FILE:demo_inputs>)
set_tests_properties(activex_demonstration PROPERTIES TIMEOUT 600 ENVIRONMENT WINEPREFIX=${XQ_WINEPREFIX}
                     RESOURCE_LOCK xq_control_registration)
