# Linux on 64-bit Arm (aarch64), cross-built with Debian's g++-aarch64-linux-gnu
# and run under qemu-user. No binfmt handler is assumed: CMake runs each test
# program through qemu-aarch64, with the cross toolchain's root as the folder
# of the target's C and C++ runtimes.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(ORVIX_CROSS_TRIPLET aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${ORVIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${ORVIX_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVIX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# By its full path: the tests start programs through it themselves. The
# guest's libraries are looked for in the cross root first: a machine that
# also has Debian's arm64 C library installed (multiarch, in
# /lib/aarch64-linux-gnu) would otherwise lend the cross root's loader a C
# library of another build, and programs hang. A build of the artefacts alone
# needs no emulator.
find_program(ORVIX_QEMU_AARCH64 qemu-aarch64)
if(ORVIX_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVIX_QEMU_AARCH64} -L /usr/${ORVIX_CROSS_TRIPLET}
        -E LD_LIBRARY_PATH=/usr/${ORVIX_CROSS_TRIPLET}/lib)
endif()
