# Cross build for 64-bit Arm Linux with Debian's cross toolchain (g++-aarch64-linux-gnu) and the
# arm64 builds of Debian's libraries (dpkg --add-architecture arm64): scripts/bootstrap --arch
# aarch64 installs both. Programs built here run on this machine under qemu-aarch64.
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and their CMake and pkg-config files from the arm64 folders only, never the host's.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
# Tests and test discovery run the arm64 programs under user-mode emulation; the dynamic loader
# and libraries of the arm64 packages are found in their multiarch folders.
find_program(QUELVAR_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(QUELVAR_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QUELVAR_QEMU_AARCH64}")
endif()
