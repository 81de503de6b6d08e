# An out-of-tree application builds against the installed package.
if(NOT WIN32 AND NOT KELVARA_SANITIZE)
    add_test(NAME installed_package_consumer
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/consumer/check_install.sh
            ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
    set_tests_properties(installed_package_consumer PROPERTIES TIMEOUT 300)
endif()
