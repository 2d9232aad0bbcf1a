# Checks the Windows module with objdump: it exports exactly the three VST3 entry
# points and imports from Windows system DLLs only (the compiler's runtime, zlib and
# the image libraries must be linked in, not shipped beside it).
#   cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DMODULE=Talvo.vst3 -P CheckWindowsModule.cmake
cmake_minimum_required(VERSION 3.22)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "objdump cannot read ${MODULE}")
endif()

# Export names follow the "[Ordinal/Name Pointer] Table" heading as "[   0] Name".
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)*)" _ "${dump}")
string(REGEX MATCHALL "\\] [A-Za-z_0-9@?]+" exports "${CMAKE_MATCH_1}")
list(TRANSFORM exports REPLACE "\\] " "")
list(SORT exports)
if(NOT exports STREQUAL "ExitDll;GetPluginFactory;InitDll")
    message(FATAL_ERROR "exports are [${exports}], expected exactly ExitDll, GetPluginFactory and InitDll")
endif()

# DLLs that ship with every Windows installation.
set(system_dlls
    ADVAPI32 COMCTL32 COMDLG32 DXGI GDI32 IMM32 KERNEL32 MSVCRT OLE32 OLEAUT32 OPENGL32 RPCRT4
    SHELL32 SHLWAPI USER32 UUID VERSION WININET WINMM WS2_32 WSOCK32 D2D1 DWRITE DWMAPI)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
list(REMOVE_DUPLICATES imports)
if(NOT imports)
    message(FATAL_ERROR "no import table found")
endif()
foreach(dll IN LISTS imports)
    string(TOUPPER "${dll}" upper)
    string(REGEX REPLACE "\\.DLL$" "" upper "${upper}")
    if(NOT upper IN_LIST system_dlls AND NOT upper MATCHES "^API-MS-WIN-")
        message(FATAL_ERROR "${MODULE} imports ${dll}, which is not a Windows system DLL")
    endif()
endforeach()
message(STATUS "exports: ${exports}")
message(STATUS "imports: ${imports}")
