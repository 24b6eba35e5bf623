# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix threads), run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIV_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KIV_MINGW_TRIPLET}-windres)

# The dependencies we build for Windows (scripts/build-win-deps) are found in this prefix, the
# toolchain's own files in its sysroot; programs always come from the build machine.
if(DEFINED ENV{KIV_WIN_DEPS})
  set(KIV_WIN_DEPS $ENV{KIV_WIN_DEPS} CACHE PATH "Prefix of the dependencies built for Windows")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${KIV_MINGW_TRIPLET} ${KIV_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in, so that our DLLs need only Windows' own libraries.
# GCC does not keep the stack 32-byte aligned on Windows: aligned AVX moves are assembled as
# unaligned ones so that no spilled vector can fault.
set(CMAKE_C_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-muse-unaligned-vector-move")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
