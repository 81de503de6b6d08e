# The Windows DLL's export table: the flat names undecorated, SetMouseMode
# at SetSingleTouchMode's address, the facade classes' MSVC names of this
# architecture, only the facade's GCC C++ names besides; and
# which DLLs the DLL and the tool need. Host tools read the files, so the
# command is the host Python's path (a target would be run through Wine).
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING)
    return()
endif()
find_package(Python3 COMPONENTS Interpreter)
find_program(KELVARA_PE_OBJDUMP ${KELVARA_OBJDUMP})
find_program(KELVARA_HOST_CXXFILT c++filt)
if(NOT Python3_EXECUTABLE OR NOT KELVARA_PE_OBJDUMP OR NOT KELVARA_HOST_CXXFILT)
    message(FATAL_ERROR "the export check needs python3, ${KELVARA_OBJDUMP} and c++filt")
endif()
set(runtime_dlls)
foreach(dll IN LISTS KELVARA_RUNTIME_DLLS)
    get_filename_component(name ${dll} NAME)
    list(APPEND runtime_dlls --allow-dll ${name})
endforeach()
set(programs)
if(KELVARA_BUILD_TOOLS AND EXISTS ${PROJECT_SOURCE_DIR}/tools/CMakeLists.txt)
    set(programs --program $<TARGET_FILE:kelvara_tool>)
endif()
add_test(NAME dll_exports
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/python/check_pe_exports.py
        --objdump ${KELVARA_PE_OBJDUMP} --cxxfilt ${KELVARA_HOST_CXXFILT}
        --library $<TARGET_FILE:kelvara> --def-file ${KELVARA_FLAT_EXPORTS}
        --msvc-def ${KELVARA_MSVC_EXPORTS}
        ${programs} ${runtime_dlls})
