# The flat layer through Python's ctypes, as a foreign caller loads it. A
# sanitized library needs its runtime loaded first, which an interpreter
# does not do.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT WIN32 AND NOT KELVARA_SANITIZE)
    add_test(NAME flat_layer_ctypes_test
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/python/flat_ctypes_test.py
            $<TARGET_FILE:kelvara>)
endif()
