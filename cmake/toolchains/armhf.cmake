# The board's hard-float ABI: ARMv7-A, VFPv3-D16, hard-float calling convention
set(BOARD_TRIPLET arm-linux-gnueabihf)
set(BOARD_DEPS_ARCH armhf)
set(BOARD_ARCH_FLAGS "-march=armv7-a -mfpu=vfpv3-d16 -mfloat-abi=hard")
include(${CMAKE_CURRENT_LIST_DIR}/board-common.cmake)
