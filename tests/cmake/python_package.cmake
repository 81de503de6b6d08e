# The Python package kelvara. Its event queue on the library's threads, in
# every build (the sanitizers' too): a C++ test, one process per case.
kelvara_add_gtest(${PROJECT_SOURCE_DIR}/python/tests/event_hub_test.cpp)
target_link_libraries(event_hub_test PRIVATE kelvara_event_hub)

# Each pytest case of python/tests in its own process (the library starts
# once per process), against the package as built in <build>/python. A
# machine without pytest fails here, loudly.
if(NOT TARGET kelvara_python)
    return()
endif()
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest"
    RESULT_VARIABLE pytest_missing OUTPUT_QUIET ERROR_QUIET)
if(pytest_missing)
    message(FATAL_ERROR "the Python package's tests need pytest for ${Python3_EXECUTABLE} "
        "(Debian: python3-pytest, scripts/install-deps.sh installs it)")
endif()

set(python_tests_dir ${PROJECT_SOURCE_DIR}/python/tests)
file(GLOB python_test_files CONFIGURE_DEPENDS ${python_tests_dir}/test_*.py)
foreach(file IN LISTS python_test_files)
    # A new case in a file is seen at the next configure.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    get_filename_component(module ${file} NAME_WE)
    file(STRINGS ${file} cases REGEX "^(async )?def test_[A-Za-z0-9_]+\\(")
    foreach(case IN LISTS cases)
        string(REGEX REPLACE "^(async )?def (test_[A-Za-z0-9_]+)\\(.*" "\\2" case "${case}")
        add_test(NAME python.${module}.${case}
            COMMAND ${Python3_EXECUTABLE} -m pytest -q -p no:cacheprovider
                ${file}::${case}
            WORKING_DIRECTORY ${python_tests_dir})
        set_tests_properties(python.${module}.${case} PROPERTIES TIMEOUT 60
            ENVIRONMENT "PYTHONPATH=${PROJECT_BINARY_DIR}/python;PYTHONDONTWRITEBYTECODE=1")
    endforeach()
endforeach()
