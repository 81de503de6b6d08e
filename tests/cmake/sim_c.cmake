# The simulator's C functions from C and from Python's ctypes, against the
# shared libraries, with a recording from the test data.
set(sim_recording ${CMAKE_CURRENT_SOURCE_DIR}/data/recordings/demo-session.rec)
add_executable(sim_c_test c/sim_c_test.c)
target_link_libraries(sim_c_test PRIVATE kelvara_sim_c kelvara)
kelvara_warnings(sim_c_test)
add_test(NAME sim_c_test COMMAND sim_c_test ${sim_recording})
set_tests_properties(sim_c_test PROPERTIES TIMEOUT 60)

find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT WIN32 AND NOT KELVARA_SANITIZE)
    add_test(NAME sim_ctypes_test
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/python/sim_ctypes_test.py
            $<TARGET_FILE:kelvara> $<TARGET_FILE:kelvara_sim_c> ${sim_recording})
    set_tests_properties(sim_ctypes_test PROPERTIES TIMEOUT 60)
endif()
