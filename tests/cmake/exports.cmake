# The shared library exports the flat functions undecorated, the facade
# members and the kelvara namespace's public functions, and nothing of its
# internals.
find_package(Python3 COMPONENTS Interpreter)
find_program(KELVARA_NM nm)
find_program(KELVARA_CXXFILT c++filt)
if(Python3_Interpreter_FOUND AND KELVARA_NM AND KELVARA_CXXFILT
   AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    add_test(NAME shared_library_exports
        COMMAND Python3::Interpreter ${CMAKE_CURRENT_SOURCE_DIR}/python/check_exports.py
            --library $<TARGET_FILE:kelvara>
            --def-file ${PROJECT_SOURCE_DIR}/src/api/kelvara.def)
endif()
