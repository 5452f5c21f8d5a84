# Shared part of the Debian cross toolchains: the triplet's gcc from
# crossbuild-essential-<arch>, the libraries of the multiarch -dev packages
# (dpkg --add-architecture), and qemu-user to run what is built.
#
# Set before including: VELTRA_CROSS_TRIPLET, VELTRA_CROSS_PROCESSOR,
# VELTRA_CROSS_QEMU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${VELTRA_CROSS_PROCESSOR})
set(CMAKE_LIBRARY_ARCHITECTURE ${VELTRA_CROSS_TRIPLET})

set(CMAKE_C_COMPILER ${VELTRA_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELTRA_CROSS_TRIPLET}-g++)

# Libraries, headers and packages: the cross toolchain's, then the multiarch
# ones of the target (CMAKE_LIBRARY_ARCHITECTURE picks /usr/lib/<triplet>,
# never the build machine's). Programs are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELTRA_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# The target's dynamic loader and its C and C++ runtime all come from the
# cross toolchain under /usr/<triplet>: a loader of one glibc build with the
# libc of another (the multiarch libc6) crashes or hangs in a forked child.
# The multiarch libraries (cJSON) are found after them.
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${VELTRA_CROSS_QEMU} -L /usr/${VELTRA_CROSS_TRIPLET}
    -E LD_LIBRARY_PATH=/usr/${VELTRA_CROSS_TRIPLET}/lib)
