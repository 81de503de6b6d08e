# The tool's man page, installed with the tool (compressed, as man expects
# it on Linux).
if(KELVARA_BUILD_TOOLS AND TARGET kelvara_tool AND UNIX)
    find_program(KELVARA_GZIP gzip)
    set(man_page ${CMAKE_CURRENT_SOURCE_DIR}/docs/kelvara.1)
    if(KELVARA_GZIP)
        add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/docs/kelvara.1.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/docs
            COMMAND ${KELVARA_GZIP} -9n -c ${man_page} > ${CMAKE_CURRENT_BINARY_DIR}/docs/kelvara.1.gz
            DEPENDS ${man_page})
        add_custom_target(kelvara_man_page ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/docs/kelvara.1.gz)
        set(man_page ${CMAKE_CURRENT_BINARY_DIR}/docs/kelvara.1.gz)
    endif()
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()

# The API reference of the public headers: `cmake --build <dir> --target
# docs`. Doxygen's warnings fail the build, so every public declaration must
# be documented, and in kelvara.h every parameter and result too. Only where
# Doxygen is found (Linux CI installs it).
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
    set(KELVARA_DOCS_OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/docs)
    configure_file(docs/Doxyfile.in ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile @ONLY)
    configure_file(docs/Doxyfile-strict.in ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile-strict @ONLY)
    add_custom_target(docs
        COMMAND Doxygen::doxygen ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile-strict
        COMMAND Doxygen::doxygen ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
        COMMENT "API reference: ${KELVARA_DOCS_OUTPUT}/html/index.html"
        VERBATIM)
    # The same check among the tests, so that a public declaration without
    # documentation fails where it is written, not only in CI's docs step.
    if(KELVARA_BUILD_TESTS)
        add_test(NAME public_headers_documented.strict
            COMMAND Doxygen::doxygen ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile-strict
            WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        add_test(NAME public_headers_documented
            COMMAND Doxygen::doxygen ${CMAKE_CURRENT_BINARY_DIR}/docs/Doxyfile
            WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
        set_tests_properties(public_headers_documented.strict public_headers_documented
            PROPERTIES RESOURCE_LOCK kelvara_docs_output TIMEOUT 120)
    endif()
endif()
