# Sanitizers apply to everything built in this tree.
#
# KELVARA_SANITIZE takes clang/gcc sanitizer names: "address;undefined" or
# "thread". Every report is fatal (-fno-sanitize-recover), so a test that
# triggers one fails.
if(KELVARA_SANITIZE)
    string(REPLACE ";" "," sanitizers "${KELVARA_SANITIZE}")
    add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer
        -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${sanitizers})
    # A C program linked against the sanitized C++ library needs the C++ half
    # of the UBSan runtime (vptr checks) and the C++ library it rests on,
    # both of which the C driver leaves out.
    if(CMAKE_C_COMPILER_ID MATCHES "Clang" AND "undefined" IN_LIST KELVARA_SANITIZE)
        add_link_options("$<$<LINK_LANGUAGE:C>:-fsanitize-link-c++-runtime;-lstdc++>")
    endif()
endif()

# Fuzz builds: coverage instrumentation for everything, so that libFuzzer
# steers by the library's branches and not only the harness's. The fuzz
# targets themselves link -fsanitize=fuzzer (fuzz/CMakeLists.txt).
if(KELVARA_BUILD_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KELVARA_BUILD_FUZZ needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
