# The kelvara tool: its helpers as unit tests, and the built tool run
# against the simulator, one ctest entry per command family.
# The tool's targets are declared after the tests; names resolve at
# generation time.
if(NOT KELVARA_BUILD_TOOLS OR NOT EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
    return()
endif()

add_executable(tool_helpers_test ${CMAKE_CURRENT_LIST_DIR}/../tool/tool_helpers_test.cpp)
target_link_libraries(tool_helpers_test PRIVATE kelvara_tool_lib GTest::gtest GTest::gtest_main)
kelvara_warnings(tool_helpers_test)
gtest_discover_tests(tool_helpers_test DISCOVERY_MODE PRE_TEST TEST_PREFIX tool.
    PROPERTIES TIMEOUT 60)
