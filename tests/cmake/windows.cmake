# The Windows HID backend: its channel over a named pipe, and the whole
# backend on the HID devices Wine presents.
if(NOT WIN32)
    return()
endif()
kelvara_add_gtest(${CMAKE_CURRENT_LIST_DIR}/../windows/win_hid_channel_test.cpp)
kelvara_add_gtest(${CMAKE_CURRENT_LIST_DIR}/../windows/wine_hid_test.cpp)

# The backend on virtual controllers served by Wine's HID stack, through
# the test bus of tests/windows/driver. Only the Windows lane runs them
# (label wine-controllers), once it has installed the bus into its prefix,
# and one at a time: they share the bus and the system's device list.
set(driver_tests ${CMAKE_CURRENT_LIST_DIR}/../windows/driver)
add_executable(wine_controller_test ${driver_tests}/wine_controller_test.cpp
    ${driver_tests}/driver_controller.cpp)
target_link_libraries(wine_controller_test PRIVATE kelvara_test_support kelvara_sim kelvara_internal setupapi hid
    GTest::gtest GTest::gtest_main)
kelvara_warnings(wine_controller_test)
gtest_discover_tests(wine_controller_test DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 120 LABELS wine-controllers RUN_SERIAL TRUE)
