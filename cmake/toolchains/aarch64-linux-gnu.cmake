# arm64 gateways: 64-bit ARM.
set(VELTRA_CROSS_TRIPLET aarch64-linux-gnu)
set(VELTRA_CROSS_PROCESSOR aarch64)
set(VELTRA_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
