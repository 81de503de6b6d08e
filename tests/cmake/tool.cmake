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

# The tool's getters against a scripted controller, one process per case.
add_executable(tool_getter_test ${CMAKE_CURRENT_LIST_DIR}/../tool/tool_getter_test.cpp)
target_link_libraries(tool_getter_test PRIVATE kelvara_tool_lib GTest::gtest GTest::gtest_main)
kelvara_warnings(tool_getter_test)
gtest_discover_tests(tool_getter_test DISCOVERY_MODE PRE_TEST TEST_PREFIX tool.
    PROPERTIES TIMEOUT 60)

# The tool over a sysfs and /dev of its own, on Linux: node names, and a node
# the user may not open (the test drops root's privileges for that).
if(TARGET kelvara_hidraw)
    add_executable(tool_hidraw_test ${CMAKE_CURRENT_LIST_DIR}/../tool/tool_hidraw_test.cpp)
    target_include_directories(tool_hidraw_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../unit)
    target_compile_definitions(tool_hidraw_test PRIVATE
        KELVARA_TOOL="$<TARGET_FILE:kelvara_tool>")
    target_link_libraries(tool_hidraw_test PRIVATE GTest::gtest GTest::gtest_main)
    add_dependencies(tool_hidraw_test kelvara_tool)
    kelvara_warnings(tool_hidraw_test)
    gtest_discover_tests(tool_hidraw_test DISCOVERY_MODE PRE_TEST TEST_PREFIX tool.
        PROPERTIES TIMEOUT 120)
endif()

# The host's Python drives the tool; a cross-built tool runs through the
# emulator (Wine), which the script puts in front of it, so that the tool's
# own exit status is the one checked. (Given as a target, the interpreter
# itself would be run through the emulator.)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
foreach(tool_case list info settings bad_usage messages_are_short_and_escaped missing_device
        simulate_count monitor monitor_stops send_and_maintenance factory_tests test_verdicts signal_cut_short
        signal_progress trace batch example_service_check demo help man_page completion
        record_replay)
    add_test(NAME tool.cli.${tool_case}
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tool/tool_cli_test.py
            $<TARGET_FILE:kelvara_tool> ${tool_case})
    set_tests_properties(tool.cli.${tool_case} PROPERTIES TIMEOUT 120
        ENVIRONMENT "KELVARA_TOOL_RUNNER=${CMAKE_CROSSCOMPILING_EMULATOR}")
endforeach()

# The view's server logic: request checks, token, stream buffers, events.
if(KELVARA_BUILD_VIEW)
    add_executable(view_test ${CMAKE_CURRENT_LIST_DIR}/../tool/view_test.cpp)
    target_link_libraries(view_test PRIVATE kelvara_tool_lib GTest::gtest GTest::gtest_main)
    kelvara_warnings(view_test)
    gtest_discover_tests(view_test DISCOVERY_MODE PRE_TEST TEST_PREFIX tool.
        PROPERTIES TIMEOUT 60)
endif()

# The view's HTTP API on the simulator: what it lets through, settings, tests,
# the event stream.
if(KELVARA_BUILD_VIEW)
    add_test(NAME tool.view.api
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tool/view_api_test.py
            $<TARGET_FILE:kelvara_tool>)
    set_tests_properties(tool.view.api PROPERTIES TIMEOUT 120)

    # The page in headless Chromium; its screenshot stays in the build tree.
    add_test(NAME tool.view.browser
        COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/../tool/view_browser_test.py
            $<TARGET_FILE:kelvara_tool> ${PROJECT_BINARY_DIR}/artefacts/view.png)
    set_tests_properties(tool.view.browser PROPERTIES TIMEOUT 180)
endif()
