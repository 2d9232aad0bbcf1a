# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model,
# which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TALVO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TALVO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TALVO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TALVO_MINGW_PREFIX}-windres)
set(CMAKE_AR           ${TALVO_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${TALVO_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

# Libraries and headers come from the MinGW sysroot and from TALVO_WINDOWS_DEPS, the
# prefix of the libraries we cross-build ourselves; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TALVO_MINGW_PREFIX} ${TALVO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(ZLIB_USE_STATIC_LIBS ON)

# Everything the compiler brings (libgcc, libstdc++, winpthread) and every library
# with both a static and an import variant (zlib) is linked in statically, so the
# module and the test programs need nothing but the DLLs of Windows itself.
set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs run under wine, in a private prefix inside the build folder.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run;${CMAKE_BINARY_DIR}/wineprefix")
