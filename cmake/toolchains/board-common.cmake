# Shared by the two board toolchains. Set BOARD_TRIPLET and BOARD_ARCH_FLAGS
# before including this file.
#
# BOARD_SDK_SYSROOT: the board SDK's sysroot (its C library and headers), for
#   boards whose glibc is older than the cross compiler's.
# BOARD_SDK_BIN: folder of the SDK's compilers; default: Debian's cross
#   compilers on PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(BOARD_SDK_SYSROOT "$ENV{BOARD_SDK_SYSROOT}" CACHE PATH "board SDK sysroot")
set(BOARD_SDK_BIN "$ENV{BOARD_SDK_BIN}" CACHE PATH "folder of the board SDK compilers")
set(_prefix "")
if(BOARD_SDK_BIN)
  set(_prefix "${BOARD_SDK_BIN}/")
endif()
set(CMAKE_C_COMPILER ${_prefix}${BOARD_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${_prefix}${BOARD_TRIPLET}-g++)

set(CMAKE_C_FLAGS_INIT "${BOARD_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${BOARD_ARCH_FLAGS}")

# Debian libraries for the board ABI, unpacked by scripts/install-deps
get_filename_component(BOARD_DEPS_DIR "${CMAKE_CURRENT_LIST_DIR}/../../build/deps/${BOARD_DEPS_ARCH}" ABSOLUTE)
set(_libdirs "${BOARD_DEPS_DIR}/usr/lib/${BOARD_TRIPLET}" "${BOARD_DEPS_DIR}/lib/${BOARD_TRIPLET}")

if(BOARD_SDK_SYSROOT)
  set(CMAKE_SYSROOT "${BOARD_SDK_SYSROOT}")
  set(BOARD_LIBC_ROOT "${BOARD_SDK_SYSROOT}")
else()
  set(BOARD_LIBC_ROOT "/usr/${BOARD_TRIPLET}")
endif()

string(JOIN ":" _rpath_link ${_libdirs})
# libstdc++ and libgcc go into the binary: the board has its own, older ones
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -Wl,-rpath-link=${_rpath_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libstdc++ -static-libgcc -Wl,-rpath-link=${_rpath_link}")

set(CMAKE_FIND_ROOT_PATH "${BOARD_DEPS_DIR}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_LIBRARY_ARCHITECTURE ${BOARD_TRIPLET})

set(ENV{PKG_CONFIG_DIR} "")
set(ENV{PKG_CONFIG_LIBDIR} "${BOARD_DEPS_DIR}/usr/lib/${BOARD_TRIPLET}/pkgconfig:${BOARD_DEPS_DIR}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${BOARD_DEPS_DIR}")

# Unit tests run under user-mode qemu with the board's C library
string(JOIN ":" _ld_path ${_libdirs})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm-static -L ${BOARD_LIBC_ROOT} -E LD_LIBRARY_PATH=${_ld_path})
