# The board's soft-float ABI: ARMv7-A, soft-float calling convention
set(BOARD_TRIPLET arm-linux-gnueabi)
set(BOARD_DEPS_ARCH armel)
set(BOARD_ARCH_FLAGS "-march=armv7-a -mfloat-abi=soft")
include(${CMAKE_CURRENT_LIST_DIR}/board-common.cmake)
