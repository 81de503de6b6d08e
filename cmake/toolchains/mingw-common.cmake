# Shared by the mingw-w64 toolchain files: compilers and tools of one
# triplet, the posix thread model (std::thread, std::mutex), and a search
# that takes libraries and headers only from the target's own root.
set(CMAKE_C_COMPILER ${KELVARA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVARA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVARA_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${KELVARA_MINGW_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KELVARA_MINGW_TRIPLET}-ranlib CACHE FILEPATH "")
set(KELVARA_OBJDUMP ${KELVARA_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${KELVARA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Test executables run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
