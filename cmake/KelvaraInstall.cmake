include(CMakePackageConfigHelpers)

install(TARGETS kelvara kelvara_sim EXPORT KelvaraTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/kelvara DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KelvaraTargets NAMESPACE Kelvara::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvara)

configure_package_config_file(cmake/KelvaraConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvara)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvara)

configure_file(cmake/kelvara.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kelvara.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvara.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
