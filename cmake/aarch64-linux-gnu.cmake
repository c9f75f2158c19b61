# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, and runs what it
# builds (the tests) under qemu-user. A target without the x86-64 kernels: the plain engine.
# Usage: cmake --preset aarch64   (or -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CORVANE_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${CORVANE_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CORVANE_CROSS_TRIPLET}-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64;-L;/usr/${CORVANE_CROSS_TRIPLET})

set(CMAKE_FIND_ROOT_PATH /usr/${CORVANE_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
