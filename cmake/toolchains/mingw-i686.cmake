# Cross-compiling for 32-bit Windows with mingw-w64 (posix thread model).
# libstdc++ is linked in; libgcc stays shared (libgcc_s_dw2-1.dll), so that
# one DWARF-2 unwinder serves the DLL and the programs that use it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KELVARA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -shared-libgcc")
