# Flags for every build, so that the binaries the tests check are the ones a release
# ships (scripts/release strips and packages them):
# - full debug information in Release too, split off into separate files when packaging;
# - nothing of the machine that built them: the source and build folders appear as "."
#   and "build" in debug information and __FILE__; the framework's compile date and time
#   follow SOURCE_DATE_EPOCH, which scripts/build sets from the commit; Windows images get
#   no link time stamp;
# - nothing visible outside a module but its format's entry points: every library linked
#   into a module is compiled with hidden symbols (plugin/CMakeLists.txt, plugin/exports/);
# - the hardening a Debian package is expected to have (Linux, GCC).
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR CMAKE_CXX_COMPILER_ID MATCHES "Clang"))
    return()
endif()

add_compile_options("$<$<CONFIG:Release>:-g>")
# Later maps win over earlier ones, so the build folder (usually inside the source folder)
# is matched before the source folder.
add_compile_options("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")

if(MINGW)
    add_link_options("LINKER:--no-insert-timestamp")
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options("$<$<CONFIG:Release>:-D_FORTIFY_SOURCE=2>")
    add_link_options("LINKER:-z,relro" "LINKER:-z,now")
endif()
