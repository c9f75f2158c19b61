# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64).
# Usage: cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake ...
#
# The -posix variants are used: the engine needs std::mutex and std::thread, which the
# win32 thread model of Debian 12's mingw-w64 GCC does not provide.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CORVANE_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${CORVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${CORVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${CORVANE_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${CORVANE_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${CORVANE_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")
set(CMAKE_NM ${CORVANE_MINGW_TRIPLET}-gcc-nm-posix CACHE FILEPATH "Nm")
set(CMAKE_OBJDUMP ${CORVANE_MINGW_TRIPLET}-objdump CACHE FILEPATH "Objdump")
set(CMAKE_STRIP ${CORVANE_MINGW_TRIPLET}-strip CACHE FILEPATH "Strip")

# Headers and libraries come from the mingw-w64 sysroot only, never from the host;
# programs (cmake's own helpers, the shell) still come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
