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

# Only the target's own libraries and headers; programs come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELTRA_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# pkg-config reads the target's .pc files, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${VELTRA_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# -L: the dynamic loader and libraries of the target, installed by the cross
# toolchain under /usr/<triplet>; the multiarch ones are found through it too.
set(CMAKE_CROSSCOMPILING_EMULATOR ${VELTRA_CROSS_QEMU} -L /usr/${VELTRA_CROSS_TRIPLET})
