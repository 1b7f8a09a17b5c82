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
# converter among them); .ci/cross unpacks those of Debian's libc6:arm64 to
# build/aarch64-gconv, and the programs are pointed at them.
set(KANVEX_AARCH64_GCONV ${CMAKE_CURRENT_LIST_DIR}/../build/aarch64-gconv)
if(EXISTS ${KANVEX_AARCH64_GCONV}/gconv-modules)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L ${KANVEX_SYSROOT}
      -E GCONV_PATH=${KANVEX_AARCH64_GCONV})
else()
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64 -L ${KANVEX_SYSROOT})
endif()
