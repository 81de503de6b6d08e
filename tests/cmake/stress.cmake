# The stress run: eight controllers plugged and unplugged while they stream
# and four threads send commands, for KELVARA_STRESS_SECONDS (default 60).
# Labelled "stress": `ctest -LE stress` leaves it out, and
# `KELVARA_STRESS_SECONDS=12 ctest ...` shortens it (12 s at least). The sanitizer builds run
# it whole.
add_executable(stress_test ${CMAKE_CURRENT_SOURCE_DIR}/e2e/stress_test.cpp)
target_link_libraries(stress_test PRIVATE kelvara_test_support kelvara_sim kelvara_internal
    GTest::gtest GTest::gtest_main)
kelvara_warnings(stress_test)
gtest_discover_tests(stress_test DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 600 LABELS stress
        ENVIRONMENT "KELVARA_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
