# kelvara-udev-id, the helper of the udev rule, on Linux: its verdicts over
# fake sysfs trees, the built helper's output, and where the rule and the
# helper are installed.
# The helper's targets are declared after the tests; names resolve at
# generation time.
if(NOT KELVARA_BUILD_TOOLS OR NOT KELVARA_BACKEND STREQUAL "linux")
    return()
endif()

add_executable(udev_helper_test ${CMAKE_CURRENT_LIST_DIR}/../udev/udev_helper_test.cpp)
target_include_directories(udev_helper_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
target_compile_definitions(udev_helper_test PRIVATE
    KELVARA_UDEV_HELPER="$<TARGET_FILE:kelvara_udev_id>")
target_link_libraries(udev_helper_test PRIVATE kelvara_udev GTest::gtest GTest::gtest_main)
add_dependencies(udev_helper_test kelvara_udev_id)
kelvara_warnings(udev_helper_test)
gtest_discover_tests(udev_helper_test DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 60)

add_test(NAME udev_rule_install
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/../udev/check_udev_install.sh ${PROJECT_BINARY_DIR})
set_tests_properties(udev_rule_install PROPERTIES TIMEOUT 120)
