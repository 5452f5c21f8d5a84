# armhf gateways: 32-bit ARM with hardware floating point.
set(VELTRA_CROSS_TRIPLET arm-linux-gnueabihf)
set(VELTRA_CROSS_PROCESSOR armv7l)
set(VELTRA_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
