# Cross build for 64-bit ARM Linux with Debian's cross compiler and multiarch
# libraries (scripts/install_deps --aarch64 installs both):
#   cmake -S . -B build-aarch64 -DRUVIDEZ_BACKEND=host \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
#
# The target's libraries (SLEEF, GoogleTest) are Debian's arm64 packages in
# /usr/lib/aarch64-linux-gnu and /usr/include/aarch64-linux-gnu; the
# compiler's own C and C++ runtime is in /usr/aarch64-linux-gnu. CMake's
# library architecture makes find_library, find_path and find_package look in
# the aarch64-linux-gnu folders and never in the x86_64-linux-gnu ones.
#
# Programs run under qemu-user: CTest, gtest_discover_tests and custom
# commands prefix every target program with the emulator below. They load the
# multiarch runtime (libc6:arm64, libstdc++6:arm64) through its own loader,
# /lib/ld-linux-aarch64.so.1. qemu's -L /usr/aarch64-linux-gnu must not be
# used: that loader is the cross toolchain's, yet it finds the multiarch
# libc.so.6 of another glibc build first, and the pair hangs in the first
# pthread_create.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(RUVIDEZ_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${RUVIDEZ_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${RUVIDEZ_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RUVIDEZ_CROSS_TRIPLET})

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(RUVIDEZ_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
  if(RUVIDEZ_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${RUVIDEZ_QEMU_AARCH64})
  endif()
endif()
