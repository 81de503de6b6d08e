include(CMakePackageConfigHelpers)

# Install components, one per Debian package (cmake/KelvaraPackaging.cmake):
#   runtime      the shared library                       -> libkelvara3
#   simulator    the simulator's shared library (C API)   -> libkelvara-simulator3
#   development  headers, namelinks, CMake package, .pc,
#                the simulator's static library           -> libkelvara-dev
#   tools        the kelvara tool, its man page, and the
#                udev rule and udev helper program        -> kelvara-tools
# Whatever installs a file for end users' machines (a udev rule, a helper
# that udev runs) gives it COMPONENT tools.
install(TARGETS kelvara EXPORT KelvaraTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
        NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS kelvara_sim EXPORT KelvaraTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(TARGETS kelvara_sim_c EXPORT KelvaraTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT simulator
        NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT simulator)
install(DIRECTORY include/kelvara DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    COMPONENT development)
install(EXPORT KelvaraTargets NAMESPACE Kelvara::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvara COMPONENT development)

configure_package_config_file(cmake/KelvaraConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvara)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/KelvaraConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvara COMPONENT development)

# The .pc file finds the prefix from where it lies (${pcfiledir}), so an
# installed tree can be moved, or unpacked anywhere, and still be found.
function(kelvara_pc_dir out dir)
    if(IS_ABSOLUTE "${dir}")
        set(${out} "${dir}" PARENT_SCOPE)
    else()
        set(${out} "\${prefix}/${dir}" PARENT_SCOPE)
    endif()
endfunction()
file(RELATIVE_PATH KELVARA_PC_PREFIX_FROM_PCDIR
    "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KELVARA_PC_PREFIX_FROM_PCDIR "${KELVARA_PC_PREFIX_FROM_PCDIR}")
kelvara_pc_dir(KELVARA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
kelvara_pc_dir(KELVARA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file(cmake/kelvara.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kelvara.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelvara.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
