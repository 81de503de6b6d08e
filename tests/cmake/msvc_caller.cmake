# A C++ program of the MSVC ABI against the DLL's MSVC names: compiled by
# the host's clang for *-pc-windows-msvc and linked by lld-link against an
# import library that llvm-dlltool makes from KelvaraDll.def (as an MSVC
# user's `lib /def:` does), run through Wine against a simulated controller; and a
# check that the MSVC names and their entry points still match the header.
if(NOT WIN32 OR NOT CMAKE_CROSSCOMPILING)
    return()
endif()
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(msvc_target i686-pc-windows-msvc)
    set(msvc_machine x86)
    set(dlltool_machine i386)
    # mingw's import libraries carry no safe exception handler tables.
    set(link_extra /safeseh:no)
else()
    set(msvc_target x86_64-pc-windows-msvc)
    set(msvc_machine x64)
    set(dlltool_machine i386:x86-64)
    set(link_extra)
endif()
find_program(KELVARA_MSVC_CLANG NAMES clang++ clang++-14)
find_program(KELVARA_LLD_LINK NAMES lld-link lld-link-14)
find_program(KELVARA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
find_package(Python3 COMPONENTS Interpreter)
find_library(KELVARA_KERNEL32_LIB kernel32)
foreach(tool KELVARA_MSVC_CLANG KELVARA_LLD_LINK KELVARA_LLVM_DLLTOOL Python3_EXECUTABLE
        KELVARA_KERNEL32_LIB)
    if(NOT ${tool})
        message(FATAL_ERROR "the MSVC-ABI caller test needs clang++, lld-link, llvm-dlltool "
            "(Debian: clang, lld, llvm), python3 and the target's kernel32 import library")
    endif()
endforeach()

set(source_dir ${CMAKE_CURRENT_SOURCE_DIR}/windows/msvc_caller)
set(work_dir ${CMAKE_CURRENT_BINARY_DIR}/msvc_caller)
file(MAKE_DIRECTORY ${work_dir})

# The simulated controller, in a DLL of GCC's ABI.
add_library(msvc_caller_sim SHARED ${source_dir}/simulated_controller.cpp)
target_link_libraries(msvc_caller_sim PRIVATE kelvara kelvara_sim)
set_target_properties(msvc_caller_sim PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib")
kelvara_warnings(msvc_caller_sim)

set(import_lib ${work_dir}/KelvaraDll.lib)
add_custom_command(OUTPUT ${import_lib}
    COMMAND ${KELVARA_LLVM_DLLTOOL} -m ${dlltool_machine} -d ${KELVARA_IMPORT_DEF}
        -l ${import_lib}
    DEPENDS ${KELVARA_IMPORT_DEF}
    COMMENT "MSVC import library from KelvaraDll.def")

set(caller_obj ${work_dir}/msvc_caller.obj)
add_custom_command(OUTPUT ${caller_obj}
    COMMAND ${KELVARA_MSVC_CLANG} --target=${msvc_target} -std=c++20 -ffreestanding
        -fno-exceptions -fno-rtti -mno-stack-arg-probe -O1 -Wall -Wextra -Wpedantic -Werror
        -I${PROJECT_SOURCE_DIR}/include -c ${source_dir}/msvc_caller.cpp -o ${caller_obj}
    DEPENDS ${source_dir}/msvc_caller.cpp ${source_dir}/simulated_controller.h
        ${PROJECT_SOURCE_DIR}/include/kelvara/kelvara.h
    COMMENT "Compiling the MSVC-ABI caller for ${msvc_target}")

set(caller_exe ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/msvc_caller.exe)
add_custom_command(OUTPUT ${caller_exe}
    COMMAND ${KELVARA_LLD_LINK} /nologo /subsystem:console /entry:CallerEntry /nodefaultlib
        /machine:${msvc_machine} ${link_extra} /out:${caller_exe} ${caller_obj} ${import_lib}
        $<TARGET_LINKER_FILE:msvc_caller_sim> ${KELVARA_KERNEL32_LIB}
    DEPENDS ${caller_obj} ${import_lib} msvc_caller_sim
    COMMENT "Linking the MSVC-ABI caller with lld-link")
add_custom_target(msvc_caller ALL DEPENDS ${caller_exe})
add_dependencies(msvc_caller kelvara)

add_test(NAME msvc_abi_caller COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${caller_exe})
set_tests_properties(msvc_abi_caller PROPERTIES TIMEOUT 120)

# Host tools only: the host Python runs it, not Wine.
add_test(NAME msvc_names_current
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/msvc-entry-points.py --check
        --clang ${KELVARA_MSVC_CLANG})
