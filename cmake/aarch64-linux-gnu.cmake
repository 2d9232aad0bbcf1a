# Cross-compiling for 64-bit ARM Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu) against Debian's arm64 libraries, installed as multiarch
# packages beside the build machine's own (dpkg --add-architecture arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TALVO_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER   ${TALVO_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TALVO_CROSS_TRIPLET}-g++)
set(CMAKE_AR           ${TALVO_CROSS_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${TALVO_CROSS_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_STRIP        ${TALVO_CROSS_TRIPLET}-strip CACHE FILEPATH "")
set(CMAKE_OBJCOPY      ${TALVO_CROSS_TRIPLET}-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP      ${TALVO_CROSS_TRIPLET}-objdump CACHE FILEPATH "")

# Headers and libraries of the arm64 packages: /usr/include and the multiarch folder
# /usr/lib/aarch64-linux-gnu; programs (juceaide, pkg-config) are the build machine's.
set(CMAKE_FIND_ROOT_PATH /usr/${TALVO_CROSS_TRIPLET})
set(CMAKE_LIBRARY_ARCHITECTURE ${TALVO_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TALVO_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# Programs built here (test programs, and the framework's LV2 description writer that
# runs during the build) run under user-mode emulation with the loader and libraries of
# the arm64 packages (libc6:arm64, /lib/ld-linux-aarch64.so.1). Not with qemu's -L
# /usr/aarch64-linux-gnu: that loader is the cross toolchain's, of another glibc build
# than the multiarch libc.so.6 it would load, and the pair hangs in the first
# pthread_create.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/qemu-aarch64-static)
