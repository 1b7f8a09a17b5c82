# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu. The
# programs run here under qemu-user, which finds the C and C++ libraries of the
# target in the cross compiler's sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(KANVEX_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${KANVEX_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The cross sysroot holds no character-set modules for iconv (the Shift-JIS
# converter among them). .ci/cross-tools lays out build/aarch64-sysroot: the
# cross sysroot's libraries and the modules of Debian's libc6:arm64 where the
# target's C library looks for them; the programs run with that root when it
# is there.
set(KANVEX_QEMU_ROOT ${CMAKE_CURRENT_LIST_DIR}/../build/aarch64-sysroot)
if(EXISTS ${KANVEX_QEMU_ROOT}/usr/lib/aarch64-linux-gnu/gconv/gconv-modules)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L ${KANVEX_QEMU_ROOT})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L ${KANVEX_SYSROOT})
endif()
