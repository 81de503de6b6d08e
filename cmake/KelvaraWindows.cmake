# The Windows build: KelvaraDll.dll with its import library and .def file,
# the Windows HID backend's system libraries, the mingw runtime DLLs the
# 32-bit build ships beside it, and an install tree a Windows user unzips:
#   bin/      KelvaraDll.dll, kelvara.exe (and the runtime DLLs on i686)
#   lib/      KelvaraDll.lib (import library), KelvaraDll.def
#   include/  kelvara/*.h

# The DLL exports the 50 flat names (src/api/kelvara.def) and, on i686 and
# x64, the facade classes' members under their MSVC names as well
# (src/api/msvc_exports_<arch>.def, entry points in msvc_entry_points.cpp):
# one module-definition file for the linker, and one that lists every
# exported name for those who make an import library of their own.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KELVARA_MSVC_ARCH i686)
else()
    set(KELVARA_MSVC_ARCH x64)
endif()
set(KELVARA_MSVC_EXPORTS ${PROJECT_SOURCE_DIR}/src/api/msvc_exports_${KELVARA_MSVC_ARCH}.def)
set(KELVARA_FLAT_EXPORTS ${PROJECT_SOURCE_DIR}/src/api/kelvara.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${KELVARA_FLAT_EXPORTS} ${KELVARA_MSVC_EXPORTS})
set(KELVARA_LINKER_DEF ${CMAKE_BINARY_DIR}/kelvara-exports.def)
set(KELVARA_IMPORT_DEF ${CMAKE_BINARY_DIR}/KelvaraDll.def)
# Written only when changed (the names hold '@': no file(CONFIGURE)).
function(kelvara_write_if_changed path text)
    file(WRITE ${path}.new "${text}")
    configure_file(${path}.new ${path} COPYONLY)
    file(REMOVE ${path}.new)
endfunction()
function(kelvara_def_entries path out)
    file(STRINGS ${path} lines REGEX "^[ \t]+[^ \t;]")
    list(TRANSFORM lines STRIP)
    set(${out} ${lines} PARENT_SCOPE)
endfunction()
kelvara_def_entries(${KELVARA_FLAT_EXPORTS} flat_entries)
kelvara_def_entries(${KELVARA_MSVC_EXPORTS} msvc_entries)
set(entries ${flat_entries} ${msvc_entries})
list(JOIN entries "\n    " linker_lines)
kelvara_write_if_changed(${KELVARA_LINKER_DEF} "EXPORTS\n    ${linker_lines}\n")
list(TRANSFORM entries REPLACE "=.*$" "")
list(JOIN entries "\n    " import_lines)
kelvara_write_if_changed(${KELVARA_IMPORT_DEF} "LIBRARY KelvaraDll.dll\nEXPORTS\n    ${import_lines}\n")

# Everything that runs lands in one folder, so that the tests, the tool and
# Wine find the DLLs beside the executables.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# The 32-bit build links libstdc++ statically but libgcc shared: its DWARF-2
# unwinder must be one copy for exceptions to cross the DLL boundary. The
# 64-bit build (SEH unwinding) links every runtime statically.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_dw2-1.dll
        OUTPUT_VARIABLE KELVARA_LIBGCC_DLL OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_file(KELVARA_WINPTHREAD_DLL libwinpthread-1.dll
        PATHS /usr/${CMAKE_LIBRARY_ARCHITECTURE} /usr/i686-w64-mingw32/lib NO_DEFAULT_PATH)
    set(KELVARA_RUNTIME_DLLS ${KELVARA_LIBGCC_DLL} ${KELVARA_WINPTHREAD_DLL})
    foreach(dll IN LISTS KELVARA_RUNTIME_DLLS)
        if(NOT EXISTS "${dll}")
            message(FATAL_ERROR "mingw runtime DLL not found: ${dll}")
        endif()
    endforeach()
    file(COPY ${KELVARA_RUNTIME_DLLS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    install(FILES ${KELVARA_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# CLI11 and nlohmann_json are header-only: the host's copies serve, seen
# through a folder that holds only them, so that no other host header can
# shadow one of the target's.
if(CMAKE_CROSSCOMPILING)
    set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${host_headers})
    foreach(folder CLI nlohmann)
        if(EXISTS /usr/include/${folder} AND NOT EXISTS ${host_headers}/${folder})
            file(CREATE_LINK /usr/include/${folder} ${host_headers}/${folder} SYMBOLIC)
        endif()
    endforeach()
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 nlohmann_json::nlohmann_json PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES ${host_headers})
endif()

function(kelvara_windows_targets)
    target_link_libraries(kelvara_objects PUBLIC setupapi hid winmm)
    target_link_libraries(kelvara PRIVATE setupapi hid winmm)
    target_link_libraries(kelvara_internal PUBLIC setupapi hid winmm)
    set_target_properties(kelvara PROPERTIES
        OUTPUT_NAME KelvaraDll PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    install(FILES ${KELVARA_IMPORT_DEF} DESTINATION ${CMAKE_INSTALL_LIBDIR})
    if(TARGET kelvara_tool)
        set_target_properties(kelvara_tool PROPERTIES
            RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
    endif()
endfunction()
# Runs once the whole project is declared.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kelvara_windows_targets)
